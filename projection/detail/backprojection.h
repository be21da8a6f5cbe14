#ifndef VANTRICS_PROJECTION_DETAIL_BACKPROJECTION_H
#define VANTRICS_PROJECTION_DETAIL_BACKPROJECTION_H

// The back projection behind NNBackProjector and LinearBackProjector, and behind the passes the
// layers above share it out with (sibling::BackPasses): the transpose of the
// forward walk of the same sampler, through the same traversal (walkRays in raywalk.h).
// Internal: included by the library's sources and its own tests only.
//
// Order of accumulation. Every pixel starts at +0.0 and receives, one addition at a time:
//  1. the contributions of the angles that step along rows (|sin| <= 1/sqrt(2), NaN included),
//     in list order; then those of the angles that step along columns, in list order;
//  2. within one angle, those of its bins in increasing order (a pixel lies on one line of the
//     angle, so it hears from at most one step of each bin);
//  3. within one bin, a linear sample gives its lower pixel value * (1 - fraction), its upper
//     one value * fraction; value is the sinogram entry times the angle's step length.
// Finally the pixel becomes scale * sum. Every CPU path and every split into row bands keeps
// this order, so the bits do not depend on either.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <list>
#include <type_traits>
#include <vector>

#include "base/core/timage.h"
#include "projection/rowprogress.h"
#include "projection/detail/angletable.h"
#include "projection/detail/raywalk.h"
#include "projection/detail/throw.h"

