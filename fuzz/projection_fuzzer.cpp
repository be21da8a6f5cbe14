// libFuzzer target for the forward projectors, the back walks, the support mask and the image container.
//
// One input drives one operation. After every call the target checks that only the
// documented exception left it, and exactly when it should; that every image it holds
// keeps its invariants (pixel count = dims product = buffer size, a 32-byte aligned
// buffer, reference counts equal to the images holding each buffer); that a refused call
// changed nothing; and that every CPU path gives the bits of the scalar walk. Any
// violation aborts, which libFuzzer reports as a crash.
//
// Input layout, little-endian; a read past the end yields zero bytes:
//
//   u8 operation        % 8: 0 nearest, 1 linear, 2 diagnostic (basic) projector,
//                       3 buildMask, 4 resize, 5 three-dimensional project, 6 vector walks
//                       on hand-made geometries, 7 vector back walks on hand-made geometries
//
//   Operations 0-2:
//     u16 width code    sliceWidth(): mostly 0..64, sometimes up to 320, or a width
//                       beyond any allocation (the slice then has no rows)
//     u16 height code   sliceHeight(): square, taller, shorter, or unrelated
//     u8  sinogram cols, u8 sinogram rows   its size before the call
//     u8  state         bits 0-1: the sinogram is the only holder of its buffer (0),
//                       shares it with another image (1), shares the slice's buffer (2),
//                       is the slice itself (3); bit 2: it starts with the pixel count of
//                       the result, so its buffer is reused; bit 3: another image shares
//                       the slice; bit 4: project a second time into the same sinogram
//     u8  angle count   then that many angles, see readAngle()
//     rest              slice pixels as raw floats, repeated to fill the slice
//
//   Operation 3: u8 call count (1..4), then per call u8 mode and its sizes, see maskSizes().
//   Operation 4: u8 image state (bit 0: the image is shared), u8 cols, u8 rows, u8 step
//                count (1..6), then per step u8 vector length (% 4) and its sizes, see
//                resizeEntry().
//   Operation 5: u8 projector (bit 0), u8 x3 slice sizes, u8 angle count, angles.
//   Operation 6: u8 sampler (bit 0: linear), u16 width code, u8 geometry count (1..8), per
//                geometry u8 stepping (bit 0: columns) and q, divisor, slope, step length,
//                see geometryValue(); the rest is the slice's pixels.
//   Operation 7: as operation 6, then u16 x2 the band of rows (each % (width + 1)); the rest
//                is the sinogram's values. The slice starts out holding a pattern.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <list>
#include <string>
#include <vector>

#include <sanitizer/asan_interface.h>
#include <sys/mman.h>
#include <unistd.h>

#include "base/core/timage.h"
#include "base/veskexception.h"
#include "logging/logger.h"
#include "projection/basicforwardprojector.h"
#include "projection/detail/raywalk.h"
#include "projection/detail/walkkernels.h"
#include "projection/linearforwardprojector.h"
#include "projection/nnforwardprojector.h"
#include "projection/vantricexception.h"

