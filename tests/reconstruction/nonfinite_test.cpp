// Sinograms holding NaN or an infinity: every reconstruction refuses them with one message
// naming the first, and leaves its output as it was. Before the refusal, one such value gave CGLS
// an all-zero slice and filtered back projection and SIRT slices of NaN, all as successes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <list>
#include <string>

#include "analyticsinogram.h"
#include "reconstruction/centrefinder.h"
#include "reconstruction/cgls.h"
#include "reconstruction/filteredbackprojection.h"
#include "reconstruction/iterativemethod.h"
#include "reconstruction/reconstructionexception.h"
#include "reconstruction/sirt.h"

namespace {

using vantrics::ReconstructionException;
using vantrics::test::AnalyticSinogram;
using vantrics::test::evenAngles;
using Image = vesk::base::TImage<float, 2>;

// A copy with pixels of its own (TImage copies share them).
Image copyOf(const Image& image)
{
    Image copy({image.dims()[0], image.dims()[1]});
    std::copy(image.pixels(), image.pixels() + image.elementCount(), copy.pixels());
    return copy;
}

// The message of what `call` throws, or "" when it throws nothing.
std::string refusal(const std::function<void()>& call)
{
    try {
        call();
    } catch (const ReconstructionException& error) {
        return error.message();
    }
    return "";
}

TEST(NonFiniteSinograms, EveryReconstructionNamesTheFirstAndLeavesItsOutput)
{
    const std::uint64_t width = 24;
    const std::list<float> angles = evenAngles(30, 0.0, 360.0);
    const Image clean = AnalyticSinogram::of(AnalyticSinogram::sheppLogan(), width, angles);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Value {
        float value;
        const char* shown;
    };
    const Value values[] = {{nan, "NaN"}, {-nan, "NaN"}, {inf, "+inf"}, {-inf, "-inf"}};
    // Where the first bad value goes; another follows it further on.
    struct Place {
        std::uint64_t row;
        std::uint64_t bin;
    };
    const Place places[] = {{0, 0}, {17, 5}, {29, 22}};
    const struct {
        const char* name;
        std::function<void(const Image&, Image&)> run;
    } calls[] = {
        {"fbp",
         [&](const Image& s, Image& out) { vantrics::FilteredBackProjection().reconstruct(s, angles, out); }},
        {"fbp filter",
         [&](const Image& s, Image& out) { vantrics::FilteredBackProjection().filter(s, angles, out); }},
        {"fbp filterRows",
         [&](const Image& s, Image& out) {
             vantrics::FilteredBackProjection fbp;
             Image rows({fbp.filteredWidth(width), angles.size()});
             fbp.filterRows(s, angles, rows, 0, angles.size());
             out = rows;
         }},
        {"sirt",
         [&](const Image& s, Image& out) {
             vantrics::IterativeOptions options;
             options.iterations = 3;
             vantrics::Sirt(options).reconstruct(s, angles, out);
         }},
        {"cgls",
         [&](const Image& s, Image& out) {
             vantrics::IterativeOptions options;
             options.iterations = 3;
             vantrics::Cgls(options).reconstruct(s, angles, out);
         }},
        {"sart",
         [&](const Image& s, Image& out) {
             vantrics::IterativeOptions options;
             options.iterations = 2;
             vantrics::IterativeMethod::create(vantrics::IterativeKind::Sart, options)
                 ->reconstruct(s, angles, out);
         }},
        {"centre finder", [&](const Image& s, Image&) { vantrics::CentreFinder().find(s, angles); }},
    };
    for (const auto& call : calls) {
        SCOPED_TRACE(call.name);
        Image untouched({3, 3});
        untouched.fill(7.0f);
        Image out;
        call.run(clean, out);
        for (const Value& value : values) {
            for (const Place& place : places) {
                SCOPED_TRACE(std::string(value.shown) + " at row " + std::to_string(place.row));
                Image bad = copyOf(clean);
                bad.pixels()[place.row * width + place.bin] = value.value;
                bad.pixels()[angles.size() * width - 1] = nan; // the last value too
                Image kept = copyOf(untouched);
                const std::string expected = "the sinogram holds a non-finite value (" + std::string(value.shown) +
                                             ") at row " + std::to_string(place.row) + ", bin " +
                                             std::to_string(place.bin) + ": every value must be finite";
                EXPECT_EQ(refusal([&] { call.run(bad, kept); }), expected);
                ASSERT_EQ(kept.dims()[0], 3u);
                EXPECT_EQ(kept.pixels()[4], 7.0f);
            }
        }
    }
}

TEST(NonFiniteSinograms, FilteredRowsAreCheckedOnlyWhereTheyAreFiltered)
{
    // Bands of rows are filtered on their own: a band without the bad value goes through, the
    // band with it names its row.
    const std::uint64_t width = 16;
    const std::list<float> angles = evenAngles(12);
    Image sinogram = AnalyticSinogram::of(AnalyticSinogram::disk(5.0, width), width, angles);
    sinogram.pixels()[8 * width + 3] = std::numeric_limits<float>::infinity();
    vantrics::FilteredBackProjection fbp;
    Image rows({fbp.filteredWidth(width), angles.size()});
    EXPECT_NO_THROW(fbp.filterRows(sinogram, angles, rows, 0, 8));
    EXPECT_NO_THROW(fbp.filterRows(sinogram, angles, rows, 9, 12));
    EXPECT_EQ(refusal([&] { fbp.filterRows(sinogram, angles, rows, 4, 10); }),
              "the sinogram holds a non-finite value (+inf) at row 8, bin 3: every value must be finite");
}

} // namespace