namespace vantrics::detail {

// Adds the back projection of the angles of one stepping axis, in list order, to the pixels of
// `band` (BackBand: a band of columns for column stepping only). With `asRows`, the angles that
// step along columns are walked over a transposed slice (line k holds column k) as if they stepped
// along rows: the walk then adds the same values to the same pixels, moved, in the same order, and
// its lines are contiguous rows rather than columns gathered into strips; `band` is then a band of
// the transposed slice's rows, that is of the slice's columns.
template <class Sampler, class Angles>
void addAnglesOfAxis(const float* sinogram, std::int32_t width, const Angles& angles, bool columnStepping,
                     float* slice, const BackBand& band, CpuPath path, bool asRows = false) noexcept
{
    const AnglesBackWalk<Sampler> walk = anglesBackWalk<Sampler>(path);
    const auto w = static_cast<std::size_t>(width);
    AngleGeometry geometries[kAnglesPerWalk];
    const float* rows[kAnglesPerWalk];
    const bool walkedAsColumns = columnStepping && !asRows;
    std::int32_t count = 0;
    const float* row = sinogram;
    forEachGeometry(angles, width, [&](const AngleGeometry& geometry) {
        if (geometry.columnStepping == columnStepping) {
            geometries[count] = geometry;
            geometries[count].columnStepping = walkedAsColumns;
            rows[count] = row;
            if (++count == kAnglesPerWalk) {
                walk(rows, geometries, count, width, slice, band);
                count = 0;
            }
        }
        row += w;
    });
    if (count > 0) {
        walk(rows, geometries, count, width, slice, band);
    }
}

// The tiles in which the transposes below move pixels: a tile's rows and its columns each stay in
// the nearest cache. Eight rather than sixteen: where the rows lie a power of two apart (W 1024,
// 2048), the lines of a tile's column share one set of the first-level cache, and sixteen of
// them no longer fit (a whole 1024 x 1024 slice in place took 5.7 ms with 16, 2.3 ms with 8;
// 1000 x 1000, 0.56 and 0.67 ms).
constexpr std::int32_t kTransposeTile = 8;

// Transposes the W x W image p in place; with `scaled`, every pixel becomes scale times itself
// on the way (each pixel is moved, and multiplied, once).
template <bool scaled>
void transposeSquare(float* p, std::int32_t width, float scale) noexcept
{
    const auto w = static_cast<std::size_t>(width);
    for (std::int32_t i0 = 0; i0 < width; i0 += kTransposeTile) {
        const std::int32_t i1 = width - i0 < kTransposeTile ? width : i0 + kTransposeTile;
        for (std::int32_t j0 = i0; j0 < width; j0 += kTransposeTile) {
            const std::int32_t j1 = width - j0 < kTransposeTile ? width : j0 + kTransposeTile;
            for (std::int32_t i = i0; i < i1; ++i) {
                for (std::int32_t j = j0 == i0 ? i + 1 : j0; j < j1; ++j) {
                    float& a = p[static_cast<std::size_t>(i) * w + static_cast<std::size_t>(j)];
                    float& b = p[static_cast<std::size_t>(j) * w + static_cast<std::size_t>(i)];
                    const float x = a;
                    a = scaled ? scale * b : b;
                    b = scaled ? scale * x : x;
                }
            }
        }
        if (scaled) {
            for (std::int32_t i = i0; i < i1; ++i) {
                float& d = p[static_cast<std::size_t>(i) * (w + 1)];
                d = scale * d;
            }
        }
    }
}

// Columns [begin, end) of the W x W image `from` into rows [begin, end) of the W x W image `to`
// (to[c][r] = from[r][c]), or with `toColumns` the reverse, rows of `from` into columns of `to`;
// with `scaled`, times `scale`. Touches no other pixel of either.
template <bool toColumns, bool scaled>
void transposeBand(const float* from, float* to, std::int32_t width, std::int32_t begin, std::int32_t end,
                   float scale) noexcept
{
    const auto w = static_cast<std::size_t>(width);
    for (std::int32_t r0 = 0; r0 < width; r0 += kTransposeTile) {
        const std::int32_t r1 = width - r0 < kTransposeTile ? width : r0 + kTransposeTile;
        for (std::int32_t c = begin; c < end; ++c) {
            for (std::int32_t r = r0; r < r1; ++r) {
                const std::size_t inColumn = static_cast<std::size_t>(r) * w + static_cast<std::size_t>(c);
                const std::size_t inRow = static_cast<std::size_t>(c) * w + static_cast<std::size_t>(r);
                const float x = from[toColumns ? inRow : inColumn];
                to[toColumns ? inColumn : inRow] = scaled ? scale * x : x;
            }
        }
    }
}

// Adds nothing of its own: zeroes the rows [rowBegin, rowEnd) of one W x W slice, adds the back
// projection of every angle to them in the defined order, and scales them. A whole slice takes
// its column-stepping angles transposed in place (addAnglesOfAxis, asRows), and its scale on the
// way back; a band of rows takes them through strips of its columns.
template <class Sampler, class Angles>
void backprojectPlane(const float* sinogram, std::int32_t width, const Angles& angles, float scale, float* slice,
                      std::int32_t rowBegin, std::int32_t rowEnd, CpuPath path) noexcept
{
    const auto w = static_cast<std::size_t>(width);
    float* band = slice + static_cast<std::size_t>(rowBegin) * w;
    float* bandEnd = slice + static_cast<std::size_t>(rowEnd) * w;
    std::fill(band, bandEnd, 0.0f);
    if (rowBegin == 0 && rowEnd == width && width > 0) {
        const BackBand whole = BackBand::rows(0, width, width);
        addAnglesOfAxis<Sampler>(sinogram, width, angles, false, slice, whole, path);
        transposeSquare<false>(slice, width, 1.0f);
        addAnglesOfAxis<Sampler>(sinogram, width, angles, true, slice, whole, path, true);
        transposeSquare<true>(slice, width, scale);
        return;
    }
    if (rowBegin < rowEnd) {
        for (const bool columnStepping : {false, true}) {
            addAnglesOfAxis<Sampler>(sinogram, width, angles, columnStepping, slice,
                                     BackBand::rows(rowBegin, rowEnd, width), path);
        }
    }
    for (float* pixel = band; pixel != bandEnd; ++pixel) {
        *pixel = scale * *pixel;
    }
}

// The two passes of one slice that threads share out without changing a bit (the order above
// adds the row-stepping angles to every pixel before the column-stepping ones). The row pass
// zeroes the rows [rowBegin, rowEnd) and adds the row-stepping angles to them; once it has run
// over every row, the column pass adds the column-stepping angles to the columns
// [columnBegin, columnEnd) and scales them. Each pass cuts its band along the axis its angles
// step, so no band walks a step outside it.
template <class Sampler, class Angles>
void backprojectRowPassPlane(const float* sinogram, std::int32_t width, const Angles& angles, float* slice,
                             std::int32_t rowBegin, std::int32_t rowEnd, CpuPath path) noexcept
{
    const auto w = static_cast<std::size_t>(width);
    std::fill(slice + static_cast<std::size_t>(rowBegin) * w, slice + static_cast<std::size_t>(rowEnd) * w, 0.0f);
    if (rowBegin < rowEnd) {
        addAnglesOfAxis<Sampler>(sinogram, width, angles, false, slice, BackBand::rows(rowBegin, rowEnd, width),
                                 path);
    }
}

template <class Sampler, class Angles>
void backprojectColumnPassPlane(const float* sinogram, std::int32_t width, const Angles& angles, float scale,
                                float* slice, std::int32_t columnBegin, std::int32_t columnEnd,
                                CpuPath path) noexcept
{
    if (columnBegin >= columnEnd) {
        return;
    }
    addAnglesOfAxis<Sampler>(sinogram, width, angles, true, slice,
                             BackBand::columns(columnBegin, columnEnd, width), path);
    const auto w = static_cast<std::size_t>(width);
    for (std::size_t r = 0; r < w; ++r) {
        float* line = slice + r * w;
        for (std::int32_t c = columnBegin; c < columnEnd; ++c) {
            line[c] = scale * line[c];
        }
    }
}

// backprojectColumnPassPlane through `transposed`, a W x W image of which only rows
// [columnBegin, columnEnd) are written: the band's columns are copied into those rows, walked
// there as rows (addAnglesOfAxis, asRows) and copied back, scaled. Bands of one slice may share
// one `transposed`.
template <class Sampler, class Angles>
void backprojectColumnPassTransposedPlane(const float* sinogram, std::int32_t width, const Angles& angles,
                                          float scale, float* slice, std::int32_t columnBegin,
                                          std::int32_t columnEnd, float* transposed, CpuPath path) noexcept
{
    if (columnBegin >= columnEnd) {
        return;
    }
    transposeBand<false, false>(slice, transposed, width, columnBegin, columnEnd, 1.0f);
    addAnglesOfAxis<Sampler>(sinogram, width, angles, true, transposed,
                             BackBand::rows(columnBegin, columnEnd, width), path, true);
    transposeBand<true, true>(transposed, slice, width, columnBegin, columnEnd, scale);
}

// The first and the last stage of the column pass copy the slice into the transposed image and
// back, which costs about as much as walking kStageCopyInAngles and kStageCopyBackAngles angles.
// Both stages lie on the pipeline's longest path (every other stage follows the first, and the
// last finishes the call), so they take that many angles fewer. At 1024 x 720, nearest, two
// stages per thread, two rounds in turn: 25.7 and 25.2 ms at 8 threads against 26.9 and 27.0 ms
// with even stages, 17.3 and 16.9 ms at 15 against 19.3 and 18.3 ms. Of the weights tried (1 and
// 2, 1.5 and 4, 2 and 3, 2 and 6, 3 and 8, 4 and 12 angles), 3 and 8 did as well as any.
constexpr std::size_t kStageCopyInAngles = 3;
constexpr std::size_t kStageCopyBackAngles = 8;

// Where stage `stage` of `stages` begins among `count` angles whose first stage also does the
// work of `before` angles and whose last that of `after`: the pass is cut evenly as a list of
// `before` + `count` + `after` items, and each stage takes the angles among its items. So the
// stages take consecutive runs of the angles, in order, between them all of them; stage `stages`
// begins at `count`.
inline std::size_t stageBound(std::size_t count, std::uint64_t stage, std::uint64_t stages, std::size_t before = 0,
                              std::size_t after = 0) noexcept
{
    if (stage >= stages) {
        return count;
    }
    const auto items = static_cast<unsigned __int128>(before) + count + after;
    const auto item = static_cast<unsigned __int128>(items * stage / stages);
    return item <= before ? 0 : static_cast<std::size_t>(std::min<unsigned __int128>(item - before, count));
}

// The staged passes (sibling::BackPasses::rowStage and columnStage): stage
// `stage` of `stages` of the angles of one stepping axis, in list order, added to `lines` (the
// slice, or for column stepping its transposed copy) by the staged walk through `gate`.
template <class Sampler, class Angles>
void backprojectStagePlane(const float* sinogram, std::int32_t width, const Angles& angles, bool columnStepping,
                           std::uint64_t stage, std::uint64_t stages, float* lines, bool clear,
                           const RowGate& gate, CpuPath path)
{
    const auto w = static_cast<std::size_t>(width);
    std::vector<AngleGeometry> geometries;
    std::vector<const float*> rows;
    const float* row = sinogram;
    forEachGeometry(angles, width, [&](const AngleGeometry& geometry) {
        if (geometry.columnStepping == columnStepping) {
            geometries.push_back(geometry);
            geometries.back().columnStepping = false; // walked along the lines
            rows.push_back(row);
        }
        row += w;
    });
    // Only the column pass copies (StageGate).
    const std::size_t before = columnStepping ? kStageCopyInAngles : 0;
    const std::size_t after = columnStepping ? kStageCopyBackAngles : 0;
    const std::size_t first = stageBound(rows.size(), stage, stages, before, after);
    const std::size_t end = stageBound(rows.size(), stage + 1, stages, before, after);
    anglesStagedBackWalk<Sampler>(path)(rows.data() + first, geometries.data() + first,
                                        static_cast<std::int32_t>(end - first), width, lines, clear, gate);
}

// The width of a sinogram as the walk counts it; refuses one too wide for the walk's indices.
inline std::int32_t backProjectionWidth(std::uint64_t columns)
{
    if (columns > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max())) {
        VANTRICS_THROW("Sinogram has too many columns for a slice");
    }
    return static_cast<std::int32_t>(columns);
}