namespace {

using Image = vesk::base::TImage<float, 2>;
using Volume = vesk::base::TImage<float, 3>;
using Sizes = std::vector<std::uint64_t>;
using vesk::base::VeskException;

[[noreturn]] void fail(int line, const char* condition, const std::string& detail)
{
    std::fprintf(stderr, "projection_fuzzer.cpp:%d: check failed: %s %s\n", line, condition, detail.c_str());
    std::fflush(stderr);
    std::abort();
}

#define FUZZ_CHECK(condition, detail)                                                                             \
    do {                                                                                                          \
        if (!(condition)) {                                                                                       \
            fail(__LINE__, #condition, (detail));                                                                 \
        }                                                                                                         \
    } while (false)

// Largest allocation the target lets the library make. Sizes between this and
// kRefusedBytes are skipped: the system might grant them, and libFuzzer counts an
// allocation beyond its memory limit as a finding.
constexpr std::uint64_t kLargestGrantedBytes = std::uint64_t{64} << 20;
// More than the 128 TiB of user address space on x86-64, and more than the sanitizer
// allocator serves: such an allocation fails in every build.
constexpr std::uint64_t kRefusedBytes = std::uint64_t{1} << 47;
// Steps of one ray walk summed over a call, so that one input stays fast.
constexpr std::uint64_t kStepBudget = std::uint64_t{1} << 18;

class Input {
public:
    Input(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

    std::uint8_t u8() { return static_cast<std::uint8_t>(take(1)); }
    std::uint16_t u16() { return static_cast<std::uint16_t>(take(2)); }
    std::uint32_t u32() { return static_cast<std::uint32_t>(take(4)); }
    std::uint64_t u64() { return take(8); }
    float f32()
    {
        const std::uint32_t bits = u32();
        float value = 0.0f;
        std::memcpy(&value, &bits, sizeof value);
        return value;
    }
    // The unread bytes, as whole floats.
    std::vector<float> restAsFloats()
    {
        std::vector<float> values((size_ - position_) / 4);
        if (!values.empty()) {
            std::memcpy(values.data(), data_ + position_, values.size() * 4);
        }
        position_ = size_;
        return values;
    }

private:
    std::uint64_t take(std::size_t bytes)
    {
        std::uint64_t value = 0;
        for (std::size_t i = 0; i < bytes; ++i) {
            const std::uint64_t byte = position_ < size_ ? data_[position_++] : 0;
            value |= byte << (8 * i);
        }
        return value;
    }

    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t position_ = 0;
};

// ---------------------------------------------------------------------------------------
// Value helpers

std::uint32_t bitsOf(float value)
{
    std::uint32_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

// Bit for bit, except that any NaN matches any NaN.
bool sameBits(float a, float b)
{
    return (std::isnan(a) && std::isnan(b)) || bitsOf(a) == bitsOf(b);
}

std::string hexBits(float value)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%08x", bitsOf(value));
    return text;
}

// The product of the first two entries, or false when it does not fit in 64 bits.
bool pixelCount(std::uint64_t columns, std::uint64_t rows, std::uint64_t& pixels)
{
    return !__builtin_mul_overflow(columns, rows, &pixels);
}

// The allocation that resize makes for these sizes, or false when it exceeds 64 bits.
bool allocationBytes(std::uint64_t columns, std::uint64_t rows, std::uint64_t& bytes)
{
    std::uint64_t pixels = 0;
    return pixelCount(columns, rows, pixels) && !__builtin_mul_overflow(pixels, 4u, &bytes) &&
           !__builtin_add_overflow(bytes, 64u, &bytes);
}

// columns * rows * 4 + 64 in decimal, exactly. Written independently of the container's
// own arithmetic: 4 * (columns * rows + 16), the product in 128 bits (it is at most
// 2^128 - 2^65 + 1, so adding 16 cannot overflow), then a decimal doubling twice.
std::string exactByteCount(std::uint64_t columns, std::uint64_t rows)
{
    unsigned __int128 value = static_cast<unsigned __int128>(columns) * rows + 16;
    std::string digits; // least significant first
    do {
        digits.push_back(static_cast<char>('0' + static_cast<int>(value % 10)));
        value /= 10;
    } while (value != 0);
    for (int doubling = 0; doubling < 2; ++doubling) {
        int carry = 0;
        for (char& digit : digits) {
            const int d = (digit - '0') * 2 + carry;
            digit = static_cast<char>('0' + d % 10);
            carry = d / 10;
        }
        if (carry != 0) {
            digits.push_back(static_cast<char>('0' + carry));
        }
    }
    std::reverse(digits.begin(), digits.end());
    return digits;
}

// ---------------------------------------------------------------------------------------
// Images and their invariants

// Every image the target holds, so that reference counts can be checked against the
// images that actually hold each buffer.
class Holders {
public:
    void add(const Image& image) { images_.push_back(&image); }

    void check() const
    {
        for (const Image* image : images_) {
            std::uint64_t pixels = 0;
            FUZZ_CHECK(pixelCount(image->dims()[0], image->dims()[1], pixels), "dims product overflows");
            FUZZ_CHECK(image->elementCount() == pixels, "elementCount != dims product");
            FUZZ_CHECK(image->buffer().size == pixels, "buffer size != dims product");
            FUZZ_CHECK(image->pixels() != nullptr, "null pixels");
            FUZZ_CHECK(reinterpret_cast<std::uintptr_t>(image->pixels()) % 32 == 0, "pixels not 32-byte aligned");
            const auto holders = std::count_if(images_.begin(), images_.end(), [&](const Image* other) {
                return &other->buffer() == &image->buffer();
            });
            FUZZ_CHECK(image->referenceCount() == holders, "reference count " +
                                                               std::to_string(image->referenceCount()) + " but " +
                                                               std::to_string(holders) + " holders");
        }
    }

private:
    std::vector<const Image*> images_;
};

// What an image looks like from outside, to show that a refused call changed nothing.
struct Snapshot {
    explicit Snapshot(const Image& image)
        : buffer(&image.buffer()),
          columns(image.dims()[0]),
          rows(image.dims()[1]),
          elementCount(image.elementCount()),
          values(image.pixels(), image.pixels() + image.buffer().size)
    {
    }

    bool matches(const Image& image) const
    {
        if (&image.buffer() != buffer || image.dims()[0] != columns || image.dims()[1] != rows ||
            image.elementCount() != elementCount || image.buffer().size != values.size()) {
            return false;
        }
        return values.empty() || std::memcmp(image.pixels(), values.data(), values.size() * sizeof(float)) == 0;
    }

    const void* buffer;
    std::uint64_t columns;
    std::uint64_t rows;
    std::uint64_t elementCount;
    std::vector<float> values;
};

void fillPattern(Image& image, float base)
{
    float* pixels = image.pixels();
    for (std::uint64_t i = 0; i < image.buffer().size; ++i) {
        pixels[i] = base + static_cast<float>(i % 1024);
    }
}

bool sameAngles(const std::list<float>& a, const std::list<float>& b)
{
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](float x, float y) { return bitsOf(x) == bitsOf(y); });
}

// ---------------------------------------------------------------------------------------
// Decoding

std::uint64_t sliceWidth(std::uint16_t code)
{
    // Widths no allocation can hold: the slice then has no rows and so no pixels.
    static const std::uint64_t kHuge[] = {
        std::uint64_t{1} << 31,
        (std::uint64_t{1} << 31) - 1,
        std::uint64_t{1} << 32,
        std::uint64_t{1} << 45,
        std::uint64_t{1} << 62,
        std::uint64_t{1} << 63,
        std::numeric_limits<std::uint64_t>::max(),
    };
    if (code >= 0xFFF0) {
        return kHuge[(code - 0xFFF0) % (sizeof kHuge / sizeof kHuge[0])];
    }
    if (code >= 0xF000) {
        return 65 + (code - 0xF000) % 256; // up to 320
    }
    return code % 65;
}

std::uint64_t sliceHeight(std::uint64_t width, std::uint16_t code)
{
    if (width > 4096) {
        return 0;
    }
    const std::uint64_t parameter = code >> 2;
    switch (code & 3) {
    case 0:
        return width;
    case 1:
        return width + parameter % 9;
    case 2:
        return parameter % (width + 1); // at most the width, mostly fewer rows than columns
    default:
        return parameter % 65;
    }
}

float nextFloats(float value, int steps)
{
    const float direction =
        steps < 0 ? -std::numeric_limits<float>::infinity() : std::numeric_limits<float>::infinity();
    for (int i = 0; i < std::abs(steps); ++i) {
        value = std::nextafter(value, direction);
    }
    return value;
}

float readAngle(Input& in)
{
    static const float kSpecial[] = {
        std::numeric_limits<float>::quiet_NaN(),
        -std::numeric_limits<float>::quiet_NaN(),
        std::numeric_limits<float>::infinity(),
        -std::numeric_limits<float>::infinity(),
        0.0f,
        -0.0f,
        45.0f,
        -45.0f,
        90.0f,
        -90.0f,
        135.0f,
        180.0f,
        270.0f,
        360.0f,
        720.0f,
        1e30f,
        -1e30f,
        std::numeric_limits<float>::max(),
        -std::numeric_limits<float>::max(),
        std::numeric_limits<float>::min(),
        std::numeric_limits<float>::denorm_min(),
        -std::numeric_limits<float>::denorm_min(),
        1e-40f,
        16777216.0f,
        16777218.0f,
        1e10f,
        123456.79f,
    };
    // Where the stepping axis switches from rows to columns.
    static const float kDiagonals[] = {45.0f, 135.0f, 225.0f, 315.0f, -45.0f, -135.0f, 405.0f, 3645.0f};
    // One micro-radian in degrees: the slope threshold lies about here off 0 and 90 degrees.
    constexpr float kMicroRadian = 5.7295780e-5f;

    const std::uint8_t kind = in.u8();
    switch (kind % 6) {
    case 0:
        return in.f32();
    case 1:
        return static_cast<float>(static_cast<std::int16_t>(in.u16()));
    case 2:
        return kSpecial[in.u8() % (sizeof kSpecial / sizeof kSpecial[0])];
    case 3: {
        const float base = kDiagonals[in.u8() % (sizeof kDiagonals / sizeof kDiagonals[0])];
        return nextFloats(base, static_cast<std::int8_t>(in.u8()) % 40);
    }
    case 4:
        return static_cast<float>(static_cast<std::int32_t>(in.u32())) / 1024.0f;
    default: {
        const float base = 90.0f * static_cast<float>(in.u8() % 4);
        const auto offset = static_cast<std::int16_t>(in.u16());
        return base + static_cast<float>(offset) * (kMicroRadian / 64.0f);
    }
    }
}

std::list<float> readAngles(Input& in, std::size_t limit)
{
    const std::size_t count = std::min<std::size_t>(in.u8(), limit);
    std::list<float> angles;
    for (std::size_t i = 0; i < count; ++i) {
        angles.push_back(readAngle(in));
    }
    return angles;
}

// ---------------------------------------------------------------------------------------
// CPU paths
//
// The scalar walk of projection/detail/raywalk.h is the reference. Every vector path the
// processor runs is called directly, with either gather index width, on the same rows and
// must give the same bits; the library's own project() runs whichever path it picks and is
// checked against the same reference.

using vantrics::detail::CpuPath;
using vantrics::detail::GatherIndices;
using vantrics::detail::LinearSampler;
using vantrics::detail::NearestSampler;

using WalkFunction = void (*)(const float* slice, std::int32_t width,
                              const vantrics::detail::AngleGeometry& geometry, float* row);

using BatchFunction = void (*)(const float* slice, std::int32_t width,
                               const vantrics::detail::AngleGeometry* geometries, std::int32_t count, float* rows);

struct PathWalk {
    std::string name;
    WalkFunction nearest;
    WalkFunction linear;
    BatchFunction nearestBatch; // all the rows at once, through the entry point that takes several
    BatchFunction linearBatch;
};

#if VANTRICS_X86_KERNELS
template <class Sampler>
void walkAvx2Wide(const float* slice, std::int32_t width, const vantrics::detail::AngleGeometry& geometry,
                  float* row)
{
    vantrics::detail::walkAngleAvx2(Sampler{}, slice, width, geometry, row, GatherIndices::wide);
}

template <class Sampler>
void walkAvx512Wide(const float* slice, std::int32_t width, const vantrics::detail::AngleGeometry& geometry,
                    float* row)
{
    vantrics::detail::walkAngleAvx512(Sampler{}, slice, width, geometry, row, GatherIndices::wide);
}

template <class Sampler>
void walkAnglesAvx2Wide(const float* slice, std::int32_t width, const vantrics::detail::AngleGeometry* geometries,
                        std::int32_t count, float* rows)
{
    vantrics::detail::walkAnglesAvx2(Sampler{}, slice, width, geometries, count, rows, GatherIndices::wide);
}

template <class Sampler>
void walkAnglesAvx512Wide(const float* slice, std::int32_t width,
                          const vantrics::detail::AngleGeometry* geometries, std::int32_t count, float* rows)
{
    vantrics::detail::walkAnglesAvx512(Sampler{}, slice, width, geometries, count, rows, GatherIndices::wide);
}
#endif

// The vector paths this processor runs. The ones it cannot run are named once, at start-up.
const std::vector<PathWalk>& pathWalks()
{
    static const std::vector<PathWalk> walks = [] {
        std::vector<PathWalk> result;
        for (const CpuPath path : vantrics::detail::kVectorPaths) {
            const std::string name = vantrics::detail::cpuPathName(path);
            if (!vantrics::detail::cpuPathAvailable(path)) {
                std::fprintf(stderr, "projection_fuzzer: path %s SKIPPED: not run by this processor\n",
                             name.c_str());
                continue;
            }
            result.push_back({name, vantrics::detail::angleWalk<NearestSampler>(path),
                              vantrics::detail::angleWalk<LinearSampler>(path),
                              vantrics::detail::anglesWalk<NearestSampler>(path),
                              vantrics::detail::anglesWalk<LinearSampler>(path)});
#if VANTRICS_X86_KERNELS
            // The gathers' 64-bit indices, which the portable path always uses.
            if (path == CpuPath::avx2) {
                result.push_back({name + " (64-bit gather indices)", &walkAvx2Wide<NearestSampler>,
                                  &walkAvx2Wide<LinearSampler>, &walkAnglesAvx2Wide<NearestSampler>,
                                  &walkAnglesAvx2Wide<LinearSampler>});
            } else if (path == CpuPath::avx512) {
                result.push_back({name + " (64-bit gather indices)", &walkAvx512Wide<NearestSampler>,
                                  &walkAvx512Wide<LinearSampler>, &walkAnglesAvx512Wide<NearestSampler>,
                                  &walkAnglesAvx512Wide<LinearSampler>});
            }
#endif
        }
        for (const PathWalk& walk : result) {
            std::fprintf(stderr, "projection_fuzzer: path %s compared with the scalar walk\n", walk.name.c_str());
        }
        std::fprintf(stderr, "projection_fuzzer: project() runs path %s\n",
                     vantrics::detail::cpuPathName(vantrics::detail::bestCpuPath()));
        return result;
    }();
    return walks;
}

using Geometries = std::vector<vantrics::detail::AngleGeometry>;

// The geometry of every angle of the list, as project() computes it.
Geometries geometriesOf(const std::list<float>& angles, std::int32_t width)
{
    const float sliceOffset = static_cast<float>(-(width / 2));
    Geometries geometries;
    for (const float degrees : angles) {
        geometries.push_back(vantrics::detail::angleGeometry(degrees, sliceOffset));
    }
    return geometries;
}

// The reference sinogram, computed by the scalar walk.
std::vector<float> referenceSinogram(bool linear, const std::vector<float>& slice, std::int32_t width,
                                     const Geometries& geometries)
{
    std::vector<float> sinogram(static_cast<std::size_t>(width) * geometries.size());
    float* row = sinogram.data();
    for (const auto& geometry : geometries) {
        if (linear) {
            vantrics::detail::walkAngle<LinearSampler>(slice.data(), width, geometry, row);
        } else {
            vantrics::detail::walkAngle<NearestSampler>(slice.data(), width, geometry, row);
        }
        row += width;
    }
    return sinogram;
}

using RowLabel = std::string (*)(const Geometries&, const std::list<float>&, std::size_t row);

std::string angleLabel(const Geometries&, const std::list<float>& angles, std::size_t row)
{
    return "angle " + hexBits(*std::next(angles.begin(), static_cast<std::ptrdiff_t>(row)));
}

std::string geometryLabel(const Geometries& geometries, const std::list<float>&, std::size_t row)
{
    const auto& g = geometries[row];
    return std::string("geometry {") + (g.columnStepping ? "columns" : "rows") + ", q " + hexBits(g.q) +
           ", divisor " + hexBits(g.divisor) + ", slope " + hexBits(g.slope) + ", step " + hexBits(g.stepLength) +
           "}";
}

struct Rows {
    std::int32_t width;
    const Geometries& geometries;
    const std::list<float>& angles; // empty for hand-made geometries
    RowLabel label;
};

void checkRows(const std::string& path, const float* got, const std::vector<float>& expected, const Rows& rows)
{
    const auto w = static_cast<std::size_t>(rows.width);
    for (std::size_t i = 0; i < expected.size(); ++i) {
        if (!sameBits(got[i], expected[i])) {
            fail(__LINE__, "same bits as the scalar walk",
                 "path " + path + ", width " + std::to_string(rows.width) + ", " +
                     rows.label(rows.geometries, rows.angles, i / w) + ", bin " + std::to_string(i % w) +
                     ": expected " + hexBits(expected[i]) + ", got " + hexBits(got[i]));
        }
    }
}

// Floats laid against an inaccessible page, so that an access just past their end, or just
// before their start, faults. ASan does not see the kernels' gathers and masked loads and
// stores; the page does.
class GuardedFloats {
public:
    GuardedFloats(std::size_t count, bool againstEnd)
    {
        const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
        const std::size_t bytes = count * sizeof(float);
        const std::size_t dataPages = (bytes + page - 1) / page;
        size_ = (dataPages + 2) * page;
        void* mapping = mmap(nullptr, size_, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        FUZZ_CHECK(mapping != MAP_FAILED, "mmap");
        mapping_ = static_cast<char*>(mapping);
        FUZZ_CHECK(dataPages == 0 || mprotect(mapping_ + page, dataPages * page, PROT_READ | PROT_WRITE) == 0,
                   "mprotect");
        char* first = againstEnd ? mapping_ + page + dataPages * page - bytes : mapping_ + page;
        data_ = reinterpret_cast<float*>(first);
    }
    ~GuardedFloats() { munmap(mapping_, size_); }
    GuardedFloats(const GuardedFloats&) = delete;
    GuardedFloats& operator=(const GuardedFloats&) = delete;

    float* data() const { return data_; }

private:
    char* mapping_ = nullptr;
    std::size_t size_ = 0;
    float* data_ = nullptr;
};

// Every vector path, run directly, on exactly the first W rows of the slice, each against a
// guard page on either side in turn: one row at a time into a row of exactly W bins, then all
// rows at once into exactly as many rows.
void checkPaths(bool linear, const std::vector<float>& slice, const Rows& rows, const std::vector<float>& expected)
{
    const auto w = static_cast<std::size_t>(rows.width);
    for (const bool againstEnd : {true, false}) {
        const GuardedFloats square(w * w, againstEnd);
        std::copy(slice.begin(), slice.begin() + static_cast<std::ptrdiff_t>(w * w), square.data());
        const GuardedFloats row(w, againstEnd);
        for (const PathWalk& path : pathWalks()) {
            std::vector<float> sinogram;
            sinogram.reserve(expected.size());
            for (const auto& geometry : rows.geometries) {
                (linear ? path.linear : path.nearest)(square.data(), rows.width, geometry, row.data());
                sinogram.insert(sinogram.end(), row.data(), row.data() + w);
            }
            checkRows(path.name + (againstEnd ? "" : " (guard before the slice)"), sinogram.data(), expected,
                      rows);
            const GuardedFloats all(expected.size(), againstEnd);
            (linear ? path.linearBatch : path.nearestBatch)(square.data(), rows.width, rows.geometries.data(),
                                                            static_cast<std::int32_t>(rows.geometries.size()),
                                                            all.data());
            checkRows(path.name + ", all rows at once" + (againstEnd ? "" : " (guard before the slice)"),
                      all.data(), expected, rows);
        }
    }
}

// Marks pixels of the slice that project() must not read, from `first` to the end of the
// allocation (the 64 bytes after the last pixel included), so that ASan reports a scalar
// read. The vector kernels' loads escape ASan; checkPaths puts them against guard pages.
class Forbidden {
public:
    Forbidden(const Image& slice, std::uint64_t first)
        : begin_(reinterpret_cast<const char*>(slice.pixels() + first)),
          size_((slice.buffer().size - first) * sizeof(float) + vesk::base::SharedBuffer<float>::kPaddingBytes)
    {
        ASAN_POISON_MEMORY_REGION(begin_, size_);
    }
    ~Forbidden() { ASAN_UNPOISON_MEMORY_REGION(begin_, size_); }
    Forbidden(const Forbidden&) = delete;
    Forbidden& operator=(const Forbidden&) = delete;

private:
    const char* begin_;
    std::size_t size_;
};

// ---------------------------------------------------------------------------------------
// Operations

// Accepts any list; logs nothing but counts the messages (the sink is set once, below).
class DiagnosticProjector final : public BasicForwardProjector {
public:
    using BasicForwardProjector::project;
    int project(Volume&, std::list<float>&, Volume&) override { return 0; }
};

std::uint64_t loggedMessages = 0;

enum class Sharing { Alone = 0, WithOther = 1, WithSlice = 2, IsSlice = 3 };

void fuzzProject(int projectorKind, Input& in)
{
    const std::uint64_t width = sliceWidth(in.u16());
    const std::uint64_t height = sliceHeight(width, in.u16());
    const std::uint64_t priorColumns = in.u8();
    const std::uint64_t priorRows = in.u8();
    const std::uint8_t state = in.u8();
    const auto sharing = static_cast<Sharing>(state & 3);
    const bool priorFits = (state & 4) != 0;
    const bool sliceShared = (state & 8) != 0;
    const bool projectTwice = (state & 16) != 0;

    const std::uint64_t walkedSteps = std::max<std::uint64_t>(1, width <= 4096 ? width * width : 1);
    std::list<float> angles = readAngles(in, std::max<std::uint64_t>(1, kStepBudget / walkedSteps));
    const std::list<float> anglesBefore = angles;
    const std::uint64_t angleCount = angles.size();

    // Images are declared in one place so that Holders can see every one of them.
    Image slice({width, height});
    {
        const std::vector<float> given = in.restAsFloats();
        float* pixels = slice.pixels();
        for (std::uint64_t i = 0; i < slice.buffer().size; ++i) {
            pixels[i] = given.empty() ? 0.0f : given[i % given.size()];
        }
    }
    Image sliceAlias;
    if (sliceShared) {
        sliceAlias = slice;
    }
    Image ownSinogram;
    Image other;
    if (sharing == Sharing::WithSlice) {
        ownSinogram = slice;
    } else if (priorFits && width <= 4096) {
        ownSinogram.resize({angleCount, width});
    } else {
        ownSinogram.resize({priorColumns, priorRows});
    }
    if (sharing != Sharing::WithSlice) {
        fillPattern(ownSinogram, 1000.0f);
    }
    if (sharing == Sharing::WithOther) {
        other = ownSinogram;
    }
    Image& sinogram = sharing == Sharing::IsSlice ? slice : ownSinogram;

    Holders holders;
    for (const Image* image : {&slice, &sliceAlias, &ownSinogram, &other}) {
        holders.add(*image);
    }
    holders.check();

    const bool working = projectorKind != 2;
    // What the projector must do. The working projectors refuse a slice with fewer rows
    // than columns, and a sinogram that would overwrite the slice; the diagnostic one
    // reads only the slice's width and accepts both.
    const bool refused =
        working && (height < width || sharing == Sharing::WithSlice || sharing == Sharing::IsSlice);
    std::uint64_t resultBytes = 0;
    const bool resultFits = allocationBytes(width, angleCount, resultBytes);
    const bool reused = resultFits && width * angleCount == sinogram.buffer().size;
    const bool resizeRefused = !refused && !reused && (!resultFits || resultBytes >= kRefusedBytes);
    if (!refused && !reused && !resizeRefused && resultBytes > kLargestGrantedBytes) {
        return; // the system might grant it: see kLargestGrantedBytes
    }

    // The diagnostic projector clears a sinogram that is the slice, or still shares its buffer.
    const bool sliceIsWritten =
        !working && (sharing == Sharing::IsSlice || (sharing == Sharing::WithSlice && reused));
    const Snapshot sliceBefore(slice);
    const Snapshot sinogramBefore(sinogram);
    const Snapshot otherBefore(other);

    NNForwardProjector nearest;
    LinearForwardProjector linear;
    DiagnosticProjector diagnostic;
    auto project = [&]() -> int {
        switch (projectorKind) {
        case 0:
            return nearest.project(slice, angles, sinogram);
        case 1:
            return linear.project(slice, angles, sinogram);
        default:
            return diagnostic.project(slice, angles, sinogram);
        }
    };

    std::vector<float> expected; // the scalar walk's sinogram, once the first run succeeded
    const int runs = projectTwice ? 2 : 1;
    for (int run = 0; run < runs; ++run) {
        const std::uint64_t messagesBefore = loggedMessages;
        const void* bufferBefore = &sinogram.buffer();
        bool threw = false;
        try {
            int result = 0;
            if (working) {
                // Rows from W on, or every pixel of a slice it must refuse.
                const Forbidden unread(slice, height < width ? 0 : width * width);
                result = project();
            } else {
                result = project();
            }
            FUZZ_CHECK(!refused && !resizeRefused, "project accepted what it must refuse");
            FUZZ_CHECK(result == (working ? 0 : static_cast<int>(angleCount)), "result");
        } catch (const VantricException&) {
            threw = true;
            FUZZ_CHECK(refused, "VantricException from an acceptable call");
        } catch (const VeskException& error) {
            threw = true;
            FUZZ_CHECK(resizeRefused, "VeskException from an allocatable sinogram: " + error.message());
            FUZZ_CHECK(error.message() == "Failed to allocate " + exactByteCount(width, angleCount) + " bytes",
                       error.message());
        } catch (...) {
            FUZZ_CHECK(false, "undocumented exception type");
        }

        holders.check();
        FUZZ_CHECK(sameAngles(angles, anglesBefore), "the angle list changed");
        if (threw) {
            FUZZ_CHECK(sliceBefore.matches(slice), "a refused call changed the slice");
            FUZZ_CHECK(sinogramBefore.matches(sinogram), "a refused call changed the sinogram");
            FUZZ_CHECK(otherBefore.matches(other), "a refused call changed a sharer");
            FUZZ_CHECK(loggedMessages == messagesBefore, "a refused call logged");
            return;
        }

        FUZZ_CHECK(sinogram.dims()[0] == width && sinogram.dims()[1] == angleCount, "sinogram dims");
        if (reused || run > 0) {
            FUZZ_CHECK(&sinogram.buffer() == bufferBefore, "same pixel count, but a new buffer");
        } else {
            FUZZ_CHECK(sinogram.referenceCount() == 1, "a new buffer is not the image's own");
            if (sharing == Sharing::WithOther) {
                FUZZ_CHECK(otherBefore.matches(other), "the sharer lost its old buffer or pixels");
            }
        }
        if (!sliceIsWritten) {
            FUZZ_CHECK(sliceBefore.matches(slice), "the projector changed its slice");
        }

        if (working) {
            const auto w = static_cast<std::int32_t>(width);
            const Geometries geometries = geometriesOf(angles, w);
            const Rows rows{w, geometries, angles, &angleLabel};
            if (run == 0) {
                expected = referenceSinogram(projectorKind == 1, sliceBefore.values, w, geometries);
                checkPaths(projectorKind == 1, sliceBefore.values, rows, expected);
            }
            checkRows("project()", sinogram.pixels(), expected, rows);
        } else {
            const float* pixels = sinogram.pixels();
            for (std::uint64_t i = 0; i < sinogram.elementCount(); ++i) {
                FUZZ_CHECK(bitsOf(pixels[i]) == 0, "diagnostic sinogram pixel is not +0");
            }
            FUZZ_CHECK(loggedMessages - messagesBefore == angleCount, "one message per angle");
        }
    }
}

void fuzzVolume(Input& in)
{
    const bool linearKind = (in.u8() & 1) != 0;
    const std::uint64_t a = in.u8() % 9;
    const std::uint64_t b = in.u8() % 9;
    const std::uint64_t c = in.u8() % 9;
    std::list<float> angles = readAngles(in, 64);
    const std::list<float> anglesBefore = angles;

    Volume slice({a, b, c});
    Volume projection({c, b, a});
    std::fill(slice.pixels(), slice.pixels() + slice.buffer().size, 2.0f);
    std::fill(projection.pixels(), projection.pixels() + projection.buffer().size, 3.0f);

    const std::string expected = linearKind ? "Linear forward projection for multiple slices is not implemented"
                                            : "NN Forward projection for multiple slices is not implemented";
    NNForwardProjector nearest;
    LinearForwardProjector linear;
    try {
        if (linearKind) {
            linear.project(slice, angles, projection);
        } else {
            nearest.project(slice, angles, projection);
        }
        FUZZ_CHECK(false, "the volume project returned");
    } catch (const VantricException& error) {
        FUZZ_CHECK(error.message() == expected, error.message());
    } catch (...) {
        FUZZ_CHECK(false, "undocumented exception type");
    }
    FUZZ_CHECK(sameAngles(angles, anglesBefore), "the angle list changed");
    for (const Volume* volume : {&slice, &projection}) {
        FUZZ_CHECK(volume->referenceCount() == 1, "volume reference count");
        FUZZ_CHECK(volume->elementCount() == a * b * c && volume->buffer().size == a * b * c, "volume size");
    }
    FUZZ_CHECK(
        std::all_of(slice.pixels(), slice.pixels() + slice.buffer().size, [](float v) { return v == 2.0f; }),
        "volume slice changed");
    FUZZ_CHECK(std::all_of(projection.pixels(), projection.pixels() + projection.buffer().size,
                           [](float v) { return v == 3.0f; }),
               "volume projection changed");
}

float geometryValue(Input& in)
{
    static const float kSpecial[] = {
        0.0f,
        -0.0f,
        1.0f,
        -1.0f,
        1e-6f,
        1.0000001e-6f,
        -1e-6f,
        -1.0000001e-6f,
        0.70710677f,
        1.0000001f,
        -1.0000001f,
        2.0f,
        -2.0f,
        0.5f,
        16.0f,
        -16.0f,
        std::numeric_limits<float>::quiet_NaN(),
        std::numeric_limits<float>::infinity(),
        -std::numeric_limits<float>::infinity(),
        1e30f,
        -1e30f,
        std::numeric_limits<float>::max(),
        std::numeric_limits<float>::denorm_min(),
    };
    switch (in.u8() % 4) {
    case 0:
        return in.f32();
    case 1:
        return static_cast<float>(static_cast<std::int16_t>(in.u16())) / 256.0f;
    case 2:
        return kSpecial[in.u8() % (sizeof kSpecial / sizeof kSpecial[0])];
    default:
        return nextFloats(kSpecial[in.u8() % 16], static_cast<std::int8_t>(in.u8()) % 8);
    }
}

// The vector walks are defined for any geometry, not only those angleGeometry() makes:
// each must give the bits of the scalar walk for whatever it is handed.
void fuzzGeometry(Input& in)
{
    const bool linear = (in.u8() & 1) != 0;
    const auto width = static_cast<std::int32_t>(sliceWidth(in.u16()) % 321);
    const std::size_t count = 1 + in.u8() % 8;
    const auto w = static_cast<std::size_t>(width);
    Geometries geometries;
    for (std::size_t i = 0; i < count && (i + 1) * std::max<std::size_t>(1, w * w) <= kStepBudget; ++i) {
        vantrics::detail::AngleGeometry geometry{};
        geometry.columnStepping = (in.u8() & 1) != 0;
        geometry.q = geometryValue(in);
        geometry.divisor = geometryValue(in);
        geometry.slope = geometryValue(in);
        geometry.stepLength = geometryValue(in);
        geometries.push_back(geometry);
    }
    const std::vector<float> given = in.restAsFloats();
    std::vector<float> slice(w * w);
    for (std::size_t i = 0; i < slice.size(); ++i) {
        slice[i] = given.empty() ? 1.0f : given[i % given.size()];
    }
    const std::list<float> noAngles;
    const Rows rows{width, geometries, noAngles, &geometryLabel};
    checkPaths(linear, slice, rows, referenceSinogram(linear, slice, width, geometries));
}

// The back walks likewise: every path adds to the band of a slice (rows; for column stepping rows
// and columns) what the reference adds, bit for bit, and touches no pixel outside the band.
void fuzzBackGeometry(Input& in)
{
    const bool linear = (in.u8() & 1) != 0;
    const auto width = static_cast<std::int32_t>(sliceWidth(in.u16()) % 321);
    const std::size_t count = 1 + in.u8() % 8;
    const auto w = static_cast<std::size_t>(width);
    Geometries geometries;
    for (std::size_t i = 0; i < count && (i + 1) * std::max<std::size_t>(1, w * w) <= kStepBudget; ++i) {
        vantrics::detail::AngleGeometry geometry{};
        geometry.columnStepping = (in.u8() & 1) != 0;
        geometry.q = geometryValue(in);
        geometry.divisor = geometryValue(in);
        geometry.slope = geometryValue(in);
        geometry.stepLength = geometryValue(in);
        geometries.push_back(geometry);
    }
    std::int32_t rowBegin = in.u16() % (width + 1);
    std::int32_t rowEnd = in.u16() % (width + 1);
    if (rowBegin > rowEnd) {
        std::swap(rowBegin, rowEnd);
    }
    std::int32_t columnBegin = in.u16() % (width + 1);
    std::int32_t columnEnd = in.u16() % (width + 1);
    if (columnBegin > columnEnd) {
        std::swap(columnBegin, columnEnd);
    }
    const std::vector<float> given = in.restAsFloats();
    std::vector<float> sinogram(w * geometries.size());
    for (std::size_t i = 0; i < sinogram.size(); ++i) {
        sinogram[i] = given.empty() ? 1.0f : given[i % given.size()];
    }
    std::vector<float> start(w * w);
    for (std::size_t i = 0; i < start.size(); ++i) {
        start[i] = static_cast<float>(i % 7) - 2.5f;
    }
    using vantrics::detail::CpuPath;
    for (const bool columnStepping : {false, true}) {
        Geometries axis;
        std::vector<const float*> rows;
        for (std::size_t i = 0; i < geometries.size(); ++i) {
            if (geometries[i].columnStepping == columnStepping) {
                axis.push_back(geometries[i]);
                rows.push_back(sinogram.data() + i * w);
            }
        }
        if (axis.empty()) {
            continue;
        }
        const vantrics::detail::BackBand band{rowBegin, rowEnd, columnStepping ? columnBegin : 0,
                                              columnStepping ? columnEnd : width};
        const auto walk = [&](CpuPath path, std::vector<float>& slice) {
            slice = start;
            const auto n = static_cast<std::int32_t>(axis.size());
            if (linear) {
                vantrics::detail::anglesBackWalk<vantrics::detail::LinearSampler>(path)(
                    rows.data(), axis.data(), n, width, slice.data(), band);
            } else {
                vantrics::detail::anglesBackWalk<vantrics::detail::NearestSampler>(path)(
                    rows.data(), axis.data(), n, width, slice.data(), band);
            }
        };
        std::vector<float> expected;
        walk(CpuPath::reference, expected);
        for (std::size_t p = 0; p < w * w; ++p) {
            const auto row = static_cast<std::int32_t>(p / w);
            const auto column = static_cast<std::int32_t>(p % w);
            const bool inside =
                row >= band.rowBegin && row < band.rowEnd && column >= band.columnBegin && column < band.columnEnd;
            FUZZ_CHECK(inside || sameBits(expected[p], start[p]),
                       "the reference back walk wrote outside its band");
        }
        for (const CpuPath path : vantrics::detail::kVectorPaths) {
            if (!vantrics::detail::cpuPathAvailable(path)) {
                continue;
            }
            std::vector<float> actual;
            walk(path, actual);
            for (std::size_t p = 0; p < w * w; ++p) {
                FUZZ_CHECK(sameBits(actual[p], expected[p]), std::string(vantrics::detail::cpuPathName(path)) +
                                                                 " back walk, pixel " + std::to_string(p) + ": " +
                                                                 hexBits(actual[p]) + ", reference " +
                                                                 hexBits(expected[p]));
            }
        }
    }
}

// Sizes for buildMask: square and almost square, raw pairs, and the 32-bit row limit.
void maskSizes(Input& in, std::uint64_t dims[2])
{
    static const std::uint64_t kEdges[] = {
        0,
        1,
        2,
        8191,
        8192,
        (std::uint64_t{1} << 24) + 1,
        (std::uint64_t{1} << 31) - 1,
        std::uint64_t{1} << 31,
        std::uint64_t{1} << 32,
        std::numeric_limits<std::uint64_t>::max(),
    };
    switch (in.u8() % 4) {
    case 0:
        dims[0] = dims[1] = in.u16() % 4097;
        break;
    case 1:
        dims[0] = in.u64();
        dims[1] = in.u64();
        break;
    case 2:
        dims[0] = in.u16() % 4097;
        dims[1] = dims[0] + static_cast<std::uint64_t>(static_cast<std::int8_t>(in.u8()));
        break;
    default:
        dims[0] = dims[1] = kEdges[in.u8() % (sizeof kEdges / sizeof kEdges[0])];
        break;
    }
}

void fuzzMask(Input& in)
{
    // Square sizes above this would build a list of millions of rows for one input.
    constexpr std::uint64_t kLargestBuiltMask = 8192;
    NNForwardProjector projector;
    const int calls = 1 + in.u8() % 4;
    bool built = false;
    for (int call = 0; call < calls; ++call) {
        // Exactly two entries: a read beyond dims[1] is an overflow that ASan reports.
        auto* dims = new std::uint64_t[2];
        maskSizes(in, dims);
        const bool square = dims[0] == dims[1];
        if (square && dims[1] > kLargestBuiltMask &&
            dims[1] <= static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max())) {
            delete[] dims;
            continue;
        }
        const auto maskBefore = projector.mask();
        const auto centerBefore = projector.maskCenter();
        const bool refused =
            !square || dims[1] > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max());
        try {
            FUZZ_CHECK(projector.buildMask(dims) == 0, "buildMask result");
            FUZZ_CHECK(!refused, "buildMask accepted what it must refuse");
        } catch (const VantricException& error) {
            FUZZ_CHECK(refused, "VantricException for a square mask: " + error.message());
            if (!square) {
                FUZZ_CHECK(error.message() == "Input slice does not have same number of rows as columns",
                           error.message());
            }
        } catch (...) {
            FUZZ_CHECK(false, "undocumented exception type");
        }

