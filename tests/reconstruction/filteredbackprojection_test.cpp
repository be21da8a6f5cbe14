/*
 * Checks the ramp filter's response, the weights given to uneven angles, and filtered back
 * projection as a whole. Accuracy tests project ellipses analytically, reconstruct them through
 * the reconstruct() helper, and let accuracyOf() compare the slice with the rendered truth on two
 * regions; several bounds are relative to another reconstruction in the same test. Tests of bands
 * and passes call filter() once, back project its rows piece by piece, and demand the bits of the
 * slice that one reconstruct() call gives. The last test covers refused input and checks that
 * outputs keep their contents.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <list>
#include <random>
#include <string>
#include <vector>

#include "analyticsinogram.h"
#include "reconstruction/filteredbackprojection.h"
#include "reconstruction/rampfilter.h"
#include "reconstruction/reconstructionexception.h"

namespace {

using vantrics::FbpOptions;
using vantrics::FilteredBackProjection;
using vantrics::FilterKind;
using vantrics::RampFilter;
using vantrics::ReconstructionException;
using vantrics::test::AnalyticSinogram;
using vantrics::test::evenAngles;
using vantrics::test::relativeRms;
using Image = vesk::base::TImage<float, 2>;

constexpr double kPi = 3.14159265358979323846;

// Builds a new FilteredBackProjection and a new slice for each call, so no state passes from one
// set of options to the next.
Image reconstruct(const Image& sinogram, const std::list<float>& angles, FbpOptions options = FbpOptions())
{
    FilteredBackProjection fbp(options);
    Image slice;
    fbp.reconstruct(sinogram, angles, slice);
    return slice;
}

// Sets the filter and cut-off and leaves the rest at the defaults. That includes the
// interpolation, which then follows from the filter; WindowsReadHalfBins relies on this for its
// automatic case.
FbpOptions withFilter(FilterKind kind, double cutoff = 1.0)
{
    FbpOptions options;
    options.filter = kind;
    options.cutoff = cutoff;
    return options;
}

// ---------------------------------------------------------------------------------------
// The filter on its own.

TEST(RampFilter, RamLakIsTheRampWithoutAnOffsetAtZeroFrequency)
{
    const std::size_t size = 512;
    const std::vector<double> response = RampFilter(FilterKind::RamLak).response(size);
    // Index k stands for the frequency k / size in cycles per bin, from 0 up to and including the
    // Nyquist frequency 1/2: 257 values for a size of 512.
    ASSERT_EQ(response.size(), size / 2 + 1);
    // Built in real space, the ramp keeps a little of the zero frequency (a sampled ramp would
    // have exactly 0 there): the part of the sum 1/4 - 2 sum 1 / (pi n)^2 beyond the padded row,
    // 2 / (pi^2 size) to first order.
    EXPECT_GT(response[0], 0.0);
    // About 0.000396 for this size, checked to half a per cent of itself: the tolerance is 0.01
    // where the value has 2 over the same denominator.
    EXPECT_NEAR(response[0], 2.0 / (kPi * kPi * static_cast<double>(size)), 0.01 / (kPi * kPi * size));
    for (std::size_t k = 1; k <= size / 2; ++k) {
        // One step of the ramp is allowed either way: at k = 128 the response must be 0.25 within
        // 0.00195.
        EXPECT_NEAR(response[k], static_cast<double>(k) / static_cast<double>(size),
                    1.0 / static_cast<double>(size))
            << "k = " << k;
    }
    // Tighter than the loop's tolerance, about half of it, at the end of the ramp where the
    // response is largest.
    EXPECT_NEAR(response[size / 2], 0.5, 1e-3);
}

// Divides each windowed response by the plain ramp of the same size. What the ramp built in real
// space deviates from k / size cancels, which leaves the window alone and allows a tolerance of
// 1e-6.
TEST(RampFilter, WindowsAtHalfTheNyquistFrequencyAndCutOff)
{
    struct Case {
        FilterKind kind;
        double atHalf; // response / ramp at half the cut-off frequency
        double atCutoff;
    };
    // The window values follow from their formulas. Shepp-Logan is sin(x) / x at x = pi/4 and
    // pi/2, cosine is cos(x) at the same points, Hamming is 0.54 + 0.46 cos(2x), giving 0.54 and
    // 0.54 - 0.46 = 0.08, and Hann is half of 1 + cos(2x), giving 0.5 and 0.
    const Case cases[] = {
        {FilterKind::RamLak, 1.0, 1.0},       {FilterKind::SheppLogan, 0.9003163, 0.6366198},
        {FilterKind::Cosine, 0.7071068, 0.0}, {FilterKind::Hamming, 0.54, 0.08},
        {FilterKind::Hann, 0.5, 0.0},
    };
    // With this size the cut-off frequencies fall on indices 500 and 250 and their halves on 250
    // and 125, so nothing has to be interpolated between samples.
    const std::size_t size = 1000;
    const std::vector<double> ramp = RampFilter(FilterKind::RamLak).response(size);
    for (const double cutoff : {1.0, 0.5}) {
        const auto cut = static_cast<std::size_t>(cutoff * 500.0); // index of the cut-off frequency
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(RampFilter::name(c.kind)) + " cutoff " + std::to_string(cutoff));
            const std::vector<double> response = RampFilter(c.kind, cutoff).response(size);
            EXPECT_NEAR(response[cut / 2] / ramp[cut / 2], c.atHalf, 1e-6);
            EXPECT_NEAR(response[cut] / ramp[cut], c.atCutoff, 1e-6);
            // A window is 1 at zero frequency, so the small value that the ramp keeps there passes
            // through unchanged.
            EXPECT_DOUBLE_EQ(response[0], ramp[0]);
            // With a cut-off of 1 the index cut + 1 would be 501, one past the end of the
            // response. With 0.5 the response at 250 is still kept and 251 is the first that must
            // be exactly 0.
            if (cut < size / 2) {
                EXPECT_EQ(response[cut + 1], 0.0);
                EXPECT_EQ(response[size / 2], 0.0);
            }
        }
    }
}

TEST(RampFilter, PaddedSizesAreAtLeastTwiceTheWidthAndFast)
{
    // Each expected size is the smallest even number of at least twice the width with no prime
    // factor above 5. Width 7 skips 14 (a factor 7) and 15 (odd) and takes 16; width 257 needs 514
    // and gets 540 = 4 * 27 * 5; width 511 needs 1022 = 2 * 7 * 73 and gets 1024.
    const std::pair<std::size_t, std::size_t> cases[] = {{1, 2},     {2, 4},     {7, 16},     {100, 200},
                                                         {256, 512}, {257, 540}, {511, 1024}, {1000, 2000}};
    for (const auto& [width, padded] : cases) {
        EXPECT_EQ(RampFilter::paddedSize(width), padded) << "width " << width;
    }
}

TEST(RampFilter, NamesAndRefusals)
{
    for (const FilterKind kind :
         {FilterKind::RamLak, FilterKind::SheppLogan, FilterKind::Cosine, FilterKind::Hamming, FilterKind::Hann}) {
        EXPECT_EQ(RampFilter::parse(RampFilter::name(kind)), kind);
    }
    // An alias that name() does not return, so the round trip above does not cover it.
    EXPECT_EQ(RampFilter::parse("ramp"), FilterKind::RamLak);
    // Names are matched with their case, and an empty name does not fall back to a default filter.
    EXPECT_THROW(RampFilter::parse("Hann"), ReconstructionException);
    EXPECT_THROW(RampFilter::parse(""), ReconstructionException);
    // The cut-off must lie in (0, 1]. NaN is listed because its comparisons are false: a check
    // written as cutoff <= 0 or cutoff > 1 would let it through.
    for (const double cutoff : {0.0, -0.5, 1.0001, std::numeric_limits<double>::quiet_NaN()}) {
        EXPECT_THROW(RampFilter(FilterKind::Hann, cutoff), ReconstructionException) << cutoff;
    }
    EXPECT_THROW(RampFilter().response(7), ReconstructionException);
}

// ---------------------------------------------------------------------------------------
// Angle weights.

TEST(AngleWeights, ShareOfTheHalfTurn)
{
    struct Case {
        const char* name;
        std::list<float> angles;
        // Expected weights in the order of `angles`, not in sorted order.
        std::vector<double> degrees;
    };
    // A weight is half the distance to both neighbouring directions, taken modulo 180. For 0, 10
    // and 90: 0 lies 10 from one neighbour and 90 from the other, so (10 + 90) / 2 = 50; then (10
    // + 80) / 2 = 45 and (80 + 90) / 2 = 85. 370 and -90 reduce to 10 and 90 and give the same
    // shares. In the full turn 0 and 180 are one direction, whose 90 degrees they split.
    const Case cases[] = {
        {"even half turn", {0.0f, 45.0f, 90.0f, 135.0f}, {45.0, 45.0, 45.0, 45.0}},
        {"full turn counts each direction once", {0.0f, 90.0f, 180.0f, 270.0f}, {45.0, 45.0, 45.0, 45.0}},
        {"uneven", {0.0f, 10.0f, 90.0f}, {50.0, 45.0, 85.0}},
        {"any order and range", {370.0f, -90.0f, 0.0f}, {45.0, 85.0, 50.0}},
        {"single angle", {33.0f}, {180.0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<double> weights = FilteredBackProjection::angleWeights(c.angles);
        ASSERT_EQ(weights.size(), c.degrees.size());
        double sum = 0.0;
        for (std::size_t i = 0; i < weights.size(); ++i) {
            EXPECT_NEAR(weights[i], c.degrees[i] * kPi / 180.0, 1e-12) << "angle " << i;
            sum += weights[i];
        }
        // The weights share out the half turn completely, however the angles are spread; otherwise
        // the scale of a slice would depend on the angle set.
        EXPECT_NEAR(sum, kPi, 1e-12);
    }
    // No angles give no weights and no exception, while an infinite angle, which has no direction
    // modulo 180, is refused.
    EXPECT_TRUE(FilteredBackProjection::angleWeights({}).empty());
    EXPECT_THROW(FilteredBackProjection::angleWeights({0.0f, std::numeric_limits<float>::infinity()}),
                 ReconstructionException);
}

// ---------------------------------------------------------------------------------------
// Reconstructions of analytic sinograms.

struct Accuracy {
    // Relative RMS error over the phantom's whole circle, edges included, so that blur counts.
    double circle;
    // The same error over pixels at least 2 pixels from the ellipse edges, where ringing and noise
    // from the filter show rather than blur.
    double flat;
};

// Renders the truth at the slice's width on each call. `width` has to be that of the slice, since
// the two images are compared pixel by pixel.
Accuracy accuracyOf(const Image& slice, const std::vector<vantrics::tool::Ellipse>& ellipses, std::uint64_t width)
{
    const Image truth = AnalyticSinogram::render(ellipses, width);
    return {relativeRms(slice, truth, AnalyticSinogram::region(ellipses, width, 0.0)),
            relativeRms(slice, truth, AnalyticSinogram::region(ellipses, width, 2.0))};
}

TEST(FilteredBackProjection, UnitDiskReconstructsAtOne)
{
    const std::uint64_t width = 128;
    // Radius 40 about pixel (64, 64), the rotation centre for this width, which the coordinates
    // below are measured from.
    const auto disk = AnalyticSinogram::disk(40.0, width);
    const std::list<float> angles = evenAngles(180);
    const Image sinogram = AnalyticSinogram::of(disk, width, angles);
    for (const FilterKind kind :
         {FilterKind::RamLak, FilterKind::SheppLogan, FilterKind::Cosine, FilterKind::Hamming, FilterKind::Hann})
        for (const auto interpolation : {vantrics::RowInterpolation::Bins, vantrics::RowInterpolation::HalfBins}) {
            SCOPED_TRACE(RampFilter::name(kind));
            SCOPED_TRACE(interpolation == vantrics::RowInterpolation::Bins ? "bins" : "half bins");
            FbpOptions options = withFilter(kind);
            options.interpolation = interpolation;
            const Image slice = reconstruct(sinogram, angles, options);
            // The mean over the disk's inside, away from its edge, and the largest deviation there.
            // Outside it, 4 pixels from its edge and on to the corners of the square, the slice is
            // 0: the corners read the filtered rows beyond the detector.
            double sum = 0.0;
            double worst = 0.0;
            double outside = 0.0;
            int count = 0;
            for (std::uint64_t r = 0; r < width; ++r) {
                for (std::uint64_t k = 0; k < width; ++k) {
                    const double x = static_cast<double>(k) - 64.0;
                    const double y = static_cast<double>(r) - 64.0;
                    const double v = slice.pixels()[r * width + k];
                    // The ring from 36 to 44 pixels, 4 on each side of the edge at 40, falls in
                    // neither branch: there the blurred edge lies between 0 and 1 and would swamp
                    // both figures.
                    if (x * x + y * y < 36.0 * 36.0) {
                        sum += v;
                        worst = std::max(worst, std::fabs(v - 1.0));
                        ++count;
                    } else if (x * x + y * y > 44.0 * 44.0) {
                        outside = std::max(outside, std::fabs(v));
                    }
                }
            }
            // Sampling the projections' square-root edges at bin centres leaves the disk 0.2 per
            // cent high at this radius, less at larger ones; a wrong scale or weight shows at once.
            EXPECT_NEAR(sum / count, 1.0, 0.004);
            // Half bins sharpen the sharp filters' ringing at the edge (0.032 for ram-lak), which
            // is why those keep whole bins by default; each filter's default stays within 0.02.
            const bool sharp = kind == FilterKind::RamLak || kind == FilterKind::SheppLogan;
            // True when the interpolation is the one this filter uses by default: Ram-Lak on bins
            // gives true == true, Hann on half bins false == false. Ram-Lak on half bins gives
            // true == false and gets the wider limit of 0.035.
            const bool byDefault = sharp == (interpolation == vantrics::RowInterpolation::Bins);
            EXPECT_LT(worst, byDefault ? 0.02 : 0.035);
            // 0.006 (hann) to 0.018 (ram-lak); reading 0 beyond the detector left 0.085 to 0.097.
            EXPECT_LT(outside, 0.03);
        }
}

TEST(FilteredBackProjection, SheppLoganPhantomWithEachFilter)
{
    const std::uint64_t width = 256;
    const auto phantom = AnalyticSinogram::sheppLogan();
    const std::list<float> angles = evenAngles(360);
    const Image sinogram = AnalyticSinogram::of(phantom, width, angles);
    // Upper limits a little above the measured pairs, circle first and flat second: Ram-Lak's
    // 0.173/0.077 is held below 0.18/0.082. A change that costs a filter more accuracy than this
    // margin fails here.
    struct Case {
        FilterKind kind;
        Accuracy bound;
    };
    // Measured: 0.173/0.077, 0.182/0.060, 0.206/0.034, 0.223/0.025, 0.229/0.023. The sharper
    // filters leave more ringing on the flat regions, the smoother ones blur the edges.
    const Case cases[] = {
        {FilterKind::RamLak, {0.18, 0.082}},  {FilterKind::SheppLogan, {0.19, 0.064}},
        {FilterKind::Cosine, {0.215, 0.037}}, {FilterKind::Hamming, {0.232, 0.028}},
        {FilterKind::Hann, {0.238, 0.025}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(RampFilter::name(c.kind));
        const Accuracy accuracy = accuracyOf(reconstruct(sinogram, angles, withFilter(c.kind)), phantom, width);
        EXPECT_LT(accuracy.circle, c.bound.circle);
        EXPECT_LT(accuracy.flat, c.bound.flat);
    }
}

// Reading the rows between half bins (of the row averaged over one bin) is what the windowed
// filters do by default: more accurate for them on both regions, with fewer angles than the
// width as here and at 512 x 360 (with more, 256 x 360, the flat region is about 1 % worse,
// the circle still better). Ram-Lak and Shepp-Logan keep whole bins: on half bins Ram-Lak is
// less accurate over the circle at every size tried, Shepp-Logan at all but this one.
TEST(FilteredBackProjection, WindowsReadHalfBins)
{
    const std::uint64_t width = 256;
    const auto phantom = AnalyticSinogram::sheppLogan();
    const std::list<float> angles = evenAngles(180);
    const Image sinogram = AnalyticSinogram::of(phantom, width, angles);
    const auto with = [](FilterKind kind, vantrics::RowInterpolation interpolation) {
        FbpOptions options = withFilter(kind);
        options.interpolation = interpolation;
        return options;
    };
    for (const FilterKind kind :
         {FilterKind::RamLak, FilterKind::SheppLogan, FilterKind::Cosine, FilterKind::Hamming, FilterKind::Hann}) {
        SCOPED_TRACE(RampFilter::name(kind));
        // Cosine, Hamming and Hann; the other two are the sharp filters, which read whole bins by
        // default.
        const bool window = kind != FilterKind::RamLak && kind != FilterKind::SheppLogan;
        const Image automatic = reconstruct(sinogram, angles, withFilter(kind));
        const Image bins = reconstruct(sinogram, angles, with(kind, vantrics::RowInterpolation::Bins));
        const Image halves = reconstruct(sinogram, angles, with(kind, vantrics::RowInterpolation::HalfBins));
        const Image& chosen = window ? halves : bins;
        // Compared as bits and not within a tolerance: the default must take the very same
        // computation as the explicit choice.
        EXPECT_EQ(std::memcmp(automatic.pixels(), chosen.pixels(), width * width * sizeof(float)), 0);
        EXPECT_EQ(FilteredBackProjection(withFilter(kind)).samplesPerBin(), window ? 2u : 1u);
        const Accuracy onBins = accuracyOf(bins, phantom, width);
        const Accuracy onHalves = accuracyOf(halves, phantom, width);
        if (window) {
            EXPECT_LT(onHalves.circle, onBins.circle);
            // Shepp-Logan gets no accuracy check of its own, since at this size it does not follow
            // the order that Ram-Lak shows.
            EXPECT_LT(onHalves.flat, onBins.flat);
        } else if (kind == FilterKind::RamLak) {
            EXPECT_GT(onHalves.circle, onBins.circle);
        }
    }
    // Rows twice as long; the matched back projectors read whole bins whatever is asked.
    FbpOptions matched = with(FilterKind::Hann, vantrics::RowInterpolation::HalfBins);
    // The padded length doubles exactly, so the samples beyond the ends of a row double along with
    // those on the detector.
    EXPECT_EQ(
        FilteredBackProjection(matched).filteredWidth(width),
        2 * FilteredBackProjection(with(FilterKind::Hann, vantrics::RowInterpolation::Bins)).filteredWidth(width));
    // `matched` still asks for half bins, so the two checks below show that the request gives way
    // to the back projector. Its rows have exactly `width` samples, with none kept beyond the
    // ends.
    matched.backProjection = vantrics::BackProjectionKind::MatchedLinear;
    EXPECT_EQ(FilteredBackProjection(matched).samplesPerBin(), 1u);
    EXPECT_EQ(FilteredBackProjection(matched).filteredWidth(width), width);
}

TEST(FilteredBackProjection, MatchedBackProjectorsAreAChoice)
{
    const std::uint64_t width = 128;
    const auto phantom = AnalyticSinogram::sheppLogan();
    const std::list<float> angles = evenAngles(180);
    const Image sinogram = AnalyticSinogram::of(phantom, width, angles);
    FbpOptions options = withFilter(FilterKind::Hann);
    // The pixel-driven default, the baseline for the factors below.
    const Accuracy pixel = accuracyOf(reconstruct(sinogram, angles, options), phantom, width);
    // Same scale, less accurate than the pixel-driven default on the flat regions: the nearest
    // pixel's transpose leaves aliasing there.
    const std::pair<vantrics::BackProjectionKind, double> kinds[] = {
        {vantrics::BackProjectionKind::MatchedLinear, 2.0}, {vantrics::BackProjectionKind::MatchedNearest, 5.0}};
    for (const auto& [kind, flatFactor] : kinds) {
        SCOPED_TRACE(kind == vantrics::BackProjectionKind::MatchedLinear ? "linear" : "nearest");
        options.backProjection = kind;
        const Image slice = reconstruct(sinogram, angles, options);
        const Accuracy matched = accuracyOf(slice, phantom, width);
        EXPECT_LT(matched.circle, pixel.circle * 1.3);
        EXPECT_LT(matched.flat, pixel.flat * flatFactor);
        // A lower limit as well, so the test also fails if a matched projector overtakes the
        // default and the statement above stops being true.
        EXPECT_GT(matched.flat, pixel.flat);
        // Bands of rows from the back projector's own banded entry point.
        FilteredBackProjection fbp(options);
        Image filtered;
        fbp.filter(sinogram, angles, filtered);
        Image banded({width, width});
        // Bands are half open, so row 50 belongs to the second call only. The filtered rows are
        // used twice and must come out of the first call unchanged.
        fbp.backprojectRows(filtered, angles, banded, 0, 50);
        fbp.backprojectRows(filtered, angles, banded, 50, width);
        EXPECT_EQ(std::memcmp(banded.pixels(), slice.pixels(), width * width * sizeof(float)), 0);
    }
}

// The two passes over uneven bands (columns cut inside the projectors' blocks of columns) give
// reconstruct()'s bits, for every back projection, with and without the circle mask.
TEST(FilteredBackProjection, TwoPassesGiveTheWholeSlice)
{
    const std::uint64_t width = 100;
    const std::list<float> angles = evenAngles(90);
    const Image sinogram = AnalyticSinogram::of(AnalyticSinogram::sheppLogan(), width, angles);
    // Cuts into the bands [0, 37), [37, 38) and [38, 100): the middle one is a single row. The
    // columns are cut at 13 and 70.
    const std::vector<std::uint64_t> rowCut = {0, 37, 38, width};
    const std::vector<std::uint64_t> columnCut = {0, 13, 70, width};
    for (const auto kind : {vantrics::BackProjectionKind::PixelDriven, vantrics::BackProjectionKind::MatchedLinear,
                            vantrics::BackProjectionKind::MatchedNearest}) {
        for (const bool mask : {false, true}) {
            SCOPED_TRACE(::testing::Message() << "kind " << static_cast<int>(kind) << ", mask " << mask);
            FbpOptions options = withFilter(FilterKind::SheppLogan);
            options.backProjection = kind;
            options.circleMask = mask;
            const Image whole = reconstruct(sinogram, angles, options);
            FilteredBackProjection fbp(options);
            Image filtered;
            fbp.filter(sinogram, angles, filtered);
            // The column pass on its own, and through one transposed copy its bands share.
            for (const bool transposing : {false, true}) {
                Image passes({width, width});
                // A value that would show in the result if the passes added to what the slice held
                // before instead of replacing it.
                passes.fill(-3.0f);
                Image transposed({width, width});
                // NaN spreads through arithmetic, so an element of the copy that is read before it
                // has been written turns up in the slice and fails the comparison.
                transposed.fill(std::numeric_limits<float>::quiet_NaN());
                // All row bands finish before the first column band starts, because the column
                // pass is handed the slice that the row pass has worked on.
                for (std::size_t b = 0; b + 1 < rowCut.size(); ++b) {
                    fbp.backprojectRowPass(filtered, angles, passes, rowCut[b], rowCut[b + 1]);
                }
                for (std::size_t b = 0; b + 1 < columnCut.size(); ++b) {
                    if (transposing) {
                        fbp.backprojectColumnPass(filtered, angles, passes, columnCut[b], columnCut[b + 1],
                                                  transposed);
                    } else {
                        fbp.backprojectColumnPass(filtered, angles, passes, columnCut[b], columnCut[b + 1]);
                    }
                }
                EXPECT_EQ(std::memcmp(passes.pixels(), whole.pixels(), width * width * sizeof(float)), 0)
                    << "transposing " << transposing;
            }
        }
    }
}

TEST(FilteredBackProjection, UnevenAndFullTurnAngleSetsAreWeighted)
{
    const std::uint64_t width = 128;
    const auto phantom = AnalyticSinogram::sheppLogan();
    const FbpOptions hann = withFilter(FilterKind::Hann);
    const std::list<float> even = evenAngles(180);
    // The errors for 180 even angles over the half turn; the cases below are held to these and not
    // to fixed numbers.
    const Accuracy reference =
        accuracyOf(reconstruct(AnalyticSinogram::of(phantom, width, even), even, hann), phantom, width);

    // Crowded in one part of the half turn, sparse in another, in shuffled order.
    std::list<float> uneven;
    // A fixed seed repeats the angles from run to run with one standard library. Distributions and
    // std::shuffle may give other values with another library, which limits relative to
    // `reference` can absorb.
    std::mt19937 random(7);
    std::uniform_real_distribution<float> jitter(-0.4f, 0.4f);
    // 120 angles every half degree from 0 to 59.5, then 60 every two degrees from 60 to 178, each
    // moved by up to 0.4. The sparse part is four times as coarse, so equal weights would overrate
    // the crowded directions.
    for (int i = 0; i < 120; ++i) {
        uneven.push_back(static_cast<float>(i) * 0.5f + jitter(random));
    }
    for (int i = 0; i < 60; ++i) {
        uneven.push_back(60.0f + static_cast<float>(i) * 2.0f + jitter(random));
    }
    // std::shuffle needs random access iterators, which a list does not have, hence the detour
    // through a vector.
    std::vector<float> shuffled(uneven.begin(), uneven.end());
    std::shuffle(shuffled.begin(), shuffled.end(), random);
    uneven.assign(shuffled.begin(), shuffled.end());

    struct Case {
        const char* name;
        std::list<float> angles;
    };
    const Case cases[] = {
        {"uneven", uneven},
        {"full turn", evenAngles(360, 0.0, 360.0)},
        {"half turn from -90", evenAngles(180, -90.0, 90.0)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Sinogram and reconstruction get the same list in the same order, since row i of the
        // sinogram belongs to the i-th angle.
        const Accuracy accuracy = accuracyOf(
            reconstruct(AnalyticSinogram::of(phantom, width, c.angles), c.angles, hann), phantom, width);

        EXPECT_LT(accuracy.circle, reference.circle * 1.05);
        // The flat regions get more room (25 per cent) than the circle (5 per cent), as streaks
        // from a sparse range of angles show there first.
        EXPECT_LT(accuracy.flat, reference.flat * 1.25);
    }
}

TEST(FilteredBackProjection, CentreOffsetShiftsRowsBySubBinAmounts)
{
    const std::uint64_t width = 128;
    const auto phantom = AnalyticSinogram::sheppLogan();
    const std::list<float> angles = evenAngles(180);
    const FbpOptions hann = withFilter(FilterKind::Hann);
    const Accuracy centred =
        accuracyOf(reconstruct(AnalyticSinogram::of(phantom, width, angles), angles, hann), phantom, width);
    // Half a bin, a negative shift, and one of several bins with a fraction, so that sign, whole
    // and fractional parts all matter.
    for (const double offset : {0.5, -1.25, 3.7}) {
        SCOPED_TRACE(offset);
        const Image shifted = AnalyticSinogram::of(phantom, width, angles, offset);
        FbpOptions options = hann;
        // Has to run before centreOffset is set below: it reconstructs the shifted rows as if they
        // were centred.
        const Accuracy ignored = accuracyOf(reconstruct(shifted, angles, options), phantom, width);
        options.centreOffset = offset;
        const Accuracy corrected = accuracyOf(reconstruct(shifted, angles, options), phantom, width);
        // A sub-bin shift of rows sampled from edges that are not band-limited costs a little
        // flatness: 13 to 16 % here.
        EXPECT_LT(corrected.flat, centred.flat * 1.2);
        EXPECT_LT(corrected.circle, centred.circle * 1.03);
        // Without correction the error must grow by at least a fifth, even for half a bin.
        // Otherwise the two limits above could pass on a sinogram in which the shift makes no
        // difference.
        EXPECT_GT(ignored.circle, centred.circle * 1.2);
    }
}

TEST(FilteredBackProjection, CircleMaskClearsOnlyTheOutside)
{
    const std::uint64_t width = 33;
    const std::list<float> angles = evenAngles(40);
    const Image sinogram = AnalyticSinogram::of(AnalyticSinogram::sheppLogan(), width, angles);
    FbpOptions options;
    const Image plain = reconstruct(sinogram, angles, options);
    options.circleMask = true;
    const Image masked = reconstruct(sinogram, angles, options);
    int outside = 0;
    for (std::int64_t r = 0; r < 33; ++r) {
        for (std::int64_t k = 0; k < 33; ++k) {
            const std::size_t i = static_cast<std::size_t>(r * 33 + k);
            // The circle has radius 16 about pixel (16, 16), and its rim belongs to the inside:
            // pixel (0, 16) has 256, which is not above 256, and is kept, while the corner has 512
            // and is cleared.
            if ((k - 16) * (k - 16) + (r - 16) * (r - 16) > 16 * 16) {
                EXPECT_EQ(masked.pixels()[i], 0.0f);
                outside += plain.pixels()[i] != 0.0f;
            } else {
                // Inside the circle the mask may not change a single bit, not even the sign of a
                // zero.
                EXPECT_EQ(std::memcmp(&masked.pixels()[i], &plain.pixels()[i], sizeof(float)), 0);
            }
        }
    }
    // The unmasked slice must hold something outside the circle, or the zeros found there would
    // prove nothing about the mask.
    EXPECT_GT(outside, 0);
}

TEST(FilteredBackProjection, RowBandsGiveTheWholeSliceBits)
{
    const std::uint64_t width = 70;
    const std::list<float> angles = evenAngles(50, 10.0, 370.0);
    const Image sinogram = AnalyticSinogram::of(AnalyticSinogram::sheppLogan(), width, angles, 0.3);
    // Cut-off, centre offset and mask are all away from their defaults here, so each of them has
    // to work the same way in bands as in the whole slice.
    FbpOptions options = withFilter(FilterKind::SheppLogan, 0.8);
    options.centreOffset = 0.3;
    options.circleMask = true;
    const Image whole = reconstruct(sinogram, angles, options);

    FilteredBackProjection fbp(options);
    Image filtered;
    fbp.filter(sinogram, angles, filtered);
    Image banded({width, width});
    // A row that no band writes, or one that is added to rather than overwritten, stays NaN and
    // fails the comparison.
    banded.fill(std::numeric_limits<float>::quiet_NaN());
    // Single rows at both ends and the empty band [33, 33), which must be accepted and write
    // nothing. A band whose end lies before its start is refused, as the last test shows.
    for (const auto& [begin, end] : {std::pair<int, int>{0, 1}, {1, 33}, {33, 33}, {33, 69}, {69, 70}}) {
        fbp.backprojectRows(filtered, angles, banded, begin, end);
    }
    EXPECT_EQ(std::memcmp(banded.pixels(), whole.pixels(), width * width * sizeof(float)), 0);
}

TEST(FilteredBackProjection, RefusalsLeaveTheSliceUntouched)
{
    const std::list<float> angles = evenAngles(8);
    const Image sinogram = AnalyticSinogram::of(AnalyticSinogram::disk(5.0, 16), 16, angles);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        const char* name;
        Image sinogram;
        std::list<float> angles;
        double centreOffset;
    };
    // Each case has one thing wrong. The image without bins still has 8 rows for the 8 angles, and
    // the list with the NaN has 8 entries, so the angle count cannot be what is refused there. The
    // offset of 16 equals the detector's 16 bins.
    const Case cases[] = {
        {"fewer angles than rows", sinogram, evenAngles(7), 0.0},
        {"more angles than rows", sinogram, evenAngles(9), 0.0},
        {"no bins", Image({0, 8}), angles, 0.0},
        {"NaN angle", sinogram, {0.0f, 1.0f, 2.0f, nan, 4.0f, 5.0f, 6.0f, 7.0f}, 0.0},
        {"offset beyond the detector", sinogram, angles, 16.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FbpOptions options;
        options.centreOffset = c.centreOffset;
        // Construction has to succeed even for the offset of 16: whether it lies beyond the
        // detector depends on the width, which is known only once reconstruct() sees the sinogram.
        FilteredBackProjection fbp(options);
        Image slice({3, 2});
        slice.fill(5.0f);
        // The same pointer afterwards shows that the slice was not reallocated. Index 5 below is
        // the last pixel of the 3 x 2 image.
        const float* before = slice.pixels();
        EXPECT_THROW(fbp.reconstruct(c.sinogram, c.angles, slice), ReconstructionException);
        EXPECT_EQ(slice.pixels(), before);
        EXPECT_EQ(slice.dims()[0], 3u);
        EXPECT_EQ(slice.pixels()[5], 5.0f);
    }
    FbpOptions nanOffset;
    // NaN is wrong at any width, so the constructor itself refuses it, unlike the offset of 16
    // above.
    nanOffset.centreOffset = std::nan("");
    EXPECT_THROW(FilteredBackProjection{nanOffset}, ReconstructionException);
    FbpOptions unknownInterpolation;
    unknownInterpolation.interpolation = static_cast<vantrics::RowInterpolation>(7);
    EXPECT_THROW(FilteredBackProjection{unknownInterpolation}, ReconstructionException);
    // Rows filtered for half bins are not rows for whole bins.
    {
        FbpOptions halves = withFilter(FilterKind::Hann);
        // Copied while the interpolation is still the default, which for Hann means half bins;
        // only the copy is then set to whole bins.
        FbpOptions bins = halves;
        bins.interpolation = vantrics::RowInterpolation::Bins;
        Image filteredHalves;
        FilteredBackProjection(halves).filter(sinogram, angles, filteredHalves);
        Image untouched({sinogram.dims()[0], sinogram.dims()[0]});
        untouched.fill(2.0f);
        // The rows handed over have twice the samples per bin that `bins` expects. Read as whole
        // bins they would give a wrong image rather than an obvious failure, hence the exception.
        EXPECT_THROW(FilteredBackProjection(bins).backprojectRows(filteredHalves, angles, untouched, 0, 1),
                     ReconstructionException);
        EXPECT_EQ(untouched.pixels()[0], 2.0f);
    }

    FilteredBackProjection fbp;
    Image filtered;
    fbp.filter(sinogram, angles, filtered);
    // The sinogram has 16 bins, so 15 x 15 does not fit although the band 0 to 15 would lie inside
    // the image.
    Image wrongSize({15, 15});
    EXPECT_THROW(fbp.backprojectRows(filtered, angles, wrongSize, 0, 15), ReconstructionException);
    Image slice({16, 16});
    // The end comes before the start here; in the next line it lies one past the 16 rows.
    EXPECT_THROW(fbp.backprojectRows(filtered, angles, slice, 3, 2), ReconstructionException);
    EXPECT_THROW(fbp.backprojectRows(filtered, angles, slice, 0, 17), ReconstructionException);
    EXPECT_THROW(fbp.backprojectRowPass(filtered, angles, wrongSize, 0, 15), ReconstructionException);
    EXPECT_THROW(fbp.backprojectRowPass(filtered, angles, slice, 0, 17), ReconstructionException);
    EXPECT_THROW(fbp.backprojectColumnPass(filtered, angles, wrongSize, 0, 15), ReconstructionException);
    EXPECT_THROW(fbp.backprojectColumnPass(filtered, angles, slice, 3, 2), ReconstructionException);
    EXPECT_THROW(fbp.backprojectColumnPass(filtered, angles, slice, 0, 17), ReconstructionException);
    Image transposed({16, 16});
    // The overload with a transposed copy checks its column range as well, here with a copy of the
    // right size, so only the end at 17 is wrong.
    EXPECT_THROW(fbp.backprojectColumnPass(filtered, angles, slice, 0, 17, transposed), ReconstructionException);
    // The range is valid this time and the copy is one column short, so its size alone has to
    // cause the refusal.
    Image narrow({15, 16});
    EXPECT_THROW(fbp.backprojectColumnPass(filtered, angles, slice, 0, 16, narrow), ReconstructionException);
    // Sharing the slice's pixels, with a matched back projector that would write to it.
    FbpOptions matched;
    matched.backProjection = vantrics::BackProjectionKind::MatchedLinear;
    FilteredBackProjection linear(matched);
    // Filtered again by `linear`: a matched back projector takes rows of another length than the
    // pixel-driven default above.
    Image rows;
    linear.filter(sinogram, angles, rows);
    // A known value in all 256 pixels, so that the check after the exception can see a write
    // anywhere in the slice.
    slice.fill(2.0f);
    Image alias = slice;
    EXPECT_THROW(linear.backprojectColumnPass(rows, angles, slice, 0, 16, alias), ReconstructionException);
    // The refusal has to come before the first write: an exception thrown halfway through would
    // leave some pixels changed.
    EXPECT_TRUE(std::all_of(slice.pixels(), slice.pixels() + 16 * 16, [](float p) { return p == 2.0f; }));
}

} // namespace
