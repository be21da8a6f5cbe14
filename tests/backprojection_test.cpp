// The two working back projectors: each the exact transpose of the forward projector of its
// kind, entry for entry, with the checks, sizes and scale of its interface.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iostream>
#include <limits>
#include <list>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/core/timage.h"
#include "projection/detail/backprojection.h"
#include "projection/detail/raywalk.h"
#include "projection/linearbackprojector.h"
#include "projection/linearforwardprojector.h"
#include "projection/nnbackprojector.h"
#include "projection/nnforwardprojector.h"
#include "projection/vantricexception.h"
#include "scheduledback.h"
#include "testsupport.h"

namespace {

using Image = vesk::base::TImage<float, 2>;
using Volume = vesk::base::TImage<float, 3>;
using vantrics::test::bitsOf;
using vantrics::test::sameBits;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// A back projector with the forward projector it is the transpose of.
struct NearestPair {
    using Forward = NNForwardProjector;
    using Back = vantrics::test::ScheduledNearestBack;
    static constexpr const char* name = "NNBackProjector";
};
struct LinearPair {
    using Forward = LinearForwardProjector;
    using Back = vantrics::test::ScheduledLinearBack;
    static constexpr const char* name = "LinearBackProjector";
};

template <class Pair>
class BackProjection : public ::testing::Test {
protected:
    typename Pair::Forward forward;
    typename Pair::Back back;
};

using Pairs = ::testing::Types<NearestPair, LinearPair>;
TYPED_TEST_SUITE(BackProjection, Pairs);

// Values of both signs, more of them positive, so that the dot products below stay well away
// from zero and their relative difference measures the rounding, not a cancellation.
std::vector<float> randomValues(std::size_t count, std::mt19937& random)
{
    std::uniform_real_distribution<float> value(-0.5f, 1.0f);
    std::vector<float> values(count);
    for (float& v : values) {
        v = value(random);
    }
    return values;
}

Image imageOf(std::uint64_t columns, std::uint64_t rows, const std::vector<float>& values)
{
    Image image({columns, rows});
    if (!values.empty()) {
        std::memcpy(image.pixels(), values.data(), values.size() * sizeof(float));
    }
    return image;
}

vantrics::detail::AngleGeometry geometryAt(float degrees)
{
    return vantrics::detail::angleGeometry(degrees, -8.0f);
}

// The first float in (low, high] at which `holds` turns true, by bisection over the bits of
// positive floats.
template <class Predicate>
float firstWhere(float low, float high, Predicate holds)
{
    std::uint32_t lowBits = bitsOf(low);
    std::uint32_t highBits = bitsOf(high);
    while (highBits - lowBits > 1) {
        const std::uint32_t middle = lowBits + (highBits - lowBits) / 2;
        float x = 0.0f;
        std::memcpy(&x, &middle, sizeof x);
        (holds(x) ? highBits : lowBits) = middle;
    }
    float x = 0.0f;
    std::memcpy(&x, &highBits, sizeof x);
    return x;
}

void addNeighbours(std::list<float>& angles, float centre, int count)
{
    float below = centre;
    float above = centre;
    angles.push_back(centre);
    for (int i = 0; i < count; ++i) {
        below = std::nextafter(below, -kInf);
        above = std::nextafter(above, kInf);
        angles.push_back(below);
        angles.push_back(above);
    }
}

// Where the traversal turns: the axes, the diagonals, the float angles on either side of the
// switch between row and column stepping, and on either side of the slopes +-1e-6 where the
// step range stops covering the whole slice.
std::list<float> turningAngles()
{
    std::list<float> angles{0.0f, 45.0f, 90.0f, 135.0f, 180.0f, -90.0f, 30.0f, 200.0f, -17.0f};
    for (const float diagonal : {45.0f, 135.0f}) {
        const float flip = firstWhere(diagonal - 0.01f, diagonal + 0.01f, [diagonal](float x) {
            const bool columns = geometryAt(x).columnStepping;
            return diagonal == 45.0f ? columns : !columns;
        });
        addNeighbours(angles, flip, 2);
    }
    const auto steep = [](float x) { return std::fabs(static_cast<double>(geometryAt(x).slope)) > 1e-6; };
    addNeighbours(angles, firstWhere(1e-6f, 1e-3f, steep), 1);
    addNeighbours(angles, -firstWhere(1e-6f, 1e-3f, steep), 1);
    addNeighbours(angles, firstWhere(90.0f, 90.01f, steep), 1);
    addNeighbours(angles, firstWhere(180.0f, 180.01f, steep), 1);
    return angles;
}

TYPED_TEST(BackProjection, CarriesItsNameWithAnEmptyMask)
{
    EXPECT_EQ(this->back.name(), TypeParam::name);
    EXPECT_TRUE(this->back.mask().empty());
    // Deleting through the library's base frees the whole projector.
    BackProjectorBase* base = new typename TypeParam::Back();
    delete base;
}

// The matrix of the forward projector, column by column (projections of unit images), against
// the matrix of the back projector, row by row (back projections of unit sinograms, scale 1):
// the second is the transpose of the first, bit for bit.
TYPED_TEST(BackProjection, IsTheExactTransposeOfTheForwardProjector)
{
    const std::list<float> turning = turningAngles();
    for (std::uint64_t width = 1; width <= 24; ++width) {
        std::list<float> angles = turning;
        const std::uint64_t pixels = width * width;
        const std::uint64_t bins = width * angles.size();
        std::vector<float> forwardMatrix(bins * pixels); // entry (bin row, pixel)
        Image unit({width, width});
        Image sinogram;
        for (std::uint64_t p = 0; p < pixels; ++p) {
            unit.fill(0.0f);
            unit.pixels()[p] = 1.0f;
            ASSERT_EQ(this->forward.project(unit, angles, sinogram), 0);
            for (std::uint64_t r = 0; r < bins; ++r) {
                forwardMatrix[r * pixels + p] = sinogram.pixels()[r];
            }
        }
        Image unitSinogram({width, angles.size()});
        Image slice;
        std::size_t read = 0;
        for (std::uint64_t r = 0; r < bins; ++r) {
            unitSinogram.fill(0.0f);
            unitSinogram.pixels()[r] = 1.0f;
            ASSERT_EQ(this->back.backproject(unitSinogram, 1.0f, angles, slice), 0);
            ASSERT_EQ(slice.dims()[0], width);
            ASSERT_EQ(slice.dims()[1], width);
            for (std::uint64_t p = 0; p < pixels; ++p) {
                const float expected = forwardMatrix[r * pixels + p];
                read += expected != 0.0f ? 1 : 0;
                ASSERT_EQ(bitsOf(slice.pixels()[p]), bitsOf(expected))
                    << "width " << width << ", angle " << *std::next(angles.begin(), static_cast<long>(r / width))
                    << ", bin " << r % width << ", pixel " << p << ": back " << slice.pixels()[p] << ", forward "
                    << expected;
            }
        }
        // Wide enough slices are read somewhere by every bin row; the comparison is not of zeros.
        if (width >= 4) {
            EXPECT_GT(read, bins);
        }
    }
}

// What the transpose gives, worked out by hand at angle 0, where bin b runs down column b with
// step length 1: the nearest-neighbour back projection puts y[b] into every pixel of column b;
// the linear one too, except in the last column, which no sample reads with a nonzero weight.
TYPED_TEST(BackProjection, SpreadsEachBinDownItsColumnAtAngleZero)
{
    std::list<float> angles{0.0f};
    Image sinogram = imageOf(4, 1, {1.5f, -2.0f, 4.0f, 8.0f});
    Image slice;
    ASSERT_EQ(this->back.backproject(sinogram, 1.0f, angles, slice), 0);
    const bool linear = std::is_same_v<TypeParam, LinearPair>;
    for (std::uint64_t r = 0; r < 4; ++r) {
        EXPECT_EQ(vantrics::test::row(slice, r), (std::vector<float>{1.5f, -2.0f, 4.0f, linear ? 0.0f : 8.0f}))
            << "row " << r;
    }
}

// <A x, y> against <x, A^T y> on random images and sinograms of both signs, both accumulated in
// double from the float results.
TYPED_TEST(BackProjection, PassesTheDotTest)
{
    std::mt19937 random(31);
    struct Size {
        std::uint64_t width;
        std::uint64_t angles;
    };
    for (const Size size : {Size{7, 5}, Size{64, 45}, Size{257, 180}, Size{512, 360}}) {
        std::list<float> angles;
        for (std::uint64_t i = 0; i < size.angles; ++i) {
            angles.push_back(static_cast<float>(i) * 180.0f / static_cast<float>(size.angles));
        }
        Image x = imageOf(size.width, size.width, randomValues(size.width * size.width, random));
        Image y = imageOf(size.width, size.angles, randomValues(size.width * size.angles, random));
        Image ax;
        Image aty;
        ASSERT_EQ(this->forward.project(x, angles, ax), 0);
        ASSERT_EQ(this->back.backproject(y, 1.0f, angles, aty), 0);
        double forwardDot = 0.0;
        for (std::uint64_t i = 0; i < ax.elementCount(); ++i) {
            forwardDot += static_cast<double>(ax.pixels()[i]) * static_cast<double>(y.pixels()[i]);
        }
        double backDot = 0.0;
        for (std::uint64_t i = 0; i < aty.elementCount(); ++i) {
            backDot += static_cast<double>(x.pixels()[i]) * static_cast<double>(aty.pixels()[i]);
        }
        const double relative = std::fabs(forwardDot - backDot) / std::fabs(forwardDot);
        std::cout << TypeParam::name << " dot test " << size.width << " x " << size.angles << ": <Ax,y> "
                  << forwardDot << ", <x,A^T y> " << backDot << ", relative difference " << relative << "\n";
        EXPECT_LT(relative, 1e-5) << size.width << " x " << size.angles;
    }
}

// A stack of sinograms gives, slice by slice, the bits of the two-dimensional call; the band of
// rows gives the bits of the rows of the whole slice and leaves the other rows alone.
TYPED_TEST(BackProjection, StacksAndRowBandsGiveTheBitsOfWholeSlices)
{
    std::mt19937 random(8);
    std::list<float> angles{0.0f, 10.0f, 44.0f, 46.0f, 90.0f, 120.0f, 135.0f, 181.0f, -60.0f};
    const float scale = 0.37f;
    for (const std::uint64_t width : {1u, 2u, 9u, 40u, 67u}) {
        const std::uint64_t count = 3;
        const std::uint64_t planePixels = width * angles.size();
        Volume sinograms({width, angles.size(), count});
        const std::vector<float> values = randomValues(planePixels * count, random);
        std::memcpy(sinograms.pixels(), values.data(), values.size() * sizeof(float));
        Volume slices({5, 5, 5});
        ASSERT_EQ(this->back.backproject(sinograms, scale, angles, slices), 0);
        ASSERT_EQ(slices.dims()[0], width);
        ASSERT_EQ(slices.dims()[1], width);
        ASSERT_EQ(slices.dims()[2], count);
        for (std::uint64_t s = 0; s < count; ++s) {
            Image sinogram({width, angles.size()});
            std::memcpy(sinogram.pixels(), values.data() + s * planePixels, planePixels * sizeof(float));
            Image slice;
            ASSERT_EQ(this->back.backproject(sinogram, scale, angles, slice), 0);
            for (std::uint64_t p = 0; p < width * width; ++p) {
                ASSERT_EQ(bitsOf(slices.pixels()[s * width * width + p]), bitsOf(slice.pixels()[p]))
                    << "width " << width << ", plane " << s << ", pixel " << p;
            }
            if (s > 0) {
                continue;
            }
            // Bands of every height, from every row.
            for (std::uint64_t begin = 0; begin <= width; begin += width > 9 ? 7 : 1) {
                for (std::uint64_t end = begin; end <= width; end += width > 9 ? 5 : 1) {
                    Image band({width, width});
                    band.fill(-7.0f);
                    ASSERT_EQ(this->back.backprojectRows(sinogram, scale, angles, band, begin, end), 0);
                    for (std::uint64_t p = 0; p < width * width; ++p) {
                        const bool inside = p / width >= begin && p / width < end;
                        ASSERT_EQ(bitsOf(band.pixels()[p]), bitsOf(inside ? slice.pixels()[p] : -7.0f))
                            << "width " << width << ", rows [" << begin << ", " << end << "), pixel " << p;
                    }
                }
            }
            // The two passes, each over its own uneven cut of the slice (cuts inside and across
            // the vector paths' blocks of columns), give the whole slice; each pass leaves every
            // pixel outside its band as it was.
            const std::vector<std::vector<std::uint64_t>> cuts = {
                {0, width},
                {0, width / 2, width},
                {0, 1, width / 3, width / 3 + 1, width - 1, width},
                {0, width / 7, std::min(2 * width / 7 + 3, width), width}};
            for (auto rowCut : cuts) {
                // Small widths fold some cuts onto each other.
                std::sort(rowCut.begin(), rowCut.end());
                rowCut.erase(std::unique(rowCut.begin(), rowCut.end()), rowCut.end());
                for (auto columnCut : cuts) {
                    std::sort(columnCut.begin(), columnCut.end());
                    columnCut.erase(std::unique(columnCut.begin(), columnCut.end()), columnCut.end());
                    // The column pass walks its columns in strips, or as the rows of a transposed
                    // copy that all its bands share (holding garbage before the first).
                    for (const bool transposing : {false, true}) {
                        Image passes({width, width});
                        passes.fill(-7.0f);
                        Image transposed({width, width});
                        transposed.fill(std::numeric_limits<float>::quiet_NaN());
                        for (std::size_t b = 0; b + 1 < rowCut.size(); ++b) {
                            ASSERT_EQ(
                                this->back.backprojectRowPass(sinogram, angles, passes, rowCut[b], rowCut[b + 1]),
                                0);
                        }
                        for (std::size_t b = 0; b + 1 < columnCut.size(); ++b) {
                            const Image before = passes;
                            ASSERT_EQ(transposing
                                          ? this->back.backprojectColumnPass(sinogram, scale, angles, passes,
                                                                             columnCut[b], columnCut[b + 1],
                                                                             transposed)
                                          : this->back.backprojectColumnPass(sinogram, scale, angles, passes,
                                                                             columnCut[b], columnCut[b + 1]),
                                      0);
                            for (std::uint64_t p = 0; p < width * width; ++p) {
                                const bool inside = p % width >= columnCut[b] && p % width < columnCut[b + 1];
                                if (!inside) {
                                    ASSERT_EQ(bitsOf(passes.pixels()[p]), bitsOf(before.pixels()[p]))
                                        << "width " << width << ", columns [" << columnCut[b] << ", "
                                        << columnCut[b + 1] << "), pixel " << p << ", transposing " << transposing;
                                }
                            }
                        }
                        for (std::uint64_t p = 0; p < width * width; ++p) {
                            ASSERT_EQ(bitsOf(passes.pixels()[p]), bitsOf(slice.pixels()[p]))
                                << "width " << width << ", cut into " << rowCut.size() - 1 << " bands of rows and "
                                << columnCut.size() - 1 << " of columns, pixel " << p << ", transposing "
                                << transposing;
                        }
                    }
                }
            }
        }
    }
}

// What a parallel layer does: threads writing disjoint bands of one slice at once.
TYPED_TEST(BackProjection, BandsWrittenByThreadsAtOnceGiveTheWholeSlice)
{
    std::mt19937 random(21);
    std::list<float> angles;
    for (int i = 0; i < 60; ++i) {
        angles.push_back(static_cast<float>(i) * 3.0f + 0.25f);
    }
    const std::uint64_t width = 190;
    Image sinogram = imageOf(width, angles.size(), randomValues(width * angles.size(), random));
    Image whole;
    ASSERT_EQ(this->back.backproject(sinogram, 0.5f, angles, whole), 0);
    Image slice({width, width});
    slice.fill(-1.0f);
    const std::uint64_t bands = 7;
    std::vector<std::thread> threads;
    std::vector<int> results(bands, -1);
    for (std::uint64_t band = 0; band < bands; ++band) {
        threads.emplace_back([&, band] {
            results[band] = this->back.backprojectRows(sinogram, 0.5f, angles, slice, band * width / bands,
                                                       (band + 1) * width / bands);
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(results, std::vector<int>(bands, 0));
    for (std::uint64_t p = 0; p < width * width; ++p) {
        ASSERT_EQ(bitsOf(slice.pixels()[p]), bitsOf(whole.pixels()[p])) << "pixel " << p;
    }
    // The two passes, each by threads on neighbouring bands at once (boundaries inside the
    // vector paths' blocks of columns): a band that read or wrote back its neighbour's pixels
    // would lose some of the neighbour's additions.
    for (int round = 0; round < 4; ++round) {
        Image passes({width, width});
        passes.fill(-1.0f);
        for (const bool columns : {false, true}) {
            threads.clear();
            for (std::uint64_t band = 0; band < bands; ++band) {
                threads.emplace_back([&, band, columns] {
                    const std::uint64_t begin = band * width / bands;
                    const std::uint64_t end = (band + 1) * width / bands;
                    results[band] =
                        columns ? this->back.backprojectColumnPass(sinogram, 0.5f, angles, passes, begin, end)
                                : this->back.backprojectRowPass(sinogram, angles, passes, begin, end);
                });
            }
            for (std::thread& thread : threads) {
                thread.join();
            }
            EXPECT_EQ(results, std::vector<int>(bands, 0));
        }
        for (std::uint64_t p = 0; p < width * width; ++p) {
            ASSERT_EQ(bitsOf(passes.pixels()[p]), bitsOf(whole.pixels()[p]))
                << "round " << round << ", pixel " << p;
        }
    }
}

// The stages of both passes, in turn on one thread or all at once on threads of their own, give
// the whole slice, for stage counts from one to more than there are angles, over angle sets
// with angles of both axes, of one only, NaN angles and none; widths of one chunk of rows and of
// several (chunks of 16 rows at 1024, 54 at 300).
TYPED_TEST(BackProjection, StagesOfBothPassesGiveTheWholeSlice)
{
    std::mt19937 random(31);
    std::list<float> mixedAngles;
    for (int i = 0; i < 23; ++i) {
        mixedAngles.push_back(static_cast<float>(i) * 8.0f - 7.5f);
    }
    const std::list<float>& mixed = mixedAngles;
    const std::list<float> rowsOnly{0.0f, 10.0f, 170.0f, 44.0f};
    const std::list<float> columnsOnly{90.0f, 60.0f, 100.0f};
    const std::list<float> withNan{std::numeric_limits<float>::quiet_NaN(), 30.0f, 95.0f, kInf};
    const std::list<float> none;
    const float scale = 0.625f;
    for (const std::uint64_t width : {1u, 7u, 300u}) {
        for (const std::list<float>* set :
             std::vector<const std::list<float>*>{&mixed, &rowsOnly, &columnsOnly, &withNan, &none}) {
            std::list<float> angles = *set;
            Image sinogram = imageOf(width, angles.size(), randomValues(width * angles.size(), random));
            Image whole;
            ASSERT_EQ(this->back.backproject(sinogram, scale, angles, whole), 0);
            for (const std::uint64_t stages : {1u, 2u, 5u, 30u}) {
                for (const bool threaded : {false, true}) {
                    Image slice({width, width});
                    slice.fill(-3.0f);
                    Image transposed({width, width});
                    transposed.fill(std::numeric_limits<float>::quiet_NaN());
                    std::vector<RowProgress> progress(2 * stages);
                    std::vector<int> results(2 * stages, -1);
                    const auto run = [&](std::uint64_t piece) {
                        const RowProgress* previous =
                            piece == 0 || piece == stages ? nullptr : &progress[piece - 1];
                        if (piece < stages) {
                            results[piece] = this->back.backprojectRowStage(sinogram, angles, piece, stages, slice,
                                                                            previous, progress[piece]);
                            return;
                        }
                        progress[stages - 1].waitFor(width);
                        results[piece] =
                            this->back.backprojectColumnStage(sinogram, scale, angles, piece - stages, stages,
                                                              slice, transposed, previous, progress[piece]);
                    };
                    if (threaded) {
                        // Started last stage first, so that stages wait for stages not yet begun.
                        std::vector<std::thread> threads;
                        for (std::uint64_t piece = 2 * stages; piece-- > 0;) {
                            threads.emplace_back(run, piece);
                        }
                        for (std::thread& thread : threads) {
                            thread.join();
                        }
                    } else {
                        for (std::uint64_t piece = 0; piece < 2 * stages; ++piece) {
                            run(piece);
                        }
                    }
                    ASSERT_EQ(results, std::vector<int>(2 * stages, 0));
                    for (std::uint64_t p = 0; p < width * width; ++p) {
                        ASSERT_EQ(bitsOf(slice.pixels()[p]), bitsOf(whole.pixels()[p]))
                            << "width " << width << ", " << angles.size() << " angles, " << stages << " stages"
                            << (threaded ? " on threads" : "") << ", pixel " << p;
                    }
                    for (const RowProgress& stage : progress) {
                        ASSERT_EQ(stage.rows(), width);
                    }
                }
            }
        }
    }
}

// The stages of a pass take consecutive runs of its angles that cover them all once, whatever the
// copies of the column pass's first and last stage are worth; and those two stages take fewer
// angles than the others when there are angles enough.
TEST(StageBounds, CutEveryPassIntoConsecutiveRuns)
{
    struct Case {
        std::size_t count;
        std::uint64_t stages;
        std::size_t before;
        std::size_t after;
    };
    const std::size_t huge = std::size_t{1} << 62;
    for (const Case& c : std::vector<Case>{{0, 1, 0, 0},
                                           {0, 5, 3, 8},
                                           {1, 30, 3, 8},
                                           {5, 2, 3, 8},
                                           {11, 5, 3, 8},
                                           {360, 1, 3, 8},
                                           {360, 30, 0, 0},
                                           {360, 30, 3, 8},
                                           {361, 7, 3, 8},
                                           {huge, 1000, 3, 8},
                                           {huge, std::uint64_t{1} << 63, 3, 8}}) {
        ASSERT_EQ(vantrics::detail::stageBound(c.count, 0, c.stages, c.before, c.after), 0u)
            << c.count << " angles in " << c.stages << " stages";
        for (const std::uint64_t stage :
             {std::uint64_t{0}, std::uint64_t{1}, c.stages / 2, c.stages - 2, c.stages - 1}) {
            if (stage >= c.stages) {
                continue;
            }
            const std::size_t first = vantrics::detail::stageBound(c.count, stage, c.stages, c.before, c.after);
            const std::size_t end = vantrics::detail::stageBound(c.count, stage + 1, c.stages, c.before, c.after);
            ASSERT_LE(first, end) << c.count << " angles, stage " << stage << " of " << c.stages;
            ASSERT_LE(end, c.count);
        }
        ASSERT_EQ(vantrics::detail::stageBound(c.count, c.stages, c.stages, c.before, c.after), c.count);
        if (c.stages <= 1000) {
            std::size_t covered = 0;
            for (std::uint64_t stage = 0; stage < c.stages; ++stage) {
                const std::size_t first =
                    vantrics::detail::stageBound(c.count, stage, c.stages, c.before, c.after);
                ASSERT_EQ(first, covered) << "stage " << stage << " does not begin where the one before ends";
                covered = vantrics::detail::stageBound(c.count, stage + 1, c.stages, c.before, c.after);
            }
            ASSERT_EQ(covered, c.count);
        }
    }
    const auto size = [](std::uint64_t stage, std::size_t before, std::size_t after) {
        return vantrics::detail::stageBound(360, stage + 1, 30, before, after) -
               vantrics::detail::stageBound(360, stage, 30, before, after);
    };
    for (std::uint64_t stage = 0; stage < 30; ++stage) {
        EXPECT_EQ(size(stage, 0, 0), 12u) << "even stages, stage " << stage;
    }
    EXPECT_LT(size(0, 3, 8), size(15, 3, 8));
    EXPECT_LT(size(29, 3, 8), size(15, 3, 8));
    EXPECT_LT(size(29, 3, 8), size(0, 3, 8));
}

// The result is scale times the back projection at scale 1, pixel for pixel and bit for bit.
TYPED_TEST(BackProjection, ScalesTheWholeResult)
{
    std::mt19937 random(12);
    std::list<float> angles{3.0f, 50.0f, 95.0f, 170.0f};
    Image sinogram = imageOf(33, 4, randomValues(33 * 4, random));
    Image unscaled;
    ASSERT_EQ(this->back.backproject(sinogram, 1.0f, angles, unscaled), 0);
    double total = 0.0;
    for (std::uint64_t p = 0; p < unscaled.elementCount(); ++p) {
        total += std::fabs(static_cast<double>(unscaled.pixels()[p]));
    }
    ASSERT_GT(total, 1.0);
    for (const float scale : {0.5f, -2.0f, 0.0123f, 0.0f, 3.0e38f}) {
        Image slice;
        ASSERT_EQ(this->back.backproject(sinogram, scale, angles, slice), 0);
        for (std::uint64_t p = 0; p < slice.elementCount(); ++p) {
            ASSERT_EQ(bitsOf(slice.pixels()[p]), bitsOf(scale * unscaled.pixels()[p])) << "scale " << scale;
        }
    }
}

// The forward projection of a NaN or infinite angle is a row of NaN, made of a NaN step length
// and rays that read no pixel; the back projection follows the rays, so such an angle adds
// nothing, and the other angles' contributions keep their bits.
TYPED_TEST(BackProjection, NanAndInfiniteAnglesAddNothing)
{
    std::mt19937 random(4);
    const std::uint64_t width = 12;
    std::list<float> finite{20.0f, 100.0f};
    Image sinogram = imageOf(width, 2, randomValues(width * 2, random));
    Image expected;
    ASSERT_EQ(this->back.backproject(sinogram, 1.0f, finite, expected), 0);

    std::list<float> withOdd{20.0f, kNaN, 100.0f, kInf, -kInf};
    Image longer({width, withOdd.size()});
    std::vector<float> rows = vantrics::test::allPixels(sinogram);
    std::vector<float> values(width * withOdd.size(), 1.0f);
    std::copy(rows.begin(), rows.begin() + static_cast<long>(width), values.begin());
    std::copy(rows.begin() + static_cast<long>(width), rows.end(), values.begin() + static_cast<long>(2 * width));
    std::memcpy(longer.pixels(), values.data(), values.size() * sizeof(float));
    Image slice;
    ASSERT_EQ(this->back.backproject(longer, 1.0f, withOdd, slice), 0);
    for (std::uint64_t p = 0; p < width * width; ++p) {
        ASSERT_EQ(bitsOf(slice.pixels()[p]), bitsOf(expected.pixels()[p])) << "pixel " << p;
    }
}

// Width 0 and an empty angle list give slices of zeros of the sinogram's width.
TYPED_TEST(BackProjection, EmptyInputsGiveZerosOfTheRightSize)
{
    std::list<float> none;
    Image empty({6, 0});
    Image slice = imageOf(2, 2, {1.0f, 2.0f, 3.0f, 4.0f});
    ASSERT_EQ(this->back.backproject(empty, 2.0f, none, slice), 0);
    EXPECT_EQ(slice.dims()[0], 6u);
    EXPECT_EQ(slice.dims()[1], 6u);
    EXPECT_EQ(vantrics::test::allPixels(slice), std::vector<float>(36, 0.0f));

    std::list<float> angles{0.0f, 45.0f};
    Image narrow({0, 2});
    ASSERT_EQ(this->back.backproject(narrow, 1.0f, angles, slice), 0);
    EXPECT_EQ(slice.dims()[0], 0u);
    EXPECT_EQ(slice.dims()[1], 0u);

    Volume none3({6, 0, 2});
    Volume slices;
    ASSERT_EQ(this->back.backproject(none3, 1.0f, none, slices), 0);
    EXPECT_EQ(slices.dims()[0], 6u);
    EXPECT_EQ(slices.dims()[1], 6u);
    EXPECT_EQ(slices.dims()[2], 2u);
    for (std::uint64_t p = 0; p < slices.elementCount(); ++p) {
        ASSERT_EQ(bitsOf(slices.pixels()[p]), bitsOf(0.0f));
    }
}

// Expects `call` to throw a located VantricException with `message` from the projection folder.
template <class Call>
void expectLocatedRefusal(Call call, const std::string& message)
{
    try {
        call();
        ADD_FAILURE() << "no exception; expected: " << message;
    } catch (const VantricException& error) {
        EXPECT_EQ(error.message(), message);
        EXPECT_TRUE(error.hasLocation());
        EXPECT_EQ(error.file().rfind("projection/", 0), 0u) << error.file();
        EXPECT_GT(error.line(), 0u);
    }
}

// Refused input leaves the slice as it was: size, buffer and pixels.
TYPED_TEST(BackProjection, RefusesBadInputBeforeChangingAnything)
{
    auto& back = this->back;
    std::list<float> two{0.0f, 90.0f};
    std::list<float> none;
    const std::uint64_t huge = std::uint64_t{1} << 31;
    struct Case {
        const char* name;
        Image sinogram;
        std::list<float>* angles;
        const char* message;
    };
    const std::string rows = "Sinogram has a different number of rows than there are angles";
    Case cases[] = {
        {"one row too many", Image({5, 3}), &two, "Sinogram has a different number of rows than there are angles"},
        {"one row too few", Image({5, 1}), &two, "Sinogram has a different number of rows than there are angles"},
        {"rows without angles", Image({5, 2}), &none,
         "Sinogram has a different number of rows than there are angles"},
        {"wider than the walk counts", Image({huge, 0}), &none, "Sinogram has too many columns for a slice"},
        {"a slice too large to address", Image({huge - 1, 0}), &none, "Slices of this width do not fit in memory"},
    };
    for (Case& c : cases) {
        c.sinogram.fill(1.0f);
        Image slice = imageOf(3, 1, {1.0f, 2.0f, 3.0f});
        const float* pixels = slice.pixels();
        expectLocatedRefusal([&] { back.backproject(c.sinogram, 1.0f, *c.angles, slice); }, c.message);
        EXPECT_EQ(slice.dims()[0], 3u) << c.name;
        EXPECT_EQ(slice.dims()[1], 1u) << c.name;
        EXPECT_EQ(slice.pixels(), pixels) << c.name;
        EXPECT_EQ(vantrics::test::allPixels(slice), (std::vector<float>{1.0f, 2.0f, 3.0f})) << c.name;
    }

    // A slice that shares the sinogram's pixels, as the very image or as a copy of it.
    Image sinogram = imageOf(2, 2, {1.0f, 2.0f, 3.0f, 4.0f});
    Image copy = sinogram;
    for (Image* slice : {&sinogram, &copy}) {
        expectLocatedRefusal([&] { back.backproject(sinogram, 1.0f, two, *slice); },
                             "Output slice shares its pixels with the input sinogram");
        expectLocatedRefusal([&] { back.backprojectRows(sinogram, 1.0f, two, *slice, 0, 1); },
                             "Output slice shares its pixels with the input sinogram");
    }
    EXPECT_EQ(vantrics::test::allPixels(sinogram), (std::vector<float>{1.0f, 2.0f, 3.0f, 4.0f}));
    EXPECT_EQ(sinogram.dims()[0], 2u);

    // Stacks: the same checks, and a stack too large to address.
    Volume sinograms({4, 3, 2});
    Volume slices({1, 1, 1});
    slices.pixels()[0] = 5.0f;
    expectLocatedRefusal([&] { back.backproject(sinograms, 1.0f, two, slices); }, rows);
    Volume shared({3, 2, 1});
    Volume same = shared;
    expectLocatedRefusal([&] { back.backproject(shared, 1.0f, two, same); },
                         "Output slice shares its pixels with the input sinogram");
    Volume tall({std::uint64_t{1} << 20, 0, std::uint64_t{1} << 30});
    expectLocatedRefusal([&] { back.backproject(tall, 1.0f, none, slices); },
                         "Slices of this width do not fit in memory");
    EXPECT_EQ(slices.dims()[0], 1u);
    EXPECT_EQ(slices.pixels()[0], 5.0f);

    // Bands: the slice must already be W x W, and the band inside it.
    Image wide({3, 2});
    wide.fill(1.0f);
    struct Band {
        std::uint64_t columns;
        std::uint64_t rows;
        std::uint64_t begin;
        std::uint64_t end;
        const char* message;
    };
    for (const Band band : {Band{3, 2, 0, 1, "Output slice is not as wide and as high as the sinogram is wide"},
                            Band{2, 3, 0, 1, "Output slice is not as wide and as high as the sinogram is wide"},
                            Band{3, 3, 2, 1, "Rows to back-project do not lie within the slice"},
                            Band{3, 3, 0, 4, "Rows to back-project do not lie within the slice"},
                            Band{3, 3, 4, 4, "Rows to back-project do not lie within the slice"}}) {
        Image slice({band.columns, band.rows});
        slice.fill(9.0f);
        expectLocatedRefusal([&] { back.backprojectRows(wide, 1.0f, two, slice, band.begin, band.end); },
                             band.message);
        EXPECT_EQ(vantrics::test::allPixels(slice), std::vector<float>(band.columns * band.rows, 9.0f));
        expectLocatedRefusal([&] { back.backprojectRowPass(wide, two, slice, band.begin, band.end); },
                             band.message);
        EXPECT_EQ(vantrics::test::allPixels(slice), std::vector<float>(band.columns * band.rows, 9.0f));
        // The column pass says columns where the others say rows.
        const std::string rows = "Rows to back-project";
        const std::string columnMessage = band.message == rows + " do not lie within the slice"
                                              ? "Columns to back-project do not lie within the slice"
                                              : band.message;
        expectLocatedRefusal([&] { back.backprojectColumnPass(wide, 1.0f, two, slice, band.begin, band.end); },
                             columnMessage);
        EXPECT_EQ(vantrics::test::allPixels(slice), std::vector<float>(band.columns * band.rows, 9.0f));
        Image transposed({3, 3});
        expectLocatedRefusal(
            [&] { back.backprojectColumnPass(wide, 1.0f, two, slice, band.begin, band.end, transposed); },
            columnMessage);
        EXPECT_EQ(vantrics::test::allPixels(slice), std::vector<float>(band.columns * band.rows, 9.0f));
    }

    // The column pass through a transposed copy: the copy must be W x W and its own.
    Image slice({3, 3});
    slice.fill(9.0f);
    for (const std::vector<std::uint64_t>& size :
         std::vector<std::vector<std::uint64_t>>{{3, 2}, {2, 3}, {9, 1}}) {
        Image transposed(size);
        transposed.fill(4.0f);
        expectLocatedRefusal([&] { back.backprojectColumnPass(wide, 1.0f, two, slice, 0, 3, transposed); },
                             "Transposed slice is not as wide and as high as the sinogram is wide");
        EXPECT_EQ(vantrics::test::allPixels(transposed), std::vector<float>(size[0] * size[1], 4.0f));
    }
    Image alias = slice;
    expectLocatedRefusal([&] { back.backprojectColumnPass(wide, 1.0f, two, slice, 0, 3, alias); },
                         "Transposed slice shares its pixels with the slice or the sinogram");
    std::list<float> three{0.0f, 60.0f, 120.0f};
    Image square({3, 3});
    Image sinogramAlias = square;
    expectLocatedRefusal([&] { back.backprojectColumnPass(square, 1.0f, three, slice, 0, 3, sinogramAlias); },
                         "Transposed slice shares its pixels with the slice or the sinogram");
    EXPECT_EQ(vantrics::test::allPixels(slice), std::vector<float>(9, 9.0f));

    // Stages: one of the pass's stages, not waiting for themselves, on a W x W slice and copy;
    // a refused stage changes no pixel and passes no row on.
    RowProgress progress;
    RowProgress before;
    Image good({3, 3});
    good.fill(2.0f);
    Image goodCopy({3, 3});
    goodCopy.fill(2.0f);
    const auto unchanged = [&] {
        EXPECT_EQ(vantrics::test::allPixels(good), std::vector<float>(9, 2.0f));
        EXPECT_EQ(vantrics::test::allPixels(goodCopy), std::vector<float>(9, 2.0f));
        EXPECT_EQ(progress.rows(), 0u);
    };
    for (const std::pair<std::uint64_t, std::uint64_t>& stage :
         std::vector<std::pair<std::uint64_t, std::uint64_t>>{{0, 0}, {1, 1}, {3, 2}}) {
        expectLocatedRefusal(
            [&] { back.backprojectRowStage(wide, two, stage.first, stage.second, good, nullptr, progress); },
            "Stage is not one of the stages of its pass");
        expectLocatedRefusal(
            [&] {
                back.backprojectColumnStage(wide, 1.0f, two, stage.first, stage.second, good, goodCopy, nullptr,
                                            progress);
            },
            "Stage is not one of the stages of its pass");
        unchanged();
    }
    expectLocatedRefusal([&] { back.backprojectRowStage(wide, two, 1, 2, good, &progress, progress); },
                         "A stage cannot wait for its own progress");
    expectLocatedRefusal(
        [&] { back.backprojectColumnStage(wide, 1.0f, two, 1, 2, good, goodCopy, &progress, progress); },
        "A stage cannot wait for its own progress");
    unchanged();
    Image narrow({3, 2});
    expectLocatedRefusal([&] { back.backprojectRowStage(wide, two, 0, 1, narrow, &before, progress); },
                         "Output slice is not as wide and as high as the sinogram is wide");
    expectLocatedRefusal([&] { back.backprojectRowStage(wide, three, 0, 1, good, &before, progress); }, rows);
    expectLocatedRefusal(
        [&] { back.backprojectColumnStage(wide, 1.0f, two, 0, 1, good, narrow, &before, progress); },
        "Transposed slice is not as wide and as high as the sinogram is wide");
    Image goodAlias = good;
    expectLocatedRefusal(
        [&] { back.backprojectColumnStage(wide, 1.0f, two, 0, 1, good, goodAlias, &before, progress); },
        "Transposed slice shares its pixels with the slice or the sinogram");
    unchanged();
}

// The passes the layers above run take an angle table made once for a width: one made for
// another width than the sinogram's would walk the wrong geometry, so every pass refuses it
// before it changes a pixel; and only the two models have passes.
TYPED_TEST(BackProjection, PassesRefuseAnAngleTableOfAnotherWidthAndAnUnknownModel)
{
    const vantrics::sibling::BackPasses passes(this->back.model());
    Image sinogram({4, 2});
    sinogram.fill(1.0f);
    Image slice({4, 4});
    slice.fill(7.0f);
    Image transposed({4, 4});
    transposed.fill(3.0f);
    RowProgress progress;
    const std::list<float> two{10.0f, 80.0f};
    const std::string message = "Angle table was made for another width than the sinogram's";
    for (const std::uint64_t width : {std::uint64_t{2}, std::uint64_t{5}, std::uint64_t{8}}) {
        SCOPED_TRACE(width);
        const vantrics::sibling::AngleTable table(two, width);
        expectLocatedRefusal([&] { passes.rows(sinogram, 1.0f, table, slice, 0, 4); }, message);
        expectLocatedRefusal([&] { passes.rowPass(sinogram, table, slice, 0, 4); }, message);
        expectLocatedRefusal([&] { passes.columnPass(sinogram, 1.0f, table, slice, 0, 4); }, message);
        expectLocatedRefusal([&] { passes.columnPass(sinogram, 1.0f, table, slice, 0, 4, transposed); }, message);
        expectLocatedRefusal([&] { passes.rowStage(sinogram, table, 0, 1, slice, nullptr, progress); }, message);
        expectLocatedRefusal(
            [&] { passes.columnStage(sinogram, 1.0f, table, 0, 1, slice, transposed, nullptr, progress); },
            message);
        EXPECT_EQ(vantrics::test::allPixels(slice), std::vector<float>(16, 7.0f));
        EXPECT_EQ(vantrics::test::allPixels(transposed), std::vector<float>(16, 3.0f));
        EXPECT_EQ(progress.rows(), 0u);
    }
    // The table of the sinogram's own width is taken, and writes what backproject writes.
    const vantrics::sibling::AngleTable table(two, 4);
    passes.rows(sinogram, 0.5f, table, slice, 0, 4);
    Image whole;
    std::list<float> angles = two;
    this->back.backproject(sinogram, 0.5f, angles, whole);
    EXPECT_EQ(vantrics::test::firstDifferentBits(slice.pixels(), whole.pixels(), 16), 16u);
    expectLocatedRefusal([] { vantrics::sibling::BackPasses(static_cast<vantrics::ProjectorModel>(7)); },
                         "Unknown projector model");
}

} // namespace