// Whether `count` slices of W x W floats can be addressed at all.
inline bool slicesFit(std::uint64_t width, std::uint64_t count) noexcept
{
    std::uint64_t pixels = 0;
    std::uint64_t bytes = 0;
    return !__builtin_mul_overflow(width, width, &pixels) && !__builtin_mul_overflow(pixels, count, &pixels) &&
           !__builtin_mul_overflow(pixels, std::uint64_t{sizeof(float)}, &bytes) &&
           bytes <= static_cast<std::uint64_t>(std::numeric_limits<std::ptrdiff_t>::max());
}

// The checks every back projection makes before it changes anything.
template <class Sinogram, class Slice>
std::int32_t checkBackProjection(const Sinogram& sinogram, std::size_t angleCount, const Slice& slice,
                                 std::uint64_t sliceCount)
{
    if (sinogram.dims()[1] != angleCount) {
        VANTRICS_THROW("Sinogram has a different number of rows than there are angles");
    }
    // The slice is cleared before the sinogram is read: sharing pixels would lose the sinogram.
    if (static_cast<const void*>(&slice) == static_cast<const void*>(&sinogram) ||
        static_cast<const void*>(&slice.buffer()) == static_cast<const void*>(&sinogram.buffer())) {
        VANTRICS_THROW("Output slice shares its pixels with the input sinogram");
    }
    const std::int32_t width = backProjectionWidth(sinogram.dims()[0]);
    if (!slicesFit(sinogram.dims()[0], sliceCount)) {
        VANTRICS_THROW("Slices of this width do not fit in memory");
    }
    return width;
}

