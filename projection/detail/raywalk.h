#ifndef VANTRICS_PROJECTION_DETAIL_RAYWALK_H
#define VANTRICS_PROJECTION_DETAIL_RAYWALK_H

// The ray walk shared by the working projectors, forward and back. It is written once; the
// projectors differ only in the sampler they instantiate it with and the action the traversal
// calls. The pure walk: raw pixel arrays, no image container and no exception (the adapters that
// project and backproject call are projectslice.h and backprojection.h). Internal: included by
// the library's sources only, never installed.
//
// Every float operation below is its own rounded single-precision operation, in the order
// written. Samples are found by truncating a crossing coordinate, so a fused multiply-add
// or a reordered sum would change which pixel a ray reads.

#include <cmath>
#include <cstddef>
#include <cstdint>

// Whether the build has the x86-64 kernel sources (AVX2, AVX-512): 1 on x86-64, 0 elsewhere or
// where the build asks for the portable paths alone. Set by the build for every target
// (cmake/VantricsFlags.cmake), so that the sources built and the paths listed always agree.
#if !defined(VANTRICS_X86_KERNELS)
#error "VANTRICS_X86_KERNELS is set by the build: link the target with vantrics_flags"
#endif

namespace vantrics::detail {

constexpr float kDegreesToRadians = 0.017453292f; // pi / 180 as a float
constexpr double kDiagonal = 0.7071067811865476;  // |sin| above this: step along columns
constexpr double kFlatSlope = 1e-6;               // slopes within this walk every step
constexpr float kEdgeMargin = 0.0001f;

// What every bin of one angle shares.
struct AngleGeometry {
    bool columnStepping; // steps run over columns and the crossing coordinate is a row
    float q;             // (cos + sin) * slice offset
    float divisor;       // sin for column stepping, cos for row stepping
    float slope;         // change of the crossing coordinate per step
    float stepLength;    // length of the ray between two steps
};

inline AngleGeometry angleGeometry(float degrees, float sliceOffset) noexcept
{
    const float phi = kDegreesToRadians * degrees;
    float s = 0.0f;
    float c = 0.0f;
    ::sincosf(phi, &s, &c);
    AngleGeometry geometry{};
    geometry.q = (c + s) * sliceOffset;
    // NaN fails the comparison and so steps along rows.
    geometry.columnStepping = static_cast<double>(std::fabs(s)) > kDiagonal;
    if (geometry.columnStepping) {
        geometry.divisor = s;
        geometry.slope = (-c) / s;
        geometry.stepLength = 1.0f / std::fabs(s);
    } else {
        geometry.divisor = c;
        geometry.slope = (-s) / c;
        geometry.stepLength = 1.0f / std::fabs(c);
    }
    return geometry;
}

// Converts a step position that has already been through ceil or floor. Positions far
// outside the slice are clamped first, to values that give the same steps after the
// range is clamped to [0, W], so the conversion to int never overflows.
inline std::int32_t stepIndex(float position, float width) noexcept
{
    const float low = -1.0f;
    const float high = width + 1.0f;
    if (!(position >= low)) {
        position = low;
    } else if (position > high) {
        position = high;
    }
    return static_cast<std::int32_t>(position);
}

// The steps [first, end) over which the ray of one bin lies on the slice, and its
// crossing coordinate at the first of them.
struct BinWalk {
    std::int32_t first;
    std::int32_t end;
    float crossing;
};

inline BinWalk binWalk(const AngleGeometry& geometry, float binPosition, std::int32_t width) noexcept
{
    const float widthF = static_cast<float>(width);
    const float g = geometry.slope;
    const float m = (binPosition - geometry.q) / geometry.divisor;
    const float h = 0.5f + m;
    const float a = -(h - kEdgeMargin) / g;
    const float b = ((widthF - h) - kEdgeMargin) / g;

    std::int32_t v = 0;
    std::int32_t u = width;
    const double slope = static_cast<double>(g);
    if (slope > kFlatSlope || slope < -kFlatSlope) {
        const float entry = slope > kFlatSlope ? a : b;
        const float exit = slope > kFlatSlope ? b : a;
        v = stepIndex(std::ceil(entry), widthF);
        u = stepIndex(std::floor(exit), widthF) + 1;
        if (v < 0) {
            v = 0;
        }
        if (u > width) {
            u = width;
        }
    }
    if (v >= width) {
        v = width - 1;
    }
    return BinWalk{v, u, m + static_cast<float>(v) * g};
}

// The arithmetic of one lane, spelled as the vector paths' Lanes spell theirs, so that the
// reference walk takes its weights from sampleweights-inl.h, as every vector path does.
namespace scalar {
struct Lanes {
    using Floats = float;
    using Ints = std::int32_t;
    static float add(float a, float b) noexcept { return a + b; }
    static float sub(float a, float b) noexcept { return a - b; }
    static float mul(float a, float b) noexcept { return a * b; }
    static float broadcast(float x) noexcept { return x; }
    static float toFloats(std::int32_t i) noexcept { return static_cast<float>(i); }
};

#include "projection/detail/sampleweights-inl.h"
} // namespace scalar

// Samples the pixel in which the ray crosses the current row or column; its transpose adds a
// value to that pixel.
struct NearestSampler {
    static constexpr int kTaps = 1; // pixels read per sample