        if (refused) {
            FUZZ_CHECK(projector.mask() == maskBefore, "a refused buildMask changed the mask");
            if (built) {
                const auto center = projector.maskCenter();
                FUZZ_CHECK(bitsOf(center.first) == bitsOf(centerBefore.first) &&
                               bitsOf(center.second) == bitsOf(centerBefore.second),
                           "a refused buildMask changed the centre");
            }
        } else {
            built = true;
            const std::uint64_t size = dims[0];
            const auto& mask = projector.mask();
            const float half = static_cast<float>(size) * 0.5f;
            FUZZ_CHECK(mask.size() == size, "one mask row per slice row");
            FUZZ_CHECK(bitsOf(projector.maskCenter().first) == bitsOf(half) &&
                           bitsOf(projector.maskCenter().second) == bitsOf(half),
                       "mask centre");
            // Inside the columns, first at most one past last, and mirrored about the
            // centre: row i matches row size - i.
            const std::vector<ForwardProjectorBase::MaskRow> rows(mask.begin(), mask.end());
            for (std::uint64_t i = 0; i < rows.size(); ++i) {
                const auto [first, last] = rows[i];
                FUZZ_CHECK(first >= 0 && last <= static_cast<std::int64_t>(size) && first <= last + 1,
                           "mask row " + std::to_string(i) + " of size " + std::to_string(size));
                if (i > 0) {
                    FUZZ_CHECK(rows[i] == rows[size - i], "mask not mirrored at row " + std::to_string(i));
                }
            }
        }
        delete[] dims;
    }
}