// backproject on one slice: resizes it to W x W and writes scale * A^T * sinogram.
template <class Sampler>
int backprojectSlice(const vesk::base::TImage<float, 2>& sinogram, float scale, const std::list<float>& angles,
                     vesk::base::TImage<float, 2>& slice, CpuPath path = bestCpuPath())
{
    const std::int32_t width = checkBackProjection(sinogram, angles.size(), slice, 1);
    slice.resize(std::vector<std::uint64_t>{sinogram.dims()[0], sinogram.dims()[0]});
    backprojectPlane<Sampler>(sinogram.pixels(), width, angles, scale, slice.pixels(), 0, width, path);
    return 0;
}

// The checks of a call that writes part of a slice already W x W: those of backproject, the
// slice's size, and a band [begin, end) within the slice.
template <class Angles>
std::int32_t checkBandOfSlice(const vesk::base::TImage<float, 2>& sinogram, const Angles& angles,
                              const vesk::base::TImage<float, 2>& slice, std::uint64_t begin, std::uint64_t end,
                              const char* outside)
{
    const std::int32_t width = checkBackProjection(sinogram, angleCount(angles), slice, 1);
    if constexpr (std::is_same_v<Angles, sibling::AngleTable>) {
        if (angles.width() != sinogram.dims()[0]) {
            VANTRICS_THROW("Angle table was made for another width than the sinogram's");
        }
    }
    if (slice.dims()[0] != sinogram.dims()[0] || slice.dims()[1] != sinogram.dims()[0]) {
        VANTRICS_THROW("Output slice is not as wide and as high as the sinogram is wide");
    }
    if (begin > end || end > sinogram.dims()[0]) {
        VANTRICS_THROW(outside);
    }
    return width;
}