    static float limit(std::int32_t width) noexcept { return static_cast<float>(width); }

    // `line` is the first pixel of the current row or column, `stride` the distance between
    // neighbours along the crossing axis.
    static float sample(const float* line, std::size_t stride, float z) noexcept
    {
        return line[static_cast<std::size_t>(static_cast<std::int32_t>(z)) * stride];
    }

    // The pixel that sample() reads, with weight 1, receives `value`.
    static void scatter(float* line, std::size_t stride, float z, float value) noexcept
    {
        float& pixel = line[static_cast<std::size_t>(static_cast<std::int32_t>(z)) * stride];
        pixel = pixel + value;
    }
};

// Interpolates between the two pixels beside the crossing point, towards the next index.
struct LinearSampler {
    static constexpr int kTaps = 2;

    static float limit(std::int32_t width) noexcept { return static_cast<float>(width - 1); }

    static float sample(const float* line, std::size_t stride, float z) noexcept
    {
        const std::int32_t r0 = static_cast<std::int32_t>(z);
        const float a = line[static_cast<std::size_t>(r0) * stride];
        const float b = line[static_cast<std::size_t>(r0 + 1) * stride];
        return scalar::sampleTaps<kTaps>(a, b, z, r0);
    }

    // The weights that sample() gives its two pixels (sampleweights-inl.h): the lower pixel
    // receives value * (1 - fraction) first, then the upper one value * fraction.
    static void scatter(float* line, std::size_t stride, float z, float value) noexcept
    {
        const std::int32_t r0 = static_cast<std::int32_t>(z);
        float lower = 0.0f;
        float upper = 0.0f;
        scalar::scatterWeights<kTaps>(value, z, r0, lower, upper);
        float& a = line[static_cast<std::size_t>(r0) * stride];
        float& b = line[static_cast<std::size_t>(r0 + 1) * stride];
        a = a + lower;
        b = b + upper;
    }
};

// The traversal of one angle, bins [0, width) in order and the steps of each bin in order, that
// both directions share. At every step whose crossing z lies over the slice (z >= 0 and
// z < Sampler::limit) it calls action.step(k, z); around each bin it calls
// action.beginBin(bin) and action.endBin(bin). The crossing is carried from step to step by
// addition, whether or not the step samples.
template <class Sampler, class Action>
inline void walkRays(std::int32_t width, const AngleGeometry& geometry, Action& action) noexcept
{
    const float binOffset = static_cast<float>(-(width / 2));
    const float limit = Sampler::limit(width);
    float t = 0.0f;
    for (std::int32_t bin = 0; bin < width; ++bin) {
        const BinWalk walk = binWalk(geometry, binOffset + t, width);
        action.beginBin(bin);
        float z = walk.crossing;
        for (std::int32_t k = walk.first; k < walk.end; ++k) {
            if (z >= 0.0f && z < limit) {
                action.step(k, z);
            }
            z = z + geometry.slope;
        }
        action.endBin(bin);
        t = t + 1.0f;
    }
}

// The lines of one angle: column stepping walks down the columns, row stepping along the rows.
struct AngleLines {
    std::size_t line;  // from the line of step k to that of step k + 1
    std::size_t cross; // between neighbours along the crossing axis

