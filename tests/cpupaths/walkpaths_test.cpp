// Every vector walk against the reference walk, bit for bit. The kernels are linked in
// directly, so each path is run by name rather than through the choice the library makes;
// a path the processor lacks is reported as skipped.

#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iomanip>
#include <limits>
#include <list>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "base/core/timage.h"
#include "projection/detail/projectslice.h"
#include "projection/detail/raywalk.h"
#include "projection/detail/walkkernels.h"
#include "projection/linearforwardprojector.h"
#include "projection/nnforwardprojector.h"
#include "testsupport.h"

namespace {

using vantrics::detail::AngleGeometry;
using vantrics::detail::CpuPath;
using vantrics::detail::GatherIndices;
using vantrics::detail::LinearSampler;
using vantrics::detail::NearestSampler;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

struct Path {
    const char* name;
    CpuPath cpu;
    GatherIndices indices;
    bool batched; // walked among other angles, through the entry point that takes several
};

void PrintTo(const Path& path, std::ostream* out)
{
    *out << path.name;
}

// The portable path ignores the width of its indices (they are always wide enough).
const Path kPaths[] = {
    {"portable", CpuPath::portable, GatherIndices::fitting, false},
    {"portable_batched", CpuPath::portable, GatherIndices::fitting, true},
#if VANTRICS_X86_KERNELS
    {"avx2", CpuPath::avx2, GatherIndices::fitting, false},
    {"avx2_wide_gathers", CpuPath::avx2, GatherIndices::wide, false},
    {"avx2_batched", CpuPath::avx2, GatherIndices::fitting, true},
    {"avx2_batched_wide_gathers", CpuPath::avx2, GatherIndices::wide, true},
    {"avx512", CpuPath::avx512, GatherIndices::fitting, false},
    {"avx512_wide_gathers", CpuPath::avx512, GatherIndices::wide, false},
    {"avx512_batched", CpuPath::avx512, GatherIndices::fitting, true},
    {"avx512_batched_wide_gathers", CpuPath::avx512, GatherIndices::wide, true},
#endif
};

using vantrics::test::bitsOf;
using vantrics::test::sameBits;

// The rows of `count` angles through the path's entry point for several angles.
template <class Sampler>
void walkAnglesOn(const Path& path, const float* slice, std::int32_t width, const AngleGeometry* geometries,
                  std::int32_t count, float* rows)
{
    switch (path.cpu) {
#if VANTRICS_X86_KERNELS
    case CpuPath::avx2:
        vantrics::detail::walkAnglesAvx2(Sampler{}, slice, width, geometries, count, rows, path.indices);
        return;
    case CpuPath::avx512:
        vantrics::detail::walkAnglesAvx512(Sampler{}, slice, width, geometries, count, rows, path.indices);
        return;
#endif
    case CpuPath::portable:
        vantrics::detail::walkAnglesPortable(Sampler{}, slice, width, geometries, count, rows, path.indices);
        return;
    default:
        break;
    }
    ADD_FAILURE() << "no walk of several angles on " << path.name;
}

// A batched path walks the geometry second of three angles: one more of its stepping axis and
// one of the other, so that it shares its chunks of steps, its strips and its store of groups.
// Their rows must match the reference as well.
template <class Sampler>
void walkBatchedOn(const Path& path, const float* slice, std::int32_t width, const AngleGeometry& geometry,
                   float* row)
{
    const float offset = static_cast<float>(-(width / 2));
    const AngleGeometry rowStepping = vantrics::detail::angleGeometry(20.5f, offset);
    const AngleGeometry columnStepping = vantrics::detail::angleGeometry(-70.5f, offset);
    const AngleGeometry geometries[3] = {geometry.columnStepping ? columnStepping : rowStepping, geometry,
                                         geometry.columnStepping ? rowStepping : columnStepping};
    const auto w = static_cast<std::size_t>(width);
    std::vector<float> rows(3 * w + 1, -12345.0f);
    walkAnglesOn<Sampler>(path, slice, width, geometries, 3, rows.data());
    std::vector<float> expected(w);
    for (const int i : {0, 2}) {
        vantrics::detail::walkAngle<Sampler>(slice, width, geometries[i], expected.data());
        for (std::size_t bin = 0; bin < w; ++bin) {
            if (!sameBits(expected[bin], rows[i * w + bin])) {
                ADD_FAILURE() << "the companion angle in place " << i << " of the batch differs at bin " << bin;
                break;
            }
        }
    }
    EXPECT_EQ(bitsOf(rows[3 * w]), bitsOf(-12345.0f)) << "a store past the last row of the batch";
    std::copy(rows.begin() + static_cast<std::ptrdiff_t>(w), rows.begin() + static_cast<std::ptrdiff_t>(2 * w),
              row);
}

template <class Sampler>
void walkOn(const Path& path, const float* slice, std::int32_t width, const AngleGeometry& geometry, float* row)
{
    if (path.batched) {
        walkBatchedOn<Sampler>(path, slice, width, geometry, row);
        return;
    }
    switch (path.cpu) {
#if VANTRICS_X86_KERNELS
    case CpuPath::avx2:
        vantrics::detail::walkAngleAvx2(Sampler{}, slice, width, geometry, row, path.indices);
        return;
    case CpuPath::avx512:
        vantrics::detail::walkAngleAvx512(Sampler{}, slice, width, geometry, row, path.indices);
        return;
#endif
    case CpuPath::portable:
        vantrics::detail::walkAnglePortable(Sampler{}, slice, width, geometry, row, path.indices);
        return;
    default:
        break;
    }
    vantrics::detail::walkAngle<Sampler>(slice, width, geometry, row);
}

std::string describe(float x)
{
    std::ostringstream text;
    text << std::setprecision(9) << x << " (0x" << std::hex << std::setw(8) << std::setfill('0') << bitsOf(x)
         << ")";
    return text.str();
}

std::string describe(const AngleGeometry& g)
{
    std::ostringstream text;
    text << std::setprecision(9) << (g.columnStepping ? "column" : "row") << " stepping, q " << g.q << ", divisor "
         << g.divisor << ", slope " << g.slope << ", step length " << g.stepLength;
    return text.str();
}

// Empty when the path writes the reference row; otherwise the first bin that differs.
template <class Sampler>
std::string mismatch(const Path& path, const float* slice, std::int32_t width, const AngleGeometry& geometry)
{
    // A guard entry after the row catches a store beyond the last bin.
    const float guard = -12345.0f;
    std::vector<float> expected(static_cast<std::size_t>(width) + 1, guard);
    std::vector<float> actual(static_cast<std::size_t>(width) + 1, guard);
    vantrics::detail::walkAngle<Sampler>(slice, width, geometry, expected.data());
    walkOn<Sampler>(path, slice, width, geometry, actual.data());
    for (std::size_t bin = 0; bin < expected.size(); ++bin) {
        if (!sameBits(expected[bin], actual[bin])) {
            std::ostringstream text;
            text << (std::is_same_v<Sampler, NearestSampler> ? "nearest" : "linear") << ", width " << width << ", "
                 << describe(geometry) << ": bin " << bin << " is " << describe(actual[bin]) << ", reference "
                 << describe(expected[bin]);
            return text.str();
        }
    }
    return {};
}

// Both samplers; returns the first difference found.
std::string mismatchEither(const Path& path, const float* slice, std::int32_t width, const AngleGeometry& geometry)
{
    std::string difference = mismatch<NearestSampler>(path, slice, width, geometry);
    if (difference.empty()) {
        difference = mismatch<LinearSampler>(path, slice, width, geometry);
    }
    return difference;
}

AngleGeometry geometryAt(float degrees, std::int32_t width)
{
    return vantrics::detail::angleGeometry(degrees, static_cast<float>(-(width / 2)));
}

std::vector<float> randomSlice(std::int32_t width, std::mt19937& random)
{
    std::uniform_real_distribution<float> value(-1.0f, 1.0f);
    std::vector<float> slice(static_cast<std::size_t>(width) * static_cast<std::size_t>(width));
    for (float& pixel : slice) {
        pixel = value(random);
    }
    return slice;
}

// The first float above `low` (both positive, `low` on the false side) at which `holds` turns
// true, by bisection over the bit patterns, which order positive floats.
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

void addNeighbours(std::vector<float>& angles, float centre, int count)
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

// The angles at which the traversal changes its mind, with their float neighbours and their
// negatives.
std::vector<float> turningAngles()
{
    std::vector<float> angles = {0.0f,   -0.0f,  45.0f, 90.0f, 135.0f, 180.0f, 225.0f,  270.0f, 315.0f,
                                 360.0f, 1e-30f, 30.0f, 60.0f, 1e4f,   1e30f,  3.4e38f, kNaN,   kInf};
    // Where the stepping axis flips, near each diagonal: float angles whose sine lies on either
    // side of 0.7071067811865476.
    for (const float diagonal : {45.0f, 135.0f, 225.0f, 315.0f}) {
        const float flip = firstWhere(diagonal - 0.01f, diagonal + 0.01f, [diagonal](float x) {
            const bool columns = geometryAt(x, 16).columnStepping;
            // From 45 to 135 and from 225 to 315 the steps run over columns.
            return diagonal == 45.0f || diagonal == 225.0f ? columns : !columns;
        });
        addNeighbours(angles, flip, 3);
    }
    // Where the slope leaves [-1e-6, 1e-6] and the step range stops covering the whole slice,
    // near 0, 90 and 180 degrees.
    const auto steep = [](float x) { return std::fabs(static_cast<double>(geometryAt(x, 16).slope)) > 1e-6; };
    addNeighbours(angles, firstWhere(1e-6f, 1e-3f, steep), 2);
    addNeighbours(angles, firstWhere(90.0f, 90.01f, steep), 2);
    addNeighbours(angles, firstWhere(180.0f, 180.01f, steep), 2);
    const std::size_t positive = angles.size();
    for (std::size_t i = 0; i < positive; ++i) {
        angles.push_back(-angles[i]);
    }
    return angles;
}

class WalkPaths : public ::testing::TestWithParam<Path> {
protected:
    void SetUp() override
    {
        if (!vantrics::detail::cpuPathAvailable(GetParam().cpu)) {
            GTEST_SKIP() << "this processor lacks the " << GetParam().name << " path";
        }
    }
};

TEST_P(WalkPaths, RandomSlicesAndAnglesMatchTheReference)
{
    std::mt19937 random(20240611);
    std::vector<std::int32_t> widths;
    for (std::int32_t width = 1; width <= 40; ++width) {
        widths.push_back(width);
    }
    std::uniform_int_distribution<std::int32_t> wide(41, 300);
    for (int i = 0; i < 24; ++i) {
        widths.push_back(wide(random));
    }
    widths.insert(widths.end(), {255, 256, 257, 299, 300});

    std::uniform_real_distribution<float> angle(-400.0f, 400.0f);
    for (const std::int32_t width : widths) {
        const std::vector<float> slice = randomSlice(width, random);
        for (int i = 0; i < 10; ++i) {
            const float degrees = angle(random);
            const std::string difference =
                mismatchEither(GetParam(), slice.data(), width, geometryAt(degrees, width));
            ASSERT_EQ(difference, "") << "angle " << describe(degrees);
        }
    }
}

TEST_P(WalkPaths, TurningAnglesMatchTheReference)
{
    std::mt19937 random(7);
    const std::vector<float> angles = turningAngles();
    for (const std::int32_t width : {1, 2, 3, 4, 5, 8, 15, 16, 17, 33, 64, 101, 128, 255}) {
        const std::vector<float> slice = randomSlice(width, random);
        for (const float degrees : angles) {
            const std::string difference =
                mismatchEither(GetParam(), slice.data(), width, geometryAt(degrees, width));
            ASSERT_EQ(difference, "") << "angle " << describe(degrees);
        }
    }
}

// Pixel values whose sums overflow, cancel, propagate NaN or keep a zero's sign.
TEST_P(WalkPaths, SpecialPixelValuesMatchTheReference)
{
    struct Fill {
        const char* name;
        float (*pixel)(std::int32_t row, std::int32_t column, std::mt19937& random);
    };
    const Fill fills[] = {
        {"NaN row", [](std::int32_t row, std::int32_t, std::mt19937&) { return row == 3 ? kNaN : 1.0f; }},
        {"infinite column",
         [](std::int32_t, std::int32_t column, std::mt19937&) { return column == 2 ? kInf : 0.5f; }},
        {"infinities of both signs",
         [](std::int32_t row, std::int32_t column, std::mt19937&) {
             return (row + column) % 7 == 0 ? kInf : (row * column) % 5 == 1 ? -kInf : 0.0f;
         }},
        {"huge values", [](std::int32_t row, std::int32_t column,
                           std::mt19937&) { return (row ^ column) & 1 ? 3.0e38f : -2.9e38f; }},
        {"negative zeros", [](std::int32_t, std::int32_t, std::mt19937&) { return -0.0f; }},
        {"subnormals", [](std::int32_t row, std::int32_t, std::mt19937&) { return row % 2 ? 1e-45f : -3e-42f; }},
        {"wide dynamic range",
         [](std::int32_t, std::int32_t, std::mt19937& random) {
             std::uniform_real_distribution<float> exponent(-30.0f, 30.0f);
             std::bernoulli_distribution negative(0.5);
             const float magnitude = std::pow(10.0f, exponent(random));
             return negative(random) ? -magnitude : magnitude;
         }},
    };
    std::mt19937 random(99);
    const std::vector<float> angles = {0.0f, 12.5f, 30.0f, 45.0f, 60.0f, 90.0f, 100.0f, 135.0f, 180.0f, 300.0f};
    for (const Fill& fill : fills) {
        for (const std::int32_t width : {1, 2, 7, 16, 31, 70}) {
            std::vector<float> slice(static_cast<std::size_t>(width) * static_cast<std::size_t>(width));
            for (std::int32_t row = 0; row < width; ++row) {
                for (std::int32_t column = 0; column < width; ++column) {
                    slice[static_cast<std::size_t>(row) * static_cast<std::size_t>(width) +
                          static_cast<std::size_t>(column)] = fill.pixel(row, column, random);
                }
            }
            for (const float degrees : angles) {
                const std::string difference =
                    mismatchEither(GetParam(), slice.data(), width, geometryAt(degrees, width));
                ASSERT_EQ(difference, "") << fill.name << ", angle " << degrees;
            }
        }
    }
}

// Geometries set by hand rather than from an angle. A walk is defined for any geometry, and
// these reach what real angles reach only on slices too wide to test: lanes of one row too far
// apart for a single window, slopes steeper than one pixel per step, and the exact float
// neighbours of the 1e-6 slope threshold.
TEST_P(WalkPaths, HandMadeGeometriesMatchTheReference)
{
    const float threshold = 1e-6f; // the float nearest 1e-6 lies above it in double
    const float thresholdBelow = std::nextafter(threshold, 0.0f);
    struct Case {
        const char* name;
        AngleGeometry geometry;
    };
    const Case cases[] = {
        {"bins twenty columns apart", {false, 0.0f, 0.05f, 0.3f, 1.0f}},
        {"bins five rows apart", {true, -3.0f, -0.2f, -0.4f, 2.0f}},
        {"bins two and a half columns apart, falling", {false, 1.0f, -0.4f, 0.9f, 1.0f}},
        {"slope 2.5 along rows", {false, -4.0f, 0.8f, 2.5f, 1.25f}},
        {"slope -3 down columns", {true, -4.0f, 0.75f, -3.0f, 1.0f}},
        {"slope just above 1e-6", {false, -2.0f, 1.0f, threshold, 1.0f}},
        {"slope just below 1e-6", {false, -2.0f, 1.0f, thresholdBelow, 1.0f}},
        {"slope just below -1e-6", {true, -2.0f, 1.0f, -threshold, 1.0f}},
        {"slope just above -1e-6", {true, -2.0f, 1.0f, -thresholdBelow, 1.0f}},
        {"negative zero slope", {false, 0.0f, -1.0f, -0.0f, 1.0f}},
        {"NaN slope", {false, 0.0f, 1.0f, kNaN, 1.0f}},
        {"infinite slope", {true, 0.0f, 1.0f, kInf, 1.0f}},
        {"zero divisor", {true, 0.0f, 0.0f, 0.5f, 1.0f}},
        {"huge offset", {false, 1e30f, 1.0f, 0.25f, 1.0f}},
        {"infinite step length", {true, 0.0f, 0.9f, 0.1f, kInf}},
    };
    std::mt19937 random(3);
    // 300 and 600 also make bins five rows apart too many for a strip of rows on the stack.
    for (const std::int32_t width : {1, 2, 7, 16, 40, 100, 300, 600}) {
        const std::vector<float> slice = randomSlice(width, random);
        for (const Case& c : cases) {
            const std::string difference = mismatchEither(GetParam(), slice.data(), width, c.geometry);
            ASSERT_EQ(difference, "") << c.name;
        }
    }
}

// Widths on either side of what the vector walks are built from: the window a group reads (16
// and 32 pixels), the chunk of columns transposed at once (8 and 16), the block of groups that
// share a strip (64 and 128 bins) and the rows a strip holds (256). At every angle on a fine
// grid, and at the float neighbours of the diagonals, where column stepping needs its tallest
// band of rows and the lanes of a group lie furthest apart.
TEST_P(WalkPaths, WidthsAroundWindowsChunksAndStripsMatchTheReference)
{
    std::vector<float> angles;
    for (int i = 0; i < 48; ++i) {
        angles.push_back(7.5f * static_cast<float>(i) + 0.3f);
    }
    for (const float diagonal : {45.0f, 135.0f, 225.0f, 315.0f}) {
        addNeighbours(angles, diagonal, 2);
    }
    angles.insert(angles.end(), {89.9f, 90.0f, 90.1f, 0.05f, 179.95f, 1e-3f});
    std::mt19937 random(17);
    for (const std::int32_t width : {15,  16,  17,  31,  32,  33,  47,  48,  49,  63,  64,  65,  127, 128,
                                     129, 143, 144, 145, 255, 256, 257, 271, 272, 273, 383, 384, 385, 520}) {
        const std::vector<float> slice = randomSlice(width, random);
        for (const float degrees : angles) {
            const std::string difference =
                mismatchEither(GetParam(), slice.data(), width, geometryAt(degrees, width));
            ASSERT_EQ(difference, "") << "angle " << describe(degrees);
        }
    }
}

// A slice placed against an unreadable page, once with its first pixel at the start of a page
// and once with its last pixel at the end of one, so a read outside it crashes the test: lanes
// that are masked off must not load, and no window or gather may reach past either end.
class GuardedSlice {
public:
    GuardedSlice(std::int32_t width, bool againstEnd)
    {
        const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
        const std::size_t bytes =
            static_cast<std::size_t>(width) * static_cast<std::size_t>(width) * sizeof(float);
        const std::size_t dataPages = (bytes + page - 1) / page;
        size_ = (dataPages + 2) * page;
        void* mapping = mmap(nullptr, size_, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (mapping == MAP_FAILED) {
            mapping_ = nullptr;
            return;
        }
        mapping_ = static_cast<char*>(mapping);
        mprotect(mapping_ + page, dataPages * page, PROT_READ | PROT_WRITE);
        char* first = againstEnd ? mapping_ + page + dataPages * page - bytes : mapping_ + page;
        pixels_ = reinterpret_cast<float*>(first);
    }
    ~GuardedSlice()
    {
        if (mapping_ != nullptr) {
            munmap(mapping_, size_);
        }
    }
    GuardedSlice(const GuardedSlice&) = delete;
    GuardedSlice& operator=(const GuardedSlice&) = delete;

    float* pixels() const { return pixels_; }

private:
    char* mapping_ = nullptr;
    std::size_t size_ = 0;
    float* pixels_ = nullptr;
};

TEST_P(WalkPaths, ReadsNothingOutsideTheSlice)
{
    std::mt19937 random(5);
    const std::vector<float> angles = turningAngles();
    for (const bool againstEnd : {false, true}) {
        // Up to widths whose rows are read through windows and whose columns through strips,
        // with partial chunks at the last columns.
        for (const std::int32_t width : {1, 2, 3, 5, 16, 17, 33, 63, 64, 65, 130, 261}) {
            GuardedSlice guarded(width, againstEnd);
            ASSERT_NE(guarded.pixels(), nullptr);
            const std::vector<float> values = randomSlice(width, random);
            std::memcpy(guarded.pixels(), values.data(), values.size() * sizeof(float));
            for (const float degrees : angles) {
                const std::string difference =
                    mismatchEither(GetParam(), guarded.pixels(), width, geometryAt(degrees, width));
                ASSERT_EQ(difference, "") << "angle " << describe(degrees);
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(CpuPaths, WalkPaths, ::testing::ValuesIn(kPaths),
                         [](const ::testing::TestParamInfo<Path>& info) { return std::string(info.param.name); });

// Many angles handed over at once, of both stepping axes in any order, among them angles no
// window can follow (NaN, infinite) and the float neighbours of the diagonals. Widths run past
// the batches' limits: slices up to 2048 pixels wide share their reading among several angles
// (fewer and fewer of them as the slice widens), wider ones are walked one angle at a time.
TEST(WalkAnglesBatches, EveryRowMatchesTheReference)
{
    std::mt19937 random(2026);
    std::uniform_real_distribution<float> anyAngle(-400.0f, 400.0f);
    for (const std::int32_t width : {32, 33, 100, 256, 257, 511, 512, 513, 700, 1024, 1025, 2048, 2049}) {
        const std::vector<float> slice = randomSlice(width, random);
        std::vector<float> degrees{std::nextafter(45.0f, 0.0f),   45.0f, 90.0f, kNaN, 0.0f, -kInf, 135.0f,
                                   std::nextafter(135.0f, 180.0f)};
        const int randomAngles = width <= 513 ? 29 : width <= 1025 ? 4 : 1;
        for (int i = 0; i < randomAngles; ++i) {
            degrees.push_back(anyAngle(random));
        }
        std::shuffle(degrees.begin(), degrees.end(), random);
        std::vector<AngleGeometry> geometries;
        for (const float angle : degrees) {
            geometries.push_back(geometryAt(angle, width));
        }
        const auto w = static_cast<std::size_t>(width);
        const auto count = static_cast<std::int32_t>(geometries.size());
        // The reference, one angle at a time, once for every path.
        std::vector<float> expectedNearest(geometries.size() * w);
        std::vector<float> expectedLinear(geometries.size() * w);
        for (std::size_t i = 0; i < geometries.size(); ++i) {
            vantrics::detail::walkAngle<NearestSampler>(slice.data(), width, geometries[i],
                                                        expectedNearest.data() + i * w);
            vantrics::detail::walkAngle<LinearSampler>(slice.data(), width, geometries[i],
                                                       expectedLinear.data() + i * w);
        }
        for (const CpuPath cpu : vantrics::detail::kVectorPaths) {
            if (!vantrics::detail::cpuPathAvailable(cpu)) {
                continue; // the per-path tests above report it as skipped
            }
            for (const GatherIndices indices : {GatherIndices::fitting, GatherIndices::wide}) {
                const Path path{vantrics::detail::cpuPathName(cpu), cpu, indices, true};
                std::vector<float> nearest(geometries.size() * w + 1, -12345.0f);
                std::vector<float> linear(geometries.size() * w + 1, -12345.0f);
                walkAnglesOn<NearestSampler>(path, slice.data(), width, geometries.data(), count, nearest.data());
                walkAnglesOn<LinearSampler>(path, slice.data(), width, geometries.data(), count, linear.data());
                EXPECT_EQ(bitsOf(nearest.back()), bitsOf(-12345.0f)) << "a store past the last row";
                EXPECT_EQ(bitsOf(linear.back()), bitsOf(-12345.0f)) << "a store past the last row";
                for (std::size_t i = 0; i < geometries.size(); ++i) {
                    for (const bool isLinear : {false, true}) {
                        const float* expected = (isLinear ? expectedLinear : expectedNearest).data() + i * w;
                        const float* actual = (isLinear ? linear : nearest).data() + i * w;
                        for (std::size_t bin = 0; bin < w; ++bin) {
                            ASSERT_TRUE(sameBits(expected[bin], actual[bin]))
                                << (isLinear ? "linear" : "nearest") << " on " << path.name
                                << (indices == GatherIndices::wide ? " with wide gathers" : "") << ", width "
                                << width << ", row " << i << " of " << count << " (angle " << describe(degrees[i])
                                << ", " << describe(geometries[i]) << "): bin " << bin << " is "
                                << describe(actual[bin]) << ", reference " << describe(expected[bin]);
                        }
                    }
                }
            }
        }
    }
}

#if VANTRICS_X86_KERNELS
// The AVX-512 set-up of sixteen bins at once against binWalk, bin by bin, over the angles where
// the traversal turns, random geometries (including ones no angle produces) and bin counters up
// to the last that the set-up takes.
TEST(BinWalksAvx512, EveryBinMatchesBinWalk)
{
    if (!vantrics::detail::cpuPathAvailable(CpuPath::avx512)) {
        GTEST_SKIP() << "this processor lacks the avx512 path";
    }
    std::vector<AngleGeometry> geometries;
    std::mt19937 random(23);
    std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
    std::uniform_real_distribution<float> exponent(-40.0f, 40.0f);
    const auto anyFloat = [&] { return unit(random) * std::exp2(exponent(random)); };
    for (int i = 0; i < 300; ++i) {
        AngleGeometry geometry{};
        geometry.columnStepping = (i & 1) != 0;
        geometry.q = i % 3 == 0 ? anyFloat() : unit(random) * 600.0f;
        geometry.divisor = i % 5 == 0 ? anyFloat() : unit(random);
        geometry.slope = i % 7 == 0 ? anyFloat() : unit(random);
        geometry.stepLength = 1.0f;
        geometries.push_back(geometry);
    }
    // Slopes on both sides of the flat limit, and values no finite angle gives.
    for (const float slope : {1e-6f, -1e-6f, 0.0f, -0.0f, kNaN, kInf, -kInf, 1e-30f}) {
        for (const float neighbour : {slope, std::nextafter(slope, kInf), std::nextafter(slope, -kInf)}) {
            geometries.push_back(AngleGeometry{false, -3.5f, 0.75f, neighbour, 1.0f});
        }
    }
    for (const float odd : {kNaN, kInf, -kInf, 0.0f, 1e-38f, 3e38f}) {
        geometries.push_back(AngleGeometry{true, odd, 0.9f, 0.5f, 1.0f});
        geometries.push_back(AngleGeometry{true, 2.0f, odd, -0.5f, 1.0f});
    }

    const float lastCounter = 0x1p24f - 32.0f;
    for (const std::int32_t width : {1, 2, 3, 15, 16, 17, 31, 32, 33, 100, 255, 256, 300, 46341, 1 << 24}) {
        std::vector<AngleGeometry> cases = geometries;
        for (const float degrees : turningAngles()) {
            cases.push_back(geometryAt(degrees, width));
        }
        const float binOffset = static_cast<float>(-(width / 2));
        for (const AngleGeometry& geometry : cases) {
            for (const float t : {0.0f, 16.0f, static_cast<float>(width), 1e6f, lastCounter}) {
                vantrics::detail::BinWalk walks[16];
                vantrics::detail::binWalksAvx512(geometry, width, t, walks);
                for (int i = 0; i < 16; ++i) {
                    const vantrics::detail::BinWalk expected =
                        vantrics::detail::binWalk(geometry, binOffset + (t + static_cast<float>(i)), width);
                    const bool same = walks[i].first == expected.first && walks[i].end == expected.end &&
                                      sameBits(walks[i].crossing, expected.crossing);
                    ASSERT_TRUE(same) << "width " << width << ", " << describe(geometry) << ", counter "
                                      << t + static_cast<float>(i) << ": [" << walks[i].first << ", "
                                      << walks[i].end << ") from " << describe(walks[i].crossing)
                                      << ", binWalk gives [" << expected.first << ", " << expected.end << ") from "
                                      << describe(expected.crossing);
                }
            }
        }
    }
}

#endif

using Image = vesk::base::TImage<float, 2>;

bool sameImages(const Image& a, const Image& b, std::string& where)
{
    if (a.dims()[0] != b.dims()[0] || a.dims()[1] != b.dims()[1]) {
        where = "different sizes";
        return false;
    }
    const std::size_t count = static_cast<std::size_t>(a.dims()[0] * a.dims()[1]);
    const std::size_t i = vantrics::test::firstDifferentBits(a.pixels(), b.pixels(), count);
    if (i < count) {
        where =
            "pixel " + std::to_string(i) + ": " + describe(a.pixels()[i]) + " against " + describe(b.pixels()[i]);
        return false;
    }
    return true;
}

// The whole projection, through projectSlice on each path and through the two projector
// classes, which pick their path from the processor.
TEST(ProjectOnEveryPath, WholeSinogramsMatchTheReference)
{
    std::mt19937 random(11);
    std::list<float> angles;
    for (const float degrees : turningAngles()) {
        angles.push_back(degrees);
    }
    std::uniform_real_distribution<float> angle(-180.0f, 540.0f);
    for (int i = 0; i < 40; ++i) {
        angles.push_back(angle(random));
    }
    for (const std::int32_t width : {1, 2, 9, 64, 97, 300}) {
        Image slice({static_cast<std::uint64_t>(width), static_cast<std::uint64_t>(width)});
        const std::vector<float> values = randomSlice(width, random);
        std::memcpy(slice.pixels(), values.data(), values.size() * sizeof(float));

        Image nearestReference;
        Image linearReference;
        vantrics::detail::projectSlice<NearestSampler>(slice, angles, nearestReference, CpuPath::reference);
        vantrics::detail::projectSlice<LinearSampler>(slice, angles, linearReference, CpuPath::reference);

        for (const CpuPath path : vantrics::detail::kVectorPaths) {
            if (!vantrics::detail::cpuPathAvailable(path)) {
                continue; // the per-path tests above report it as skipped
            }
            Image nearest;
            Image linear;
            vantrics::detail::projectSlice<NearestSampler>(slice, angles, nearest, path);
            vantrics::detail::projectSlice<LinearSampler>(slice, angles, linear, path);
            std::string where;
            EXPECT_TRUE(sameImages(nearest, nearestReference, where))
                << "nearest on " << vantrics::detail::cpuPathName(path) << ", width " << width << ", " << where;
            EXPECT_TRUE(sameImages(linear, linearReference, where))
                << "linear on " << vantrics::detail::cpuPathName(path) << ", width " << width << ", " << where;
        }

        Image nearest;
        Image linear;
        NNForwardProjector nearestProjector;
        LinearForwardProjector linearProjector;
        EXPECT_EQ(nearestProjector.project(slice, angles, nearest), 0);
        EXPECT_EQ(linearProjector.project(slice, angles, linear), 0);
        std::string where;
        EXPECT_TRUE(sameImages(nearest, nearestReference, where))
            << "NNForwardProjector on " << vantrics::detail::cpuPathName(vantrics::detail::bestCpuPath())
            << ", width " << width << ", " << where;
        EXPECT_TRUE(sameImages(linear, linearReference, where))
            << "LinearForwardProjector on " << vantrics::detail::cpuPathName(vantrics::detail::bestCpuPath())
            << ", width " << width << ", " << where;
    }
}

// The back walks: each vector path against the reference back walk, bit for bit, over the whole
// slice, which starts out holding random values (the walks add to what is there) and must keep
// them outside the band of rows asked for.
namespace back {

struct Walk {
    const AngleGeometry* geometries;
    std::int32_t count;
    vantrics::detail::BackBand band;
};

template <class Sampler>
std::string backMismatch(CpuPath cpu, const std::vector<float>& sinogram, std::int32_t width, const Walk& walk,
                         float* actual, std::vector<float>& expected, const std::vector<float>& start)
{
    const auto w = static_cast<std::size_t>(width);
    std::vector<const float*> rows;
    for (std::int32_t i = 0; i < walk.count; ++i) {
        rows.push_back(sinogram.data() + static_cast<std::size_t>(i) * w);
    }
    expected = start;
    std::copy(start.begin(), start.end(), actual);
    vantrics::detail::anglesBackWalk<Sampler>(CpuPath::reference)(rows.data(), walk.geometries, walk.count, width,
                                                                  expected.data(), walk.band);
    vantrics::detail::anglesBackWalk<Sampler>(cpu)(rows.data(), walk.geometries, walk.count, width, actual,
                                                   walk.band);
    const auto inBand = [&](std::size_t p) {
        const auto row = static_cast<std::int32_t>(p / w);
        const auto column = static_cast<std::int32_t>(p % w);
        return row >= walk.band.rowBegin && row < walk.band.rowEnd && column >= walk.band.columnBegin &&
               column < walk.band.columnEnd;
    };
    for (std::size_t p = 0; p < w * w; ++p) {
        if (!inBand(p) && !sameBits(expected[p], start[p])) {
            return "the reference back walk wrote outside its band";
        }
        if (!sameBits(expected[p], actual[p])) {
            std::ostringstream text;
            text << (std::is_same_v<Sampler, NearestSampler> ? "nearest" : "linear") << " on "
                 << vantrics::detail::cpuPathName(cpu) << ", width " << width << ", rows [" << walk.band.rowBegin
                 << ", " << walk.band.rowEnd << "), columns [" << walk.band.columnBegin << ", "
                 << walk.band.columnEnd << "), " << walk.count << " angle(s), the first "
                 << describe(walk.geometries[0]) << ": pixel (" << p / w << ", " << p % w << ") is "
                 << describe(actual[p]) << ", reference " << describe(expected[p]);
            return text.str();
        }
    }
    return {};
}

// The geometries split by stepping axis, as the back projection hands them over, and walked in
// batches of up to `batch` angles, over the rows [rowBegin, rowEnd) of the columns
// [columns.first, columns.second) (second -1: to the last column); row stepping over whole rows.
std::string walksMatch(CpuPath cpu, const std::vector<float>& sinogram, std::int32_t width,
                       const std::vector<AngleGeometry>& geometries, std::int32_t rowBegin, std::int32_t rowEnd,
                       std::mt19937& random, float* output = nullptr,
                       std::pair<std::int32_t, std::int32_t> columns = {0, -1})
{
    const auto w = static_cast<std::size_t>(width);
    const std::vector<float> start = randomSlice(width, random);
    std::vector<float> expected;
    std::vector<float> own;
    if (output == nullptr) {
        own.resize(w * w);
        output = own.data();
    }
    for (const bool columnStepping : {false, true}) {
        std::vector<AngleGeometry> axis;
        std::vector<float> rows;
        for (std::size_t i = 0; i < geometries.size(); ++i) {
            if (geometries[i].columnStepping == columnStepping) {
                axis.push_back(geometries[i]);
                rows.insert(rows.end(), sinogram.begin() + static_cast<std::ptrdiff_t>(i * w),
                            sinogram.begin() + static_cast<std::ptrdiff_t>((i + 1) * w));
            }
        }
        if (axis.empty()) {
            continue;
        }
        const Walk walk{
            axis.data(), static_cast<std::int32_t>(axis.size()),
            vantrics::detail::BackBand{rowBegin, rowEnd, columnStepping ? columns.first : 0,
                                       columnStepping && columns.second >= 0 ? columns.second : width}};
        std::string difference = backMismatch<NearestSampler>(cpu, rows, width, walk, output, expected, start);
        if (difference.empty()) {
            difference = backMismatch<LinearSampler>(cpu, rows, width, walk, output, expected, start);
        }
        if (!difference.empty()) {
            return difference;
        }
    }
    return {};
}

std::vector<float> randomSinogram(std::int32_t width, std::size_t angles, std::mt19937& random)
{
    std::uniform_real_distribution<float> value(-1.0f, 1.0f);
    std::vector<float> sinogram(static_cast<std::size_t>(width) * angles);
    for (float& v : sinogram) {
        v = value(random);
    }
    return sinogram;
}

class BackWalkPaths : public ::testing::TestWithParam<CpuPath> {
protected:
    void SetUp() override
    {
        if (!vantrics::detail::cpuPathAvailable(GetParam())) {
            GTEST_SKIP() << "this processor lacks the " << vantrics::detail::cpuPathName(GetParam()) << " path";
        }
    }
};

// Random widths and angles, one at a time and several of an axis together, whole slices and
// bands of rows.
TEST_P(BackWalkPaths, RandomSlicesAnglesAndBandsMatchTheReference)
{
    std::mt19937 random(41);
    std::vector<std::int32_t> widths;
    for (std::int32_t width = 1; width <= 40; ++width) {
        widths.push_back(width);
    }
    std::uniform_int_distribution<std::int32_t> wide(41, 300);
    for (int i = 0; i < 16; ++i) {
        widths.push_back(wide(random));
    }
    widths.insert(widths.end(), {255, 256, 257, 520});
    std::uniform_real_distribution<float> angle(-400.0f, 400.0f);
    for (const std::int32_t width : widths) {
        std::vector<AngleGeometry> geometries;
        for (int i = 0; i < 9; ++i) {
            geometries.push_back(geometryAt(angle(random), width));
        }
        const std::vector<float> sinogram = randomSinogram(width, geometries.size(), random);
        ASSERT_EQ(walksMatch(GetParam(), sinogram, width, geometries, 0, width, random), "");
        for (std::size_t i = 0; i < geometries.size(); ++i) {
            const std::vector<AngleGeometry> one{geometries[i]};
            const std::vector<float> row(sinogram.begin() + static_cast<std::ptrdiff_t>(i * width),
                                         sinogram.begin() + static_cast<std::ptrdiff_t>((i + 1) * width));
            ASSERT_EQ(walksMatch(GetParam(), row, width, one, 0, width, random), "");
        }
        std::uniform_int_distribution<std::int32_t> row(0, width);
        for (int band = 0; band < 4; ++band) {
            std::int32_t begin = row(random);
            std::int32_t end = row(random);
            if (begin > end) {
                std::swap(begin, end);
            }
            ASSERT_EQ(walksMatch(GetParam(), sinogram, width, geometries, begin, end, random), "");
            // Column stepping cut into columns instead, as the column pass of one slice is.
            ASSERT_EQ(walksMatch(GetParam(), sinogram, width, geometries, 0, width, random, nullptr, {begin, end}),
                      "");
        }
    }
}

TEST_P(BackWalkPaths, TurningAnglesMatchTheReference)
{
    std::mt19937 random(43);
    const std::vector<float> angles = turningAngles();
    for (const std::int32_t width : {1, 2, 3, 4, 5, 8, 15, 16, 17, 33, 64, 101, 128, 255}) {
        std::vector<AngleGeometry> geometries;
        for (const float degrees : angles) {
            geometries.push_back(geometryAt(degrees, width));
        }
        const std::vector<float> sinogram = randomSinogram(width, geometries.size(), random);
        ASSERT_EQ(walksMatch(GetParam(), sinogram, width, geometries, 0, width, random), "");
        ASSERT_EQ(walksMatch(GetParam(), sinogram, width, geometries, width / 3, width - width / 4, random), "");
        ASSERT_EQ(walksMatch(GetParam(), sinogram, width, geometries, 0, width, random, nullptr,
                             {width / 3, width - width / 4}),
                  "");
    }
}

// Sinogram values that overflow, cancel, carry NaN or a zero's sign, and geometries no angle
// gives (the forward walk's hand-made cases).
TEST_P(BackWalkPaths, SpecialValuesAndHandMadeGeometriesMatchTheReference)
{
    std::mt19937 random(47);
    const float threshold = 1e-6f;
    const std::vector<AngleGeometry> handMade = {
        {false, 0.0f, 0.05f, 0.3f, 1.0f},      {true, -3.0f, -0.2f, -0.4f, 2.0f},
        {false, 1.0f, -0.4f, 0.9f, 1.0f},      {false, -4.0f, 0.8f, 2.5f, 1.25f},
        {true, -4.0f, 0.75f, -3.0f, 1.0f},     {false, -2.0f, 1.0f, threshold, 1.0f},
        {true, -2.0f, 1.0f, -threshold, 1.0f}, {false, 0.0f, -1.0f, -0.0f, 1.0f},
        {false, 0.0f, 1.0f, kNaN, 1.0f},       {true, 0.0f, 1.0f, kInf, 1.0f},
        {true, 0.0f, 0.0f, 0.5f, 1.0f},        {false, 1e30f, 1.0f, 0.25f, 1.0f},
        {true, 0.0f, 0.9f, 0.1f, kInf},        {false, 0.3f, 1.2f, 0.1f, 1.0f},
        {true, 0.3f, -1.3f, -0.2f, 1.0f},
    };
    const float specials[] = {kNaN, kInf, -kInf, 3.0e38f, -2.9e38f, -0.0f, 1e-45f, 0.0f};
    for (const std::int32_t width : {1, 2, 7, 16, 31, 40, 70, 300}) {
        std::vector<AngleGeometry> geometries = handMade;
        for (const float degrees : {0.0f, 12.5f, 45.0f, 90.0f, 100.0f, 135.0f, 180.0f, 300.0f}) {
            geometries.push_back(geometryAt(degrees, width));
        }
        std::vector<float> sinogram = randomSinogram(width, geometries.size(), random);
        ASSERT_EQ(walksMatch(GetParam(), sinogram, width, geometries, 0, width, random), "");
        for (std::size_t i = 0; i < sinogram.size(); i += 3) {
            sinogram[i] = specials[(i / 3) % 8];
        }
        ASSERT_EQ(walksMatch(GetParam(), sinogram, width, geometries, 0, width, random), "");
        ASSERT_EQ(walksMatch(GetParam(), sinogram, width, geometries, 1, width - width / 2, random), "");
        ASSERT_EQ(
            walksMatch(GetParam(), sinogram, width, geometries, 0, width, random, nullptr, {1, width - width / 2}),
            "");
    }
}

// Widths around the window (16, 32), the chunk of columns (8, 16), the strip of whole columns
// (1024 rows) and the most groups set up at once (2048 bins): wider slices step down their
// columns without a strip.
TEST_P(BackWalkPaths, WidthsAroundWindowsStripsAndBatchesMatchTheReference)
{
    std::mt19937 random(53);
    std::vector<float> angles;
    for (int i = 0; i < 12; ++i) {
        angles.push_back(15.0f * static_cast<float>(i) + 0.3f);
    }
    angles.insert(angles.end(), {45.0f, std::nextafter(45.0f, 0.0f), 90.0f, 135.0f, 0.05f});
    for (const std::int32_t width : {15, 16, 17, 31, 32, 33, 63, 64, 65, 129, 1023, 1024, 1025, 2048, 2049}) {
        std::vector<AngleGeometry> geometries;
        const std::size_t count = width > 1000 ? 3 : angles.size();
        for (std::size_t i = 0; i < count; ++i) {
            geometries.push_back(geometryAt(angles[i * (angles.size() / count)], width));
        }
        geometries.push_back(geometryAt(95.0f, width));
        const std::vector<float> sinogram = randomSinogram(width, geometries.size(), random);
        ASSERT_EQ(walksMatch(GetParam(), sinogram, width, geometries, 0, width, random), "");
        if (width > 1000) {
            ASSERT_EQ(walksMatch(GetParam(), sinogram, width, geometries, 3, width - 5, random), "");
        }
        // Bands of columns that start and end inside a chunk of columns.
        ASSERT_EQ(walksMatch(GetParam(), sinogram, width, geometries, 0, width, random, nullptr, {3, width - 5}),
                  "");
    }
}

// Slices wider than the groups the walk sets up at once (8192 bins) walk each group alone, down
// the columns lane after lane: with a band of rows and, for column stepping, of columns.
TEST_P(BackWalkPaths, SlicesTooWideForABatchMatchTheReference)
{
    std::mt19937 random(61);
    const std::int32_t width = 8193;
    std::vector<AngleGeometry> geometries;
    for (const float degrees : {0.3f, 95.0f, 133.0f}) {
        geometries.push_back(geometryAt(degrees, width));
    }
    const std::vector<float> sinogram = randomSinogram(width, geometries.size(), random);
    ASSERT_EQ(walksMatch(GetParam(), sinogram, width, geometries, 5, 4000, random, nullptr, {3, 200}), "");
}

// The slice against an unreadable page on either side: no window, strip or lane may touch a
// pixel outside it.
TEST_P(BackWalkPaths, WritesNothingOutsideTheSlice)
{
    std::mt19937 random(59);
    const std::vector<float> angles = turningAngles();
    for (const bool againstEnd : {false, true}) {
        for (const std::int32_t width : {1, 2, 3, 5, 16, 17, 33, 63, 64, 65, 130, 261}) {
            GuardedSlice guarded(width, againstEnd);
            ASSERT_NE(guarded.pixels(), nullptr);
            std::vector<AngleGeometry> geometries;
            for (const float degrees : angles) {
                geometries.push_back(geometryAt(degrees, width));
            }
            const std::vector<float> sinogram = randomSinogram(width, geometries.size(), random);
            ASSERT_EQ(walksMatch(GetParam(), sinogram, width, geometries, 0, width, random, guarded.pixels()), "");
        }
    }
}

// A back walk that starts inside the slice carries each crossing over the steps before its band
// by jumps (carry.h); the result must be the bits of the additions made one by one, as below.
// The starting points and slopes go where the jumps must stop: binade ends, ties (a slope half a
// unit of z, or one and a half), a change of sign, subnormals, zeros, overflow, NaN and
// infinities, and random bit patterns. The lanes' own step ranges start and end around
// [from, to), and their count is no multiple of any path's lanes.
TEST_P(BackWalkPaths, CarriedCrossingsAreTheAdditionsThemselves)
{
    struct Case {
        const char* what;
        std::vector<float> starts;
        std::vector<float> slopes;
    };
    const float smallest = std::numeric_limits<float>::denorm_min();
    const float largest = std::numeric_limits<float>::max();
    const std::vector<Case> cases = {
        {"crossings of a wide slice",
         {0.0f, 0.3f, 1.0f, 7.99f, 255.5f, 511.9f, 1023.0f, 1100.7f},
         {0.0f, 1e-6f, -1e-6f, 0.0137f, -0.0137f, 0.5f, -0.99999994f, 1.0f, 0.70710677f}},
        {"ties and half ties",
         {1.0f, 1.0000001f, 8388609.0f, 4194305.0f, 2.0f, 3.0f},
         {0x1p-24f, 3 * 0x1p-24f, 0.5f, 1.5f, -0x1p-24f, 0x1p-23f, 0x1.8p-23f, 5 * 0x1p-25f}},
        // Down by 1.3 units onto a power of two, where the exact sum falls below it and rounds
        // on the finer grid of the binade beneath.
        {"onto the end of a binade",
         {2.0f + 12 * 0x1p-22f, 1024.0f + 5 * 0x1p-13f, 0.5f + 3 * 0x1p-24f},
         {-1.3f * 0x1p-22f, -1.3f * 0x1p-13f, -1.3f * 0x1p-24f, -1.45f * 0x1p-22f, 1.3f * 0x1p-22f}},
        {"through zero", {-3.7f, -0.001f, 0.001f, 3.7f, -1e-30f}, {0.013f, -0.013f, 1e-5f, -1e-5f, 2.5f, 1e-38f}},
        {"subnormals, zeros and signs",
         {smallest, -smallest, 0.0f, -0.0f, 1e-39f, 0x1p-126f},
         {smallest, -smallest, 0.0f, -0.0f, 3 * smallest, 0x1p-127f}},
        {"overflow and the special values",
         {largest, -largest, kInf, -kInf, kNaN, 3e38f},
         {largest, 1e38f, -1e38f, kInf, kNaN, 1.0f}},
    };
    const vantrics::detail::CarryWalk carry = vantrics::detail::carryWalk(GetParam());
    ASSERT_NE(carry, nullptr);
    std::mt19937 random(97);
    constexpr std::int32_t lanes = 37;
    const auto check = [&](const char* what, const std::vector<float>& starts, float slope) {
        std::uniform_int_distribution<std::int32_t> length(0, 3000);
        const std::int32_t from = std::uniform_int_distribution<std::int32_t>(-40, 40)(random);
        const std::int32_t to = from + length(random);
        std::uniform_int_distribution<std::int32_t> around(from - 5, to + 5);
        std::vector<float> z(lanes);
        std::vector<float> expected(lanes);
        std::vector<std::int32_t> firsts(lanes);
        std::vector<std::int32_t> ends(lanes);
        for (std::int32_t i = 0; i < lanes; ++i) {
            z[i] = starts[static_cast<std::size_t>(i) % starts.size()];
            firsts[i] = around(random);
            ends[i] = i % 5 == 0 ? firsts[i] : around(random); // some lanes step nowhere
            expected[i] = z[i];
            for (std::int32_t k = from; k < to; ++k) {
                if (firsts[i] <= k && k < ends[i]) {
                    expected[i] = expected[i] + slope;
                }
            }
        }
        carry(z.data(), firsts.data(), ends.data(), lanes, from, to, slope);
        for (std::int32_t i = 0; i < lanes; ++i) {
            if (!sameBits(expected[i], z[i])) {
                ADD_FAILURE() << what << ": lane " << i << " from " << describe(starts[i % starts.size()])
                              << " by " << describe(slope) << " over steps [" << std::max(from, firsts[i]) << ", "
                              << std::min(to, ends[i]) << ") is " << describe(z[i]) << ", the additions give "
                              << describe(expected[i]);
                return false;
            }
        }
        return true;
    };
    for (const Case& c : cases) {
        for (const float slope : c.slopes) {
            for (int repeat = 0; repeat < 3; ++repeat) {
                ASSERT_TRUE(check(c.what, c.starts, slope));
            }
        }
    }
    std::uniform_int_distribution<std::uint32_t> pattern;
    const auto ofBits = [](std::uint32_t bits) {
        float value = 0.0f;
        std::memcpy(&value, &bits, sizeof value);
        return value;
    };
    for (int trial = 0; trial < 300; ++trial) {
        std::vector<float> starts(lanes);
        for (float& start : starts) {
            start = ofBits(pattern(random));
        }
        ASSERT_TRUE(check("random bit patterns", starts, ofBits(pattern(random))));
        std::uniform_real_distribution<float> near(-2000.0f, 2000.0f);
        for (float& start : starts) {
            start = near(random);
        }
        ASSERT_TRUE(check("random crossings", starts, std::uniform_real_distribution<float>(-1.0f, 1.0f)(random)));
    }
}

// The staged walk of a pipeline stage: every path, and the reference's own staged walk, against
// the reference back walk of the whole slice, bit for bit, with and without zeroing each chunk
// first; angles of both axes walked along rows, as the row pass and the transposed column pass
// give them. The gate must see each chunk waited for, then done, in rows increasing to W.
void checkStagedWalks(CpuPath cpu, const std::vector<std::int32_t>& widths, std::size_t angles)
{
    struct Calls {
        std::vector<std::pair<char, std::int32_t>> seen;
        static void wait(void* context, std::int32_t rowEnd) noexcept
        {
            static_cast<Calls*>(context)->seen.emplace_back('w', rowEnd);
        }
        static void done(void* context, std::int32_t rowEnd) noexcept
        {
            static_cast<Calls*>(context)->seen.emplace_back('d', rowEnd);
        }
    };
    std::mt19937 random(67);
    std::uniform_real_distribution<float> angle(-400.0f, 400.0f);
    for (const std::int32_t width : widths) {
        std::vector<AngleGeometry> geometries;
        for (const float degrees : {0.0f, 45.0f, std::nextafter(45.0f, 0.0f), 90.0f, 135.0f, angle(random),
                                    angle(random), angle(random)}) {
            geometries.push_back(geometryAt(degrees, width));
            geometries.back().columnStepping = false; // walked along rows
        }
        geometries.resize(std::min(geometries.size(), angles));
        const auto w = static_cast<std::size_t>(width);
        const std::vector<float> sinogram = randomSinogram(width, geometries.size(), random);
        std::vector<const float*> rows;
        for (std::size_t i = 0; i < geometries.size(); ++i) {
            rows.push_back(sinogram.data() + i * w);
        }
        const auto count = static_cast<std::int32_t>(geometries.size());
        const std::vector<float> start = randomSlice(width, random);
        // The chunks the layer's pipelines take, and chunks of a single row.
        const std::int32_t chunkRows =
            width % 2 == 0 ? 1 : vantrics::detail::stageChunkRows<NearestSampler>(width, 30);
        for (const bool clear : {false, true}) {
            std::vector<float> expected = clear ? std::vector<float>(w * w, 0.0f) : start;
            vantrics::detail::anglesBackWalk<NearestSampler>(CpuPath::reference)(
                rows.data(), geometries.data(), count, width, expected.data(),
                vantrics::detail::BackBand::rows(0, width, width));
            std::vector<float> expectedLinear = clear ? std::vector<float>(w * w, 0.0f) : start;
            vantrics::detail::anglesBackWalk<LinearSampler>(CpuPath::reference)(
                rows.data(), geometries.data(), count, width, expectedLinear.data(),
                vantrics::detail::BackBand::rows(0, width, width));
            // The reference's staged walk walks every bin from its first step for each chunk:
            // slices of a few chunks only.
            std::vector<CpuPath> paths{cpu};
            if (width <= 257) {
                paths.push_back(CpuPath::reference);
            }
            for (const CpuPath path : paths) {
                for (const bool linear : {false, true}) {
                    std::vector<float> actual = start;
                    Calls calls;
                    const vantrics::detail::RowGate gate{&calls, &Calls::wait, &Calls::done, chunkRows};
                    if (linear) {
                        vantrics::detail::anglesStagedBackWalk<LinearSampler>(path)(
                            rows.data(), geometries.data(), count, width, actual.data(), clear, gate);
                    } else {
                        vantrics::detail::anglesStagedBackWalk<NearestSampler>(path)(
                            rows.data(), geometries.data(), count, width, actual.data(), clear, gate);
                    }
                    const std::string where = std::string(linear ? "linear" : "nearest") + " on " +
                                              vantrics::detail::cpuPathName(path) + ", width " +
                                              std::to_string(width) + (clear ? ", zeroing" : "");
                    const std::vector<float>& reference = linear ? expectedLinear : expected;
                    for (std::size_t p = 0; p < w * w; ++p) {
                        ASSERT_TRUE(sameBits(actual[p], reference[p]))
                            << where << ": pixel (" << p / w << ", " << p % w << ") is " << describe(actual[p])
                            << ", reference " << describe(reference[p]);
                    }
                    ASSERT_FALSE(calls.seen.empty()) << where;
                    ASSERT_EQ(calls.seen.size() % 2, 0U) << where;
                    for (std::size_t i = 0; i < calls.seen.size(); i += 2) {
                        ASSERT_EQ(calls.seen[i].first, 'w') << where;
                        ASSERT_EQ(calls.seen[i + 1].first, 'd') << where;
                        ASSERT_EQ(calls.seen[i].second, calls.seen[i + 1].second) << where;
                        ASSERT_GT(calls.seen[i].second, i == 0 ? 0 : calls.seen[i - 1].second) << where;
                    }
                    ASSERT_EQ(calls.seen.back().second, width) << where;
                }
            }
        }
    }
}

// Widths around the chunk of rows (16 rows at 1024) and one chunk only.
TEST_P(BackWalkPaths, StagedWalksMatchTheWholeWalk)
{
    checkStagedWalks(GetParam(), {1, 2, 3, 5, 16, 17, 33, 100, 257, 1023, 1025}, 8);
}

// Chunks of 7 rows (2340) and slices past the most groups a batch sets up (8192 bins), whose
// chunks are each walked as a band of rows.
TEST_P(BackWalkPaths, StagedWalksOfWideSlicesMatchTheWholeWalk)
{
    checkStagedWalks(GetParam(), {2340, 8193}, 1);
}

INSTANTIATE_TEST_SUITE_P(CpuPaths, BackWalkPaths, ::testing::ValuesIn(vantrics::detail::kVectorPaths),
                         [](const ::testing::TestParamInfo<CpuPath>& info) {
                             return std::string(vantrics::detail::cpuPathName(info.param));
                         });

} // namespace back

} // namespace