// The rows [rowBegin, rowEnd) of what backprojectSlice writes, into a slice already W x W;
// no other pixel is touched.
template <class Sampler, class Angles>
int backprojectSliceRows(const vesk::base::TImage<float, 2>& sinogram, float scale, const Angles& angles,
                         vesk::base::TImage<float, 2>& slice, std::uint64_t rowBegin, std::uint64_t rowEnd,
                         CpuPath path = bestCpuPath())
{
    const std::int32_t width = checkBandOfSlice(sinogram, angles, slice, rowBegin, rowEnd,
                                                "Rows to back-project do not lie within the slice");
    backprojectPlane<Sampler>(sinogram.pixels(), width, angles, scale, slice.pixels(),
                              static_cast<std::int32_t>(rowBegin), static_cast<std::int32_t>(rowEnd), path);
    return 0;
}

// The row pass of backprojectRowPassPlane on a slice already W x W.
template <class Sampler, class Angles>
int backprojectSliceRowPass(const vesk::base::TImage<float, 2>& sinogram, const Angles& angles,
                            vesk::base::TImage<float, 2>& slice, std::uint64_t rowBegin, std::uint64_t rowEnd,
                            CpuPath path = bestCpuPath())
{
    const std::int32_t width = checkBandOfSlice(sinogram, angles, slice, rowBegin, rowEnd,
                                                "Rows to back-project do not lie within the slice");
    backprojectRowPassPlane<Sampler>(sinogram.pixels(), width, angles, slice.pixels(),
                                     static_cast<std::int32_t>(rowBegin), static_cast<std::int32_t>(rowEnd), path);
    return 0;
}

// The column pass of backprojectColumnPassPlane on a slice already W x W.
template <class Sampler, class Angles>
int backprojectSliceColumnPass(const vesk::base::TImage<float, 2>& sinogram, float scale, const Angles& angles,
                               vesk::base::TImage<float, 2>& slice, std::uint64_t columnBegin,
                               std::uint64_t columnEnd, CpuPath path = bestCpuPath())
{
    const std::int32_t width = checkBandOfSlice(sinogram, angles, slice, columnBegin, columnEnd,
                                                "Columns to back-project do not lie within the slice");
    backprojectColumnPassPlane<Sampler>(sinogram.pixels(), width, angles, scale, slice.pixels(),
                                        static_cast<std::int32_t>(columnBegin),
                                        static_cast<std::int32_t>(columnEnd), path);
    return 0;
}

