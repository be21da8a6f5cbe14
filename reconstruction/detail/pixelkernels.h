#ifndef VANTRICS_RECONSTRUCTION_DETAIL_PIXELKERNELS_H
#define VANTRICS_RECONSTRUCTION_DETAIL_PIXELKERNELS_H

// The pixel-driven back projection of filtered rows, one source per instruction set, chosen at
// run time. Internal: included by the reconstruction library's sources and its own tests.
//
// Every pixel (row r, column k) of a W x W slice sits at x = k - W/2, y = r - W/2 (W/2
// rounded down), as in the projectors. For each angle, in the order of the list, it reads its
// angle's row at the detector coordinate
//
//     d = ((x * c) + (y * s)) + W/2        (c, s: the angle's cosine and sine)
//
// each operation a single-precision one, rounded on its own, in this order. With
// i = floor(d) and f = d - i, the value is ((b - a) * f) + a, where a is bin i and b bin
// i + 1 of the row, either read as 0 outside [-margin, W + margin): a row may carry `margin`
// bins beyond each end of the detector. The pixel's sum starts from what the
// slice holds and adds the values angle after angle: every path gives the same bits.
//
// The projectors keep their CPU dispatch inside libVantrics.so, out of its exported interface,
// so this library has its own small table of paths; whether the processor runs one is asked of
// base/detail/instructionsets.h, as the projectors ask it.

#include <cstddef>
#include <cstdint>

#if !defined(VANTRICS_X86_KERNELS)
#error "VANTRICS_X86_KERNELS is set by the build: link the target with vantrics_flags"
#endif

namespace vantrics::detail {

enum class PixelPath { reference, avx2, avx512 };

// Every path, in order of preference from the last; tests and benchmarks loop over it.
inline constexpr PixelPath kPixelPaths[] = {PixelPath::reference, PixelPath::avx2, PixelPath::avx512};

bool pixelPathAvailable(PixelPath path) noexcept;
PixelPath bestPixelPath() noexcept;
const char* pixelPathName(PixelPath path) noexcept;

// The filtered rows of one slice: bin 0 of row i (count rows, each of `width` bins and
// `margin` more beyond each end) is at rows + i * rowStride, so that bins -margin ..
// width + margin - 1 are readable; row i is read with cosines[i], sines[i].
//
// A row may instead hold `samplesPerBin` samples per bin (sample j at bin j / samplesPerBin),
// `margin` then counting samples: the caller passes the cosines and sines multiplied by
// samplesPerBin (exact for 2), the centre W/2 becomes samplesPerBin * (W/2) and the row holds
// samples -margin .. samplesPerBin * width + margin - 1. With these, d above is exactly
// samplesPerBin times the bin coordinate, and the definition holds with samples for bins.
struct PixelAngles {
    const float* rows;
    std::size_t rowStride;
    const float* cosines;
    const float* sines;
    std::int32_t count;
    std::int32_t margin = 0;
    std::int32_t samplesPerBin = 1;
};

// The detector coordinate of the rotation axis, in samples, and the end of a row's samples.
inline float pixelCentre(const PixelAngles& angles, std::int32_t width) noexcept
{
    return static_cast<float>(angles.samplesPerBin * (width / 2));
}
inline std::int32_t pixelRowEnd(const PixelAngles& angles, std::int32_t width) noexcept
{
    return angles.samplesPerBin * width + angles.margin;
}

// Adds the back projection of `angles` into rows [rowBegin, rowEnd) of the width x width
// `slice`; reads and writes no other row. Only runs on a processor that has the path.
using PixelKernel = void (*)(const PixelAngles& angles, std::int32_t width, float* slice, std::int32_t rowBegin,
                             std::int32_t rowEnd);

PixelKernel pixelKernel(PixelPath path) noexcept;

void backprojectPixelsReference(const PixelAngles& angles, std::int32_t width, float* slice, std::int32_t rowBegin,
                                std::int32_t rowEnd) noexcept;
void backprojectPixelsAvx2(const PixelAngles& angles, std::int32_t width, float* slice, std::int32_t rowBegin,
                           std::int32_t rowEnd) noexcept;
void backprojectPixelsAvx512(const PixelAngles& angles, std::int32_t width, float* slice, std::int32_t rowBegin,
                             std::int32_t rowEnd) noexcept;

// One pixel's value from one row, as defined above.
// `first` and `end` bound the readable bins: [-margin, width + margin).
inline float samplePixel(const float* row, std::int32_t first, std::int32_t end, float x, float y, float c,
                         float s, float half) noexcept
{
    const float d = ((x * c) + (y * s)) + half;
    const float lower = __builtin_floorf(d);
    const float f = d - lower;
    const auto i = static_cast<std::int32_t>(lower);
    const float a = (i >= first && i < end) ? row[i] : 0.0f;
    const float b = (i + 1 >= first && i + 1 < end) ? row[i + 1] : 0.0f;
    return ((b - a) * f) + a;
}

// Adds each pixel's value to out[k] for the columns k in [begin, end) of the slice row at y, one
// pixel at a time: the reference, and the vector paths' pixels left over at the end of a row or
// beyond their window.
inline void addPixels(float* out, std::int32_t begin, std::int32_t end, std::int32_t halfWidth, const float* row,
                      std::int32_t first, std::int32_t last, float y, float c, float s, float half) noexcept
{
    for (std::int32_t k = begin; k < end; ++k) {
        const auto x = static_cast<float>(k - halfWidth);
        out[k] = out[k] + samplePixel(row, first, last, x, y, c, s, half);
    }
}

// Rows of the slice that one pass over the angles updates: small enough to stay in the
// first-level cache together with the row being read.
inline std::int32_t pixelTileRows(std::int32_t width) noexcept
{
    const std::int32_t rows = width > 0 ? 4096 / width : 1;
    return rows < 1 ? 1 : rows;
}

} // namespace vantrics::detail

#endif