    AngleLines(const AngleGeometry& geometry, std::int32_t width) noexcept
        : line(geometry.columnStepping ? 1 : static_cast<std::size_t>(width)),
          cross(geometry.columnStepping ? static_cast<std::size_t>(width) : 1)
    {
    }
};

// The forward action: each bin sums its samples in step order and writes the sum times the
// step length.
template <class Sampler>
struct SumAction {
    const float* slice;
    AngleLines lines;
    float stepLength;
    float* row;
    float sum = 0.0f;

    void beginBin(std::int32_t) noexcept { sum = 0.0f; }
    void step(std::int32_t k, float z) noexcept
    {
        sum = sum + Sampler::sample(slice + static_cast<std::size_t>(k) * lines.line, lines.cross, z);
    }
    void endBin(std::int32_t bin) noexcept { row[bin] = sum * stepLength; }
};

// One sinogram row: every bin of one angle, one bin at a time. This is the reference
// path; faster paths must give the same bits.
template <class Sampler>
void walkAngle(const float* slice, std::int32_t width, const AngleGeometry& geometry, float* row) noexcept
{
    SumAction<Sampler> action{slice, AngleLines(geometry, width), geometry.stepLength, row};
    walkRays<Sampler>(width, geometry, action);
}

// The pixels a back walk may write: rows [rowBegin, rowEnd) and columns [columnBegin, columnEnd)
// of a W x W slice. The vector walks take a band of rows for either stepping axis, and a band of
// columns for column stepping only (row stepping: columns [0, W)): each cuts the band along the
// axis its steps run, where cutting costs nothing.
struct BackBand {
    std::int32_t rowBegin;
    std::int32_t rowEnd;
    std::int32_t columnBegin;
    std::int32_t columnEnd;

    static BackBand rows(std::int32_t begin, std::int32_t end, std::int32_t width) noexcept
    {
        return BackBand{begin, end, 0, width};
    }
    static BackBand columns(std::int32_t begin, std::int32_t end, std::int32_t width) noexcept
    {
        return BackBand{0, width, begin, end};
    }
};

// The back action, the transpose of SumAction: each bin's value, times the step length, goes to
// the pixels its samples read, with the weights they read them with. Only pixels of the band are
// written: the lines of steps [stepBegin, stepEnd), and on them the crossing indices
// [crossBegin, crossEnd).
template <class Sampler>
struct ScatterAction {
    float* slice;
    AngleLines lines;
    float stepLength;
    const float* row;
    std::int32_t stepBegin;
    std::int32_t stepEnd;
    std::int32_t crossBegin;
    std::int32_t crossEnd;
    float value = 0.0f;

    ScatterAction(float* slice, const AngleGeometry& geometry, std::int32_t width, const float* row,
                  const BackBand& band) noexcept
        : slice(slice),
          lines(geometry, width),
          stepLength(geometry.stepLength),
          row(row),
          stepBegin(geometry.columnStepping ? band.columnBegin : band.rowBegin),
          stepEnd(geometry.columnStepping ? band.columnEnd : band.rowEnd),
          crossBegin(geometry.columnStepping ? band.rowBegin : band.columnBegin),
          crossEnd(geometry.columnStepping ? band.rowEnd : band.columnEnd)
    {
    }

