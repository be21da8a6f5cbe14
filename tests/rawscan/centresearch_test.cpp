// The centre search of a stack on several threads: each offset is CentreFinder's for that
// sinogram alone, and the stack's offset the median of an even spread of them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <list>
#include <string>
#include <vector>

#include "analyticsinogram.h"
#include "centresearch.h"
#include "reconstruction/centrefinder.h"
#include "reconstruction/reconstructionexception.h"
#include "stackslicereader.h"

namespace {

using vantrics::tool::CentreSearch;
using Image = vesk::base::TImage<float, 2>;

constexpr std::uint64_t kWidth = 64;

// Sinograms of the phantom with the axis at a different place in each.
std::vector<Image> shiftedSinograms(const std::vector<double>& offsets, const std::list<float>& angles)
{
    std::vector<Image> sinograms;
    for (const double offset : offsets) {
        sinograms.push_back(vantrics::test::AnalyticSinogram::of(vantrics::test::AnalyticSinogram::sheppLogan(),
                                                                 kWidth, angles, offset));
    }
    return sinograms;
}

vantrics::tool::StackSliceReader readerOf(const std::vector<Image>& sinograms, std::uint64_t angles)
{
    vantrics::tool::ImageStack stack(kWidth, angles, sinograms.size(), true);
    for (std::size_t s = 0; s < sinograms.size(); ++s) {
        std::memcpy(stack.slice(s), sinograms[s].pixels(), kWidth * angles * sizeof(float));
    }
    return vantrics::tool::StackSliceReader(std::move(stack));
}

TEST(CentreSearch, FindsWhatTheFinderFindsAloneOnAnyNumberOfThreads)
{
    const std::list<float> angles = vantrics::test::evenAngles(90);
    const std::vector<double> truth{-2.5, -1.0, 0.0, 0.75, 1.5, 3.25, 4.0};
    const std::vector<Image> sinograms = shiftedSinograms(truth, angles);
    std::vector<double> alone;
    for (const Image& sinogram : sinograms) {
        alone.push_back(vantrics::CentreFinder().find(sinogram, angles));
    }
    for (const unsigned threads : {1u, 3u, 8u}) {
        SCOPED_TRACE(threads);
        const std::vector<double> found = CentreSearch(threads).find(sinograms, angles);
        ASSERT_EQ(found.size(), truth.size());
        for (std::size_t i = 0; i < truth.size(); ++i) {
            EXPECT_EQ(found[i], alone[i]) << i; // the same double, not merely close
            EXPECT_NEAR(found[i], truth[i], 0.2) << i;
        }
        // Item by item, in batches, each with its own sinogram and offset.
        vantrics::tool::StackSliceReader reader = readerOf(sinograms, angles.size());
        std::vector<std::uint64_t> order;
        CentreSearch(threads).findEach(reader, angles,
                                       [&](std::uint64_t index, const Image& sinogram, double offset) {
                                           order.push_back(index);
                                           EXPECT_EQ(std::memcmp(sinogram.pixels(), sinograms[index].pixels(),
                                                                 kWidth * angles.size() * sizeof(float)),
                                                     0);
                                           EXPECT_EQ(offset, alone[index]) << index;
                                       });
        EXPECT_EQ(order, (std::vector<std::uint64_t>{0, 1, 2, 3, 4, 5, 6}));
    }
}

TEST(CentreSearch, TakesTheStacksMedianOverAnEvenSpread)
{
    struct Case {
        std::uint64_t count;
        std::uint64_t samples;
        std::vector<std::uint64_t> items;
    };
    const Case cases[] = {
        {5, 16, {0, 1, 2, 3, 4}},
        {100, 4, {12, 37, 62, 87}},
        {7, 1, {3}},
        {10, 10, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CentreSearch::sampleItems(c.count, c.samples), c.items) << c.count << " " << c.samples;
    }

    // A few slices have their axis elsewhere: the median ignores them. Of 40 slices, 32 are
    // read, whatever the number of threads, and give the same offset.
    const std::list<float> angles = vantrics::test::evenAngles(60);
    std::vector<double> offsets(40);
    for (std::size_t s = 0; s < offsets.size(); ++s) {
        offsets[s] = 1.0 + 0.02 * static_cast<double>(s % 7);
    }
    offsets[3] = -4.0;
    offsets[11] = 5.0;
    offsets[17] = -3.0;
    offsets[30] = 4.5;
    const std::vector<Image> sinograms = shiftedSinograms(offsets, angles);
    vantrics::tool::StackSliceReader reader = readerOf(sinograms, angles.size());
    const double stack = CentreSearch(1).findStack(reader, angles);
    EXPECT_NEAR(stack, 1.06, 0.15);
    for (const unsigned threads : {3u, 7u, 16u}) {
        vantrics::tool::StackSliceReader again = readerOf(sinograms, angles.size());
        EXPECT_EQ(CentreSearch(threads).findStack(again, angles), stack) << threads;
    }
}

// Rows the sample does not reach have no centre: the stack's search leaves them out and finds
// the axis in the rest; a stack with no centre anywhere is refused with the first item's reason,
// as is any item the per-sinogram search cannot place, on any number of threads.
TEST(CentreSearch, LeavesOutItemsWithNoCentreAndRefusesAStackWithNone)
{
    const std::list<float> angles = vantrics::test::evenAngles(60);
    std::vector<Image> sinograms = shiftedSinograms(std::vector<double>(6, 1.5), angles);
    const Image blank = [&] {
        Image image({kWidth, angles.size()});
        image.fill(0.0f);
        return image;
    }();
    sinograms[0] = blank;
    sinograms[4] = blank;
    for (const unsigned threads : {1u, 4u}) {
        SCOPED_TRACE(threads);
        vantrics::tool::StackSliceReader reader = readerOf(sinograms, angles.size());
        EXPECT_NEAR(CentreSearch(threads).findStack(reader, angles), 1.5, 0.2);

        std::string refusal;
        try {
            CentreSearch(threads).find(sinograms, angles);
        } catch (const vantrics::ReconstructionException& error) {
            refusal = error.message();
        }
        EXPECT_NE(refusal.find("no centre"), std::string::npos) << refusal;

        vantrics::tool::StackSliceReader none = readerOf(std::vector<Image>(5, blank), angles.size());
        EXPECT_THROW(CentreSearch(threads).findStack(none, angles), vantrics::ReconstructionException);
    }
}

} // namespace