// The checks of a transposed copy: as wide and high as the sinogram is wide, sharing pixels with
// neither the slice nor the sinogram.
inline void checkTransposed(const vesk::base::TImage<float, 2>& sinogram,
                            const vesk::base::TImage<float, 2>& slice,
                            const vesk::base::TImage<float, 2>& transposed)
{
    if (transposed.dims()[0] != sinogram.dims()[0] || transposed.dims()[1] != sinogram.dims()[0]) {
        VANTRICS_THROW("Transposed slice is not as wide and as high as the sinogram is wide");
    }
    if (static_cast<const void*>(&transposed.buffer()) == static_cast<const void*>(&slice.buffer()) ||
        static_cast<const void*>(&transposed.buffer()) == static_cast<const void*>(&sinogram.buffer())) {
        VANTRICS_THROW("Transposed slice shares its pixels with the slice or the sinogram");
    }
}

// The column pass through a transposed copy (backprojectColumnPassTransposedPlane) on a slice
// already W x W, with `transposed` W x W too and sharing pixels with neither the slice nor the
// sinogram.
template <class Sampler, class Angles>
int backprojectSliceColumnPassTransposed(const vesk::base::TImage<float, 2>& sinogram, float scale,
                                         const Angles& angles, vesk::base::TImage<float, 2>& slice,
                                         std::uint64_t columnBegin, std::uint64_t columnEnd,
                                         vesk::base::TImage<float, 2>& transposed, CpuPath path = bestCpuPath())
{
    const std::int32_t width = checkBandOfSlice(sinogram, angles, slice, columnBegin, columnEnd,
                                                "Columns to back-project do not lie within the slice");
    checkTransposed(sinogram, slice, transposed);
    backprojectColumnPassTransposedPlane<Sampler>(sinogram.pixels(), width, angles, scale, slice.pixels(),
                                                  static_cast<std::int32_t>(columnBegin),
                                                  static_cast<std::int32_t>(columnEnd), transposed.pixels(), path);
    return 0;
}

// The gate of a staged pass (RowGate): waits for the stage before, if any, and tells the stage's
// own progress. The first stage of the column pass copies the slice's columns into the rows of
// each chunk of the transposed copy before walking it; the last one copies the rows back into
// the columns, scaled, before telling.
struct StageGate {
    const RowProgress* previous;
    RowProgress* progress;
    const float* copyFrom; // the slice, for the first stage of the column pass
    float* copyBack;       // the slice, for the last one
    float* lines;          // the transposed copy
    std::int32_t width;
    float scale;
    std::int32_t chunkRows;
    std::int32_t chunkBegin = 0;

    static void wait(void* context, std::int32_t rowEnd) noexcept
    {
        auto& gate = *static_cast<StageGate*>(context);
        if (gate.previous != nullptr) {
            // A few rows more than the chunk: walking the chunk's rows one step after another,
            // the processor fetches rows beyond its end ahead of time, and were the stage before
            // still adding to them, the two would take their cache lines from each other at
            // every step (at 15 stages on 1024 rows, three times as slow).
            const std::int32_t ahead = rowEnd + (rowEnd - gate.chunkBegin) / 4;
            gate.previous->waitFor(static_cast<std::uint64_t>(ahead < gate.width ? ahead : gate.width));
        }
        if (gate.copyFrom != nullptr) {
            transposeBand<false, false>(gate.copyFrom, gate.lines, gate.width, gate.chunkBegin, rowEnd, 1.0f);
        }
    }

