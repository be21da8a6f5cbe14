// The cone-beam Joseph pair: against the literal ray march of coneliteral.h on random volumes
// and edge geometries, the transpose by explicit matrices (bit for bit), the dot test, the
// parallel limit, every CPU path and thread count.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cone/coneexception.h"
#include "cone/coneprojector.h"
#include "cone/detail/coneoperators.h"
#include "geometry/geometry.h"
#include "geometry/geometryprojector.h"
#include "tests/cone/coneliteral.h"

namespace vantrics {
namespace {

using Image3 = vesk::base::TImage<float, 3>;

// A fixed seed repeats the same values in every run. None is negative, so sums along rays cannot
// cancel and their maximum is a fair scale for tolerances.
std::vector<float> randomValues(std::size_t count, unsigned seed)
{
    std::mt19937 generator(seed);
    std::uniform_real_distribution<float> value(0.0f, 1.0f);
    std::vector<float> out(count);
    for (float& v : out) {
        v = value(generator);
    }
    return out;
}

// Calls the operator below ConeProjector, where the path and the thread count can be chosen. Only
// raw pointers are passed on, so the volume must have the geometry's size.
std::vector<float> forwardOn(const ConeGeometry& g, const std::vector<float>& volume, detail::ConePath path,
                             unsigned threads)
{
    const auto size = g.projectionSize();
    // Starts at -1, not 0: projections of non-negative volumes cannot be negative, so a pixel left
    // unwritten, or added to instead of set, shows up in the comparisons.
    std::vector<float> out(size[0] * size[1] * size[2], -1.0f);
    detail::coneForward(detail::makeConeSetup(g), path, threads, volume.data(), out.data());
    return out;
}

std::vector<float> backOn(const ConeGeometry& g, const std::vector<float>& projections, detail::ConePath path,
                          unsigned threads)
{
    const auto size = g.volumeSize();
    // The same fill of -1 as in forwardOn, to expose voxels the back projection fails to set.
    std::vector<float> out(size[0] * size[1] * size[2], -1.0f);
    detail::coneBack(detail::makeConeSetup(g), path, threads, projections.data(), out.data());
    return out;
}

std::vector<float> angles(int count, float start, float step)
{
    std::vector<float> out;
    for (int i = 0; i < count; ++i) {
        // Multiplies rather than accumulates, so rounding does not build up over the views:
        // angles(7, 3, 51) runs 3, 54, 105 up to 309.
        out.push_back(start + step * static_cast<float>(i));
    }
    return out;
}

// The name only labels failures through SCOPED_TRACE.
struct Case {
    const char* name;
    ConeGeometry geometry;
};

// Geometries at the edges of the walk: odd and even sizes, fractional offsets, small and large
// cone angles, views along the axes, rays along voxel edges and through their corners,
// general views with rays mainly along z, helical and tilted parallel scans.
std::vector<Case> edgeCases()
{
    // The order matters to the literal comparison, which takes one seed after another: a case
    // inserted in the middle gives those after it other random volumes.
    std::vector<Case> cases;
    cases.push_back({"small cone angle, odd sizes",
                     ConeGeometry::circular({11, 9, 7, 1.0, 0.0, 0.0, 0.0}, {15, 9, 1.0, 1.0, 0.0, 0.0},
                                            angles(7, 3.0f, 51.0f), 2000.0, 1000.0)});
    // Half the detector is 12 * 1.5 = 18 wide at 18 from the source, so the outermost rays open to
    // about 45 degrees.
    cases.push_back({"large cone angle, even sizes",
                     ConeGeometry::circular({8, 10, 8, 1.0, 0.0, 0.0, 0.0}, {24, 20, 1.5, 1.5, 0.0, 0.0},
                                            angles(6, 10.0f, 61.0f), 9.0, 9.0)});
    cases.push_back({"fractional offsets and voxel size",
                     ConeGeometry::circular({10, 7, 6, 0.5, 0.3, -0.2, 0.15}, {13, 11, 0.6, 0.55, 0.25, -0.375},
                                            angles(5, -17.0f, 73.0f), 40.0, 25.0)});
    cases.push_back({"views along the axes",
                     ConeGeometry::circular({9, 8, 6, 1.0, 0.0, 0.0, 0.0}, {12, 10, 1.0, 1.0, 0.0, 0.0},
                                            {0.0f, 90.0f, 180.0f, 270.0f}, 30.0, 20.0)});
    // With 8 voxels the centres lie on whole numbers, and the offsets of 0.5 put the rays of the
    // views along the axes on half numbers, midway between voxels, where the interpolation weights
    // are equal.
    cases.push_back({"parallel rays along voxel edges and corners",
                     ConeGeometry::parallel({8, 8, 6, 1.0, 0.0, 0.0, 0.0}, {10, 8, 1.0, 1.0, 0.5, 0.5},
                                            {0.0f, 90.0f, 30.0f, 200.0f})});
    cases.push_back({"cone rays through voxel corners",
                     ConeGeometry::circular({8, 8, 8, 1.0, 0.0, 0.0, 0.0}, {16, 16, 1.0, 1.0, 0.5, 0.5},
                                            {0.0f, 180.0f}, 20.0, 20.0)});
    // Each view lists the source, the detector centre and the steps u and v from one pixel to the
    // next. The pitch is in the vectors, here 1.2 for the first view, and the second view has its
    // rows and columns swapped and looks down z the other way.
    std::vector<ConeView> alongZ = {
        {{0.2, -0.1, -30.0}, {0.0, 0.0, 25.0}, {1.2, 0.0, 0.0}, {0.0, 1.2, 0.0}},
        {{1.0, 2.0, 40.0}, {-0.5, 0.3, -20.0}, {0.0, 1.1, 0.1}, {1.1, 0.0, 0.0}},
    };
    cases.push_back({"views along z", ConeGeometry::fromViews({7, 8, 9, 1.0, 0.0, 0.0, 0.0},
                                                              {14, 12, 1.0, 1.0, 0.0, 0.0}, alongZ)});
    std::vector<ConeView> helical;
    for (int i = 0; i < 5; ++i) {
        const double t = 0.9 * i;
        // Source and detector turn by 0.9 radians a view and climb together by 1.5, from z = -3 to
        // 3, so the central ray stays horizontal.
        helical.push_back({{25.0 * std::sin(t), -25.0 * std::cos(t), -3.0 + 1.5 * i},
                           {-15.0 * std::sin(t), 15.0 * std::cos(t), -3.0 + 1.5 * i},
                           {std::cos(t), std::sin(t), 0.0},
                           {0.0, 0.0, 1.0}});
    }
    cases.push_back({"helical", ConeGeometry::fromViews({9, 9, 8, 1.0, 0.0, 0.0, 0.0},
                                                        {16, 10, 1.0, 1.0, 0.0, 0.0}, helical)});
    // For a parallel beam the first vector is the direction of the rays. It is not of unit length,
    // and u and v are perpendicular to it in both views.
    std::vector<ConeView> tilted = {{{-0.3, 1.0, 0.25}, {0.0, 0.0, 0.0}, {1.0, 0.3, 0.0}, {0.0, -0.25, 1.0}},
                                    {{1.0, 0.1, -0.4}, {0.0, 0.0, 0.0}, {-0.1, 1.0, 0.0}, {0.4, 0.0, 1.0}}};
    cases.push_back(
        {"tilted parallel", ConeGeometry::fromViews({8, 7, 9, 1.0, 0.0, 0.0, 0.0}, {12, 11, 1.0, 1.0, 0.0, 0.0},
                                                    tilted, Beam3::Parallel)});
    // The half of each line behind the source does not count.
    const std::vector<ConeView> inside = {
        {{0.3, 0.2, 0.1}, {0.0, 6.0, 0.5}, {1.0, 0.0, 0.0}, {0.0, 0.0, 1.0}},
        {{-0.4, 0.6, 0.2}, {-5.0, -1.37, 0.11}, {0.0, 1.0, 0.0}, {0.0, 0.2, 1.0}}};
    cases.push_back({"source inside the volume", ConeGeometry::fromViews({8, 8, 8, 1.0, 0.0, 0.0, 0.0},
                                                                         {20, 20, 1.0, 1.0, 0.0, 0.0}, inside)});
    return cases;
}

TEST(ConeProjector, ForwardIsTheLiteralRayMarchOnEdgeGeometries)
{
    unsigned seed = 1;
    for (const Case& c : edgeCases()) {
        SCOPED_TRACE(c.name);
        const auto size = c.geometry.volumeSize();
        // Each case draws its own volume.
        const std::vector<float> volume = randomValues(size[0] * size[1] * size[2], seed++);
        const std::vector<double> expected = test::literalConeProjection(c.geometry, volume);
        const std::vector<float> actual = forwardOn(c.geometry, volume, detail::ConePath::portable, 1);
        ASSERT_EQ(actual.size(), expected.size());
        const double largest = *std::max_element(expected.begin(), expected.end());
        // Without this an operator and a reference that both miss the volume would agree on zeros
        // and pass.
        ASSERT_GT(largest, 1.0); // the rays meet the volume
        std::size_t hits = 0;
        for (std::size_t i = 0; i < expected.size(); ++i) {
            // The tolerance scales with the largest value of the case and not with the pixel, so
            // rays that graze the volume are not held to a tiny relative error. For a largest
            // value of 10 it is 2.01e-4.
            ASSERT_NEAR(actual[i], expected[i], 2e-5 * largest + 1e-6) << "pixel " << i;
            hits += expected[i] > 0.0 ? 1 : 0;
        }
        // More than a quarter of the rays must hit, so the comparison does not rest on a few
        // pixels.
        EXPECT_GT(hits, expected.size() / 4);
    }
}

// A = columns of forward(unit voxel), A^T = columns of back(unit pixel): equal bit for bit.
TEST(ConeProjector, BackIsTheTransposeOfForwardBitForBitOnEveryPath)
{
    // The sizes stay tiny because the full matrix is built on each path: 60 voxels by 72 pixels
    // for the cone, 60 by 36 for the parallel beam.
    const std::vector<Case> cases = {
        {"cone", ConeGeometry::circular({4, 5, 3, 1.0, 0.2, 0.0, -0.1}, {6, 4, 1.2, 1.1, 0.3, 0.0},
                                        {10.0f, 100.0f, 230.0f}, 9.0, 6.0)},
        {"parallel",
         ConeGeometry::parallel({5, 4, 3, 1.0, 0.0, 0.0, 0.0}, {6, 3, 1.0, 1.0, 0.5, 0.5}, {0.0f, 60.0f})},
    };
    for (const Case& c : cases) {
        const auto vs = c.geometry.volumeSize();
        const auto ps = c.geometry.projectionSize();
        const std::size_t voxels = vs[0] * vs[1] * vs[2];
        const std::size_t pixels = ps[0] * ps[1] * ps[2];
        for (detail::ConePath path : detail::kConePaths) {
            // Paths this machine cannot run are skipped, not failed.
            if (!detail::conePathAvailable(path)) {
                continue;
            }
            SCOPED_TRACE(std::string(c.name) + " " + detail::coneKernels(path).name);
            std::vector<float> a(voxels * pixels);
            for (std::size_t j = 0; j < voxels; ++j) {
                std::vector<float> unit(voxels, 0.0f);
                unit[j] = 1.0f;
                // With a single 1 in the input no different matrix entries are summed, so each
                // output pixel is one bare entry of A. That is what makes an exact comparison with
                // the back projection possible.
                const std::vector<float> column = forwardOn(c.geometry, unit, path, 1);
                for (std::size_t i = 0; i < pixels; ++i) {
                    // Stored by pixel, then voxel, so that the row backOn returns for pixel i lies
                    // contiguous at i * voxels.
                    a[i * voxels + j] = column[i];
                }
            }
            std::size_t nonzero = 0;
            for (std::size_t i = 0; i < pixels; ++i) {
                std::vector<float> unit(pixels, 0.0f);
                unit[i] = 1.0f;
                // Two threads here against one for the forward columns, so the equality must hold
                // across thread counts too.
                const std::vector<float> row = backOn(c.geometry, unit, path, 2);
                for (std::size_t j = 0; j < voxels; ++j) {
                    // Exact equality of floats: both directions have to arrive at each weight with
                    // the same rounding. A kernel that reorders the arithmetic in only one
                    // direction would break this.
                    ASSERT_EQ(row[j], a[i * voxels + j]) << "pixel " << i << " voxel " << j;
                    nonzero += row[j] != 0.0f ? 1 : 0;
                }
            }
            // Two all-zero matrices would also be equal; this rules them out.
            EXPECT_GT(nonzero, pixels); // most rays cross several voxels
        }
    }
}

TEST(ConeProjector, EveryPathAndThreadCountGivesTheSameBits)
{
    for (const Case& c : edgeCases()) {
        SCOPED_TRACE(c.name);
        const auto vs = c.geometry.volumeSize();
        const auto ps = c.geometry.projectionSize();
        const std::vector<float> volume = randomValues(vs[0] * vs[1] * vs[2], 7);
        const std::vector<float> projections = randomValues(ps[0] * ps[1] * ps[2], 8);
        // The portable path on one thread is the reference that the other paths and thread counts
        // must reproduce.
        const std::vector<float> forward = forwardOn(c.geometry, volume, detail::ConePath::portable, 1);
        const std::vector<float> back = backOn(c.geometry, projections, detail::ConePath::portable, 1);
        for (detail::ConePath path : detail::kConePaths) {
            if (!detail::conePathAvailable(path)) {
                continue;
            }
            // Seven is more than the number of views in several cases and does not divide evenly
            // into most sizes, so uneven shares of work are covered.
            for (unsigned threads : {1u, 2u, 7u}) {
                SCOPED_TRACE(std::string(detail::coneKernels(path).name) + " threads " + std::to_string(threads));
                // Compares bytes, which is stricter than comparing floats: 0.0 and -0.0 would
                // differ. The temporary vector lives until the end of the statement, so its
                // pointer is valid during the call.
                EXPECT_EQ(0, std::memcmp(forwardOn(c.geometry, volume, path, threads).data(), forward.data(),
                                         forward.size() * sizeof(float)));
                EXPECT_EQ(0, std::memcmp(backOn(c.geometry, projections, path, threads).data(), back.data(),
                                         back.size() * sizeof(float)));
            }
        }
    }
}

// Sums in double, as the volume side has 128^3, about 2.1 million, products, and a float sum would
// add rounding of its own to the error being measured. b must be at least as long as a.
double dot(const std::vector<float>& a, const std::vector<float>& b)
{
    double sum = 0.0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        sum += static_cast<double>(a[i]) * static_cast<double>(b[i]);
    }
    return sum;
}

// <A x, y> = <x, A^T y> at 128^3, to single-precision rounding (0.2 s here; the valgrind run
// leaves out tests named *Large*).
TEST(ConeProjector, LargeDotTestHoldsAt128Cubed)
{
    const ConeGeometry g =
        ConeGeometry::circular({128, 128, 128, 1.0, 0.0, 0.0, 0.0}, {160, 140, 1.0, 1.0, 0.3, -0.2},
                               angles(12, 1.0f, 29.0f), 300.0, 200.0);
    ConeProjector projector(g);
    Image3 volume(std::vector<std::uint64_t>{128, 128, 128});
    const std::vector<float> x = randomValues(volume.elementCount(), 11);
    std::copy(x.begin(), x.end(), volume.pixels());
    Image3 projections;
    projector.forward(volume, projections);
    const std::vector<float> y = randomValues(projections.elementCount(), 12);
    // A x has to be copied out before the next line, which reuses the same image to hold y as the
    // input of the back projection.
    const std::vector<float> ax(projections.pixels(), projections.pixels() + projections.elementCount());
    std::copy(y.begin(), y.end(), projections.pixels());
    Image3 back;
    projector.back(projections, back);
    const std::vector<float> aty(back.pixels(), back.pixels() + back.elementCount());
    const double left = dot(ax, y);
    const double right = dot(x, aty);
    // The difference is taken relative to the product. All factors are non-negative, so the
    // product is a large sum without cancellation and a sound divisor.
    EXPECT_LT(std::fabs(left - right) / std::fabs(left), 1e-5) << left << " " << right;
}

TEST(ConeProjector, ConeBeamFromFarAwayIsTheParallelBeam)
{
    const VolumeGeometry3 volume{12, 10, 6, 1.0, 0.0, 0.0, 0.0};
    // Pixels twice as wide on a detector as far behind the axis as the source is before it.
    const DetectorGeometry2 detector{16, 8, 1.0, 1.0, 0.25, 0.0};
    // With 1e6 on both sides of the axis the magnification is 2e6 / 1e6 = 2, so pixels of 2.0
    // sample the volume at the 1.0 spacing of the parallel detector. The offset counts in pixels
    // and therefore stays 0.25.
    const DetectorGeometry2 magnified{16, 8, 2.0, 2.0, 0.25, 0.0};
    const std::vector<float> theta = angles(5, 7.0f, 37.0f);
    const ConeGeometry cone = ConeGeometry::circular(volume, magnified, theta, 1e6, 1e6);
    const ConeGeometry parallel = ConeGeometry::parallel(volume, detector, theta);
    const std::vector<float> x = randomValues(12 * 10 * 6, 21);
    const std::vector<float> a = forwardOn(cone, x, detail::ConePath::portable, 1);
    const std::vector<float> b = forwardOn(parallel, x, detail::ConePath::portable, 1);
    const float largest = *std::max_element(b.begin(), b.end());
    for (std::size_t i = 0; i < a.size(); ++i) {
        // The outermost rays still slope by about 8.25 * 2 / 2e6 = 8e-6 across the volume, so the
        // two beams agree closely but not bit for bit.
        ASSERT_NEAR(a[i], b[i], 2e-4f * largest) << i;
    }
}

// A parallel beam across z, one detector row per voxel plane, is the stack of the 2-D linear
// projections of the planes (the geometry layer's GeometryProjector).
TEST(ConeProjector, ParallelBeamIsTheStackOfTwoDimensionalProjections)
{
    const VolumeGeometry3 volume{13, 10, 5, 0.8, 0.3, -0.2, 0.0};
    // Five rows of height 0.8 with no offset match the five planes of voxel size 0.8: row r lies
    // at (r - 2) * 0.8, exactly on plane r. Interpolation along z then takes a single plane, which
    // the comparison relies on.
    const DetectorGeometry2 detector{17, 5, 0.9, 0.8, 0.25, 0.0};
    const std::vector<float> theta = angles(7, 4.0f, 26.0f);
    const ConeGeometry stack = ConeGeometry::parallel(volume, detector, theta);
    const std::vector<float> x = randomValues(13 * 10 * 5, 31);
    const std::vector<float> actual = forwardOn(stack, x, detail::ConePath::portable, 1);
    // The same volume, detector and angles with the z parts left out.
    const GeometryProjector plane(Geometry::parallel({13, 10, 0.8, 0.3, -0.2}, {17, 0.9, 0.25}, theta),
                                  ProjectorModel::Linear, 1);
    double largest = 0.0;
    double worst = 0.0;
    for (std::uint64_t z = 0; z < 5; ++z) {
        vesk::base::TImage<float, 2> slice(std::vector<std::uint64_t>{13, 10});
        // A plane holds 13 * 10 = 130 values, and x varies fastest, so plane z is one contiguous
        // run.
        std::copy(x.begin() + static_cast<std::ptrdiff_t>(z * 130),
                  x.begin() + static_cast<std::ptrdiff_t>((z + 1) * 130), slice.pixels());
        vesk::base::TImage<float, 2> sinogram;
        plane.forward(slice, sinogram);
        for (std::size_t i = 0; i < theta.size(); ++i) {
            for (std::size_t b = 0; b < 17; ++b) {
                const float expected = sinogram.pixels()[i * 17 + b];
                largest = std::max(largest, static_cast<double>(expected));
                // The cone output is ordered view, row, column, so view i, plane z and column b
                // lie at (i * 5 + z) * 17 + b, against i * 17 + b in the sinogram of one plane.
                worst = std::max(worst, std::fabs(static_cast<double>(actual[(i * 5 + z) * 17 + b]) - expected));
            }
        }
    }
    // Makes sure the planes were really hit, as the bound below would otherwise be a fraction of
    // almost nothing.
    EXPECT_GT(largest, 1.0);
    EXPECT_LT(worst, 1e-5 * largest);
}

TEST(ConeProjector, RefusesImagesOfAnotherSizeAndLeavesTheOutputAlone)
{
    const ConeGeometry g =
        ConeGeometry::circular({4, 4, 2, 1.0, 0.0, 0.0, 0.0}, {5, 3, 1.0, 1.0, 0.0, 0.0}, {0.0f}, 20.0, 5.0);
    const ConeProjector projector(g, 2);
    // Has the same 32 elements as the right size of 4 x 4 x 2, so a check of the element count
    // alone would let it through.
    Image3 wrongVolume(std::vector<std::uint64_t>{4, 2, 4});
    Image3 projections(std::vector<std::uint64_t>{1, 1, 1});
    // A marker in an output of the wrong size: the refusal has to come before the output is
    // resized or written, or the checks on its size and value below fail.
    projections.pixels()[0] = 3.0f;
    try {
        projector.forward(wrongVolume, projections);
        ADD_FAILURE() << "accepted";
    } catch (const ConeException& e) {
        EXPECT_NE(std::string(e.message()).find("the volume is 4 x 2 x 4 voxels, the geometry's 4 x 4 x 2"),
                  std::string::npos)
            << e.message();
    }
    EXPECT_EQ(projections.dims()[0], 1u);
    EXPECT_EQ(projections.pixels()[0], 3.0f);
    // Two projections, where the geometry has one angle.
    Image3 wrongProjections(std::vector<std::uint64_t>{5, 3, 2});
    Image3 volume(std::vector<std::uint64_t>{1, 1, 1});
    EXPECT_THROW(projector.back(wrongProjections, volume), ConeException);
    EXPECT_EQ(volume.dims()[0], 1u);
    // An output written in the pixels the call reads: refused. A copy of an image shares its
    // pixels; one of another size is given pixels of its own, which is sound.
    const ConeGeometry cube = ConeGeometry::parallel({4, 4, 4, 1.0, 0.0, 0.0, 0.0}, {4, 4, 1.0, 1.0, 0.0, 0.0},
                                                     {0.0f, 90.0f, 45.0f, 10.0f});
    Image3 shared(std::vector<std::uint64_t>{4, 4, 4});
    shared.fill(1.0f);
    Image3 alias = shared;
    EXPECT_THROW(ConeProjector(cube).forward(shared, alias), ConeException);
    // The same object as input and output, refused in the back direction as well.
    EXPECT_THROW(ConeProjector(cube).back(shared, shared), ConeException);
    Image3 resized = wrongVolume;
    Image3 ones(std::vector<std::uint64_t>{5, 3, 1});
    ones.fill(1.0f);
    ConeProjector(g).back(ones, resized);
    // The image came in as 4 x 2 x 4 sharing its pixels with wrongVolume and leaves with the
    // geometry's 4 x 4 x 2.
    EXPECT_EQ(resized.dims()[1], 4u);
    // The refused calls must not have written into the pixels they were asked to read.
    EXPECT_EQ(shared.pixels()[0], 1.0f);
}

} // namespace
} // namespace vantrics