    void beginBin(std::int32_t bin) noexcept { value = row[bin] * stepLength; }
    void step(std::int32_t k, float z) noexcept
    {
        if (k < stepBegin || k >= stepEnd) {
            return;
        }
        float* line = slice + static_cast<std::size_t>(k) * lines.line;
        // Each pixel of the sample is kept to the band's crossing indices.
        const std::int32_t r0 = static_cast<std::int32_t>(z);
        if (r0 >= crossBegin && r0 + Sampler::kTaps - 1 < crossEnd) {
            Sampler::scatter(line, lines.cross, z, value);
        } else if (Sampler::kTaps == 2) {
            float lower = 0.0f;
            float upper = 0.0f;
            scalar::scatterWeights<Sampler::kTaps>(value, z, r0, lower, upper);
            if (r0 + 1 >= crossBegin && r0 + 1 < crossEnd) {
                // Only the upper pixel of a linear sample lies in the band.
                float& b = line[static_cast<std::size_t>(r0 + 1) * lines.cross];
                b = b + upper;
            } else if (r0 >= crossBegin && r0 < crossEnd) {
                // Only the lower one.
                float& a = line[static_cast<std::size_t>(r0) * lines.cross];
                a = a + lower;
            }
        }
    }
    void endBin(std::int32_t) noexcept {}
};

// Adds the back projection of one sinogram row to the pixels of `band` in `slice`: bins in
// order, and the steps of each bin in order. This is the reference path of the back projection.
template <class Sampler>
void backWalkAngle(const float* row, std::int32_t width, const AngleGeometry& geometry, float* slice,
                   const BackBand& band) noexcept
{
    ScatterAction<Sampler> action(slice, geometry, width, row, band);
    walkRays<Sampler>(width, geometry, action);
}

#if VANTRICS_X86_KERNELS
// The walks of sixteen neighbouring bins as the AVX-512 path sets them up: bin i of `walks`
// is binWalk(geometry, binOffset + (t + i), width), for t an exact bin counter below
// 2^24 - 16. Runs only where that path is available; for its tests.
void binWalksAvx512(const AngleGeometry& geometry, std::int32_t width, float t, BinWalk* walks) noexcept;
#endif

// The ways a sinogram row can be walked. Every path gives the bits of the reference path for
// every input; they differ only in speed. `portable` is the vector walk on plain C++ arrays
// (walkkernels_portable.cpp), which runs on every processor.
enum class CpuPath { reference, avx2, avx512, portable };

// The paths of the vector walk in order of preference: bestCpuPath takes the first one the
// processor runs, and the path tests, the fuzzer, the digest check and the benchmarks go through
// this list. The portable path runs everywhere and comes last: never before an instruction set,
// but before the reference, so that every build runs the walk the instruction sets share, and
// the reference is walked only where a caller names it. The two take about the same time (bench/,
// "portable" beside "reference": 0.7 to 1.3 times the reference's, forward and back, 512 and
// 1024 pixels wide). Builds for other processors than x86-64 have the portable path alone. Adding a path takes one kernel source exporting its CpuKernels
// (walkkernels.h), one entry here and one in the table of walkdispatch.cpp.
#if VANTRICS_X86_KERNELS
constexpr CpuPath kVectorPaths[] = {CpuPath::avx512, CpuPath::avx2, CpuPath::portable};
#else
constexpr CpuPath kVectorPaths[] = {CpuPath::portable};
#endif

// Whether this processor and its operating system run the path. Asks the compiler's
// feature check each time; nothing is kept here.
bool cpuPathAvailable(CpuPath path) noexcept;
// The fastest path this processor runs.
CpuPath bestCpuPath() noexcept;
const char* cpuPathName(CpuPath path) noexcept;

template <class Sampler>
using AngleWalk = void (*)(const float* slice, std::int32_t width, const AngleGeometry& geometry, float* row);

// The walk of one sinogram row on the given path. The path must be available.
template <class Sampler>
AngleWalk<Sampler> angleWalk(CpuPath path) noexcept;

template <>
AngleWalk<NearestSampler> angleWalk<NearestSampler>(CpuPath path) noexcept;
template <>
AngleWalk<LinearSampler> angleWalk<LinearSampler>(CpuPath path) noexcept;

// The walk of the rows of `count` angles: row i, at rows + i * width, for geometries[i].
template <class Sampler>
using AnglesWalk = void (*)(const float* slice, std::int32_t width, const AngleGeometry* geometries,
                            std::int32_t count, float* rows);

// The walk of several sinogram rows on the given path. The path must be available.
template <class Sampler>
AnglesWalk<Sampler> anglesWalk(CpuPath path) noexcept;

template <>
AnglesWalk<NearestSampler> anglesWalk<NearestSampler>(CpuPath path) noexcept;
template <>
AnglesWalk<LinearSampler> anglesWalk<LinearSampler>(CpuPath path) noexcept;

// The back walk of `count` angles, all of one stepping axis: adds the back projection of
// sinogram row rows[i], walked for geometries[i], to the pixels of `band` in `slice` (W x W),
// angle after angle in the order given, and touches no other pixel (BackBand says which bands
// the vector paths take).
template <class Sampler>
using AnglesBackWalk = void (*)(const float* const* rows, const AngleGeometry* geometries, std::int32_t count,
                                std::int32_t width, float* slice, const BackBand& band);

// The back walk on the given path. The path must be available.
template <class Sampler>
AnglesBackWalk<Sampler> anglesBackWalk(CpuPath path) noexcept;

template <>
AnglesBackWalk<NearestSampler> anglesBackWalk<NearestSampler>(CpuPath path) noexcept;
template <>
AnglesBackWalk<LinearSampler> anglesBackWalk<LinearSampler>(CpuPath path) noexcept;

// Rows of one slice handed from one stage of a back projection to the next: a staged back walk
// (below) walks chunks of `chunkRows` rows (at least 1), calling wait(context, k) before it adds
// to rows below k and done(context, k) once rows below k hold its additions, for increasing k
// ending at W. Neither may throw.
struct RowGate {
    void* context;
    void (*wait)(void* context, std::int32_t rowEnd) noexcept;
    void (*done)(void* context, std::int32_t rowEnd) noexcept;
    std::int32_t chunkRows;
};

// The staged back walk of `count` angles that all step along rows (or are walked as if they did,
// over a transposed slice): what AnglesBackWalk adds to the whole slice, the same bits, but with
// every angle set up once and the rows taken a chunk at a time, all angles over a chunk before
// the next, each chunk between gate.wait and gate.done. With `clear`, each chunk's rows are zeroed
// first. Stages over consecutive angles, each waiting for the one before, so add every angle to
// every pixel in list order while they run at once.
template <class Sampler>
using AnglesStagedBackWalk = void (*)(const float* const* rows, const AngleGeometry* geometries,
                                      std::int32_t count, std::int32_t width, float* slice, bool clear,
                                      const RowGate& gate);

// The chunks of a staged back walk, the same on every path: for each chunk [k0, k1) of gate.chunkRows
// rows, in order, waits at the gate, zeroes the chunk's rows with `clear`, calls add(k0, k1),
// and tells the gate.
template <class Add>
void walkStageChunks(std::int32_t width, float* slice, bool clear, const RowGate& gate, Add&& add) noexcept
{
    const auto w = static_cast<std::size_t>(width);
    const std::int32_t chunk = gate.chunkRows > 0 ? gate.chunkRows : 1;
    for (std::int32_t k0 = 0; k0 < width; k0 += chunk) {
        const std::int32_t k1 = width - k0 < chunk ? width : k0 + chunk;
        gate.wait(gate.context, k1);
        if (clear) {
            for (float* p = slice + static_cast<std::size_t>(k0) * w;
                 p != slice + static_cast<std::size_t>(k1) * w; ++p) {
                *p = 0.0f;
            }
        }
        add(k0, k1);
        gate.done(gate.context, k1);
    }
}

// The staged back walk on the given path. The path must be available.
template <class Sampler>
AnglesStagedBackWalk<Sampler> anglesStagedBackWalk(CpuPath path) noexcept;

template <>
AnglesStagedBackWalk<NearestSampler> anglesStagedBackWalk<NearestSampler>(CpuPath path) noexcept;
template <>
AnglesStagedBackWalk<LinearSampler> anglesStagedBackWalk<LinearSampler>(CpuPath path) noexcept;

// The rows of one chunk of a staged back walk with `stages` stages a pass: about kStageChunkBytes
// of the slice, and for a linear walk in a pipeline of at most kShallowStages stages twice that;
// at least 4 rows. A stage follows the one before it a chunk and a quarter behind, so smaller
// chunks fill and drain a deep pipeline sooner, and larger ones cost less per chunk where the
// sample costs more. The sizes come from the staged benchmarks (backStages and the thread counts
// of bench/parallel_bench.cpp, 1024 x 720): 64 KiB served nearest best at every depth and linear
// in deep pipelines, 128 KiB linear in shallow ones; 32 KiB was slower for both.
constexpr std::int32_t kStageChunkBytes = 65536;
constexpr std::uint64_t kShallowStages = 8;

template <class Sampler>
std::int32_t stageChunkRows(std::int32_t width, std::uint64_t stages) noexcept
{
    const std::int32_t bytes = stages > kShallowStages ? kStageChunkBytes : Sampler::kTaps * kStageChunkBytes;
    const std::int32_t rows = width > 0 ? bytes / static_cast<std::int32_t>(sizeof(float)) / width : 4;
    return rows > 4 ? rows : 4;
}

// Angles are handed to the walk this many at a time.
constexpr std::int32_t kAnglesPerWalk = 32;

} // namespace vantrics::detail

#endif