    static void done(void* context, std::int32_t rowEnd) noexcept
    {
        auto& gate = *static_cast<StageGate*>(context);
        if (gate.copyBack != nullptr) {
            transposeBand<true, true>(gate.lines, gate.copyBack, gate.width, gate.chunkBegin, rowEnd, gate.scale);
        }
        gate.progress->advance(static_cast<std::uint64_t>(rowEnd));
        gate.chunkBegin = rowEnd;
    }

    RowGate rowGate() noexcept { return RowGate{this, &StageGate::wait, &StageGate::done, chunkRows}; }
};

// The checks of a stage: one of the pass's stages, and a stage that waits for another.
inline void checkStage(std::uint64_t stage, std::uint64_t stages, const RowProgress* previous,
                       const RowProgress& progress)
{
    if (stage >= stages) {
        VANTRICS_THROW("Stage is not one of the stages of its pass");
    }
    if (previous == &progress) {
        VANTRICS_THROW("A stage cannot wait for its own progress");
    }
}

// A stage of the row pass on a slice already W x W (sibling::BackPasses::rowStage).
template <class Sampler, class Angles>
int backprojectSliceRowStage(const vesk::base::TImage<float, 2>& sinogram, const Angles& angles,
                             std::uint64_t stage, std::uint64_t stages, vesk::base::TImage<float, 2>& slice,
                             const RowProgress* previous, RowProgress& progress, CpuPath path = bestCpuPath())
{
    const std::int32_t width = checkBandOfSlice(sinogram, angles, slice, 0, 0, "");
    checkStage(stage, stages, previous, progress);
    StageGate gate{previous, &progress, nullptr, nullptr,
                   nullptr,  width,     1.0f,    stageChunkRows<Sampler>(width, stages)};
    backprojectStagePlane<Sampler>(sinogram.pixels(), width, angles, false, stage, stages, slice.pixels(),
                                   stage == 0, gate.rowGate(), path);
    return 0;
}

// A stage of the column pass through `transposed` (sibling::BackPasses::columnStage).
template <class Sampler, class Angles>
int backprojectSliceColumnStage(const vesk::base::TImage<float, 2>& sinogram, float scale, const Angles& angles,
                                std::uint64_t stage, std::uint64_t stages, vesk::base::TImage<float, 2>& slice,
                                vesk::base::TImage<float, 2>& transposed, const RowProgress* previous,
                                RowProgress& progress, CpuPath path = bestCpuPath())
{
    const std::int32_t width = checkBandOfSlice(sinogram, angles, slice, 0, 0, "");
    checkTransposed(sinogram, slice, transposed);
    checkStage(stage, stages, previous, progress);
    StageGate gate{previous,
                   &progress,
                   stage == 0 ? slice.pixels() : nullptr,
                   stage + 1 == stages ? slice.pixels() : nullptr,
                   transposed.pixels(),
                   width,
                   scale,
                   stageChunkRows<Sampler>(width, stages)};
    backprojectStagePlane<Sampler>(sinogram.pixels(), width, angles, true, stage, stages, transposed.pixels(),
                                   false, gate.rowGate(), path);
    return 0;
}

// backproject on a stack: sinogram plane s (W x angles) into slice s (W x W), for every s.
template <class Sampler>
int backprojectStack(vesk::base::TImage<float, 3>& sinograms, float scale, const std::list<float>& angles,
                     vesk::base::TImage<float, 3>& slices, CpuPath path = bestCpuPath())
{
    const std::uint64_t count = sinograms.dims()[2];
    const std::int32_t width = checkBackProjection(sinograms, angles.size(), slices, count);
    slices.resize(std::vector<std::uint64_t>{sinograms.dims()[0], sinograms.dims()[0], count});
    const auto w = static_cast<std::size_t>(width);
    for (std::uint64_t s = 0; s < count; ++s) {
        backprojectPlane<Sampler>(sinograms.pixels() + s * w * angles.size(), width, angles, scale,
                                  slices.pixels() + s * w * w, 0, width, path);
    }
    return 0;
}

} // namespace vantrics::detail

#endif