std::uint64_t resizeEntry(Input& in)
{
    static const std::uint64_t kEdges[] = {
        0,
        1,
        2,
        3,
        16,
        std::uint64_t{1} << 23,
        std::uint64_t{1} << 31,
        std::uint64_t{1} << 32,
        std::uint64_t{1} << 45,
        (std::uint64_t{1} << 62) - 1,
        std::uint64_t{1} << 62,
        std::uint64_t{1} << 63,
        std::numeric_limits<std::uint64_t>::max(),
    };
    const std::uint8_t mode = in.u8();
    switch (mode % 3) {
    case 0:
        return in.u8();
    case 1:
        return kEdges[in.u8() % (sizeof kEdges / sizeof kEdges[0])];
    default:
        return in.u64();
    }
}

void fuzzResize(Input& in)
{
    const bool shared = (in.u8() & 1) != 0;
    Image image({in.u8(), in.u8()});
    fillPattern(image, 5.0f);
    Image sharer;
    if (shared) {
        sharer = image;
    }
    Holders holders;
    holders.add(image);
    holders.add(sharer);
    holders.check();

    const int steps = 1 + in.u8() % 6;
    for (int step = 0; step < steps; ++step) {
        // Alternate between the two images, so that either side of a sharing is resized.
        Image& target = (step % 2 == 1 && shared) ? sharer : image;
        Image& bystander = &target == &image ? sharer : image;
        Sizes v(in.u8() % 4);
        for (auto& entry : v) {
            entry = resizeEntry(in);
        }

        std::uint64_t bytes = 0;
        const bool shortVector = v.size() < 2;
        const bool fits = !shortVector && allocationBytes(v[0], v[1], bytes);
        const bool keeps = fits && v[0] * v[1] == target.buffer().size;
        const bool refused = shortVector || (!keeps && (!fits || bytes >= kRefusedBytes));
        if (!refused && !keeps && bytes > kLargestGrantedBytes) {
            continue; // the system might grant it: see kLargestGrantedBytes
        }

        const Snapshot before(target);
        const Snapshot bystanderBefore(bystander);
        const bool wasShared = &target.buffer() == &bystander.buffer();
        try {
            target.resize(v);
            FUZZ_CHECK(!refused, "resize accepted what it must refuse");
        } catch (const VeskException& error) {
            FUZZ_CHECK(refused, "resize refused an allocatable size: " + error.message());
            const std::string expected = shortVector
                                             ? "Too short dims vector in resize"
                                             : "Failed to allocate " + exactByteCount(v[0], v[1]) + " bytes";
            FUZZ_CHECK(error.message() == expected, error.message() + " / expected " + expected);
            FUZZ_CHECK(error.name() == "VeskException", error.name());
        } catch (...) {
            FUZZ_CHECK(false, "undocumented exception type");
        }

        holders.check();
        FUZZ_CHECK(bystanderBefore.matches(bystander), "resize changed another image");
        if (refused) {
            FUZZ_CHECK(before.matches(target), "a refused resize changed the image");
            continue;
        }
        FUZZ_CHECK(target.dims()[0] == v[0] && target.dims()[1] == v[1], "dims after resize");
        if (keeps) {
            FUZZ_CHECK(&target.buffer() == before.buffer, "same pixel count, but a new buffer");
            FUZZ_CHECK(before.values.empty() ||
                           std::memcmp(target.pixels(), before.values.data(), before.values.size() * 4) == 0,
                       "same pixel count, but the pixels changed");
            FUZZ_CHECK((&target.buffer() == &bystander.buffer()) == wasShared, "sharing changed");
        } else {
            FUZZ_CHECK(target.referenceCount() == 1, "a new buffer is not the image's own");
            // Writing every pixel of the new buffer shows it is as large as its size says.
            target.fill(-1.0f);
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    pathWalks();
    vesk::logging::Logger::setSink(
        [](const std::string&, vesk::logging::Logger::LogLevel level, const std::string&, const std::string&) {
            FUZZ_CHECK(level == 2, "log level");
            ++loggedMessages;
        });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    Input in(data, size);
    const int operation = in.u8() % 8;
    switch (operation) {
    case 0:
    case 1:
    case 2:
        fuzzProject(operation, in);
        break;
    case 3:
        fuzzMask(in);
        break;
    case 4:
        fuzzResize(in);
        break;
    case 5:
        fuzzVolume(in);
        break;
    case 6:
        fuzzGeometry(in);
        break;
    default:
        fuzzBackGeometry(in);
        break;
    }
    return 0;
}
