// The portable walk: the vector walk of groupwalk-inl.h and backwalk-inl.h on plain C++ arrays,
// four bins of one angle per step. It needs no instruction set, so it runs on any processor and
// under tools that decode none of the vector ones (valgrind), and it is where the contract of a
// `Lanes` back end is written down: every member the walks use is here, defined lane by lane,
// and an instruction set's `Lanes` must give the same bits for every input. Its lane count
// differs from both x86 sources', so the walks' logic also runs with a third group size.
//
// Nothing here depends on undefined behaviour where the instruction sets define it: a float that
// does not convert to an int32 gives INT32_MIN (as cvttps2dq does), and integer lanes wrap.

#include <cmath>
#include <cstddef>
#include <algorithm>
#include <cstdint>
#include <memory>
#include <new>
#include <initializer_list>
#include <limits>

#include "projection/detail/carry.h"
#include "projection/detail/raywalk.h"
#include "projection/detail/walkkernels.h"

namespace vantrics::detail {
namespace {
namespace portable {

struct Lanes {
    // Lanes per group: the bins walked side by side.
    static constexpr std::int32_t kCount = 4;

    // kCount floats, kCount int32 and a set of lanes (bit i for lane i). The walks hold them in
    // Group and on the stack and pass them to the members below, nothing else.
    struct Floats {
        float lane[kCount];
    };
    struct Ints {
        std::int32_t lane[kCount];
    };
    using Mask = std::uint32_t;

    // Whether binWalks sets a whole group up at once. Here it does, bin by bin through binWalk,
    // so that the walks' vector set-up (setUpGroup) runs on every processor too.
    static constexpr bool kVectorSetUp = true;

    // The lanes of a step read a window of this many consecutive pixels of one line: four rays
    // at most about 1.42 pixels apart, plus the second pixel of a linear sample. A power of two.
    static constexpr std::int32_t kWindow = 8;

    // Every lane zero; every lane x; lanes from p[0..kCount).
    static Floats zero() noexcept { return broadcast(0.0f); }
    static Floats broadcast(float x) noexcept
    {
        Floats r;
        for (std::int32_t i = 0; i < kCount; ++i) {
            r.lane[i] = x;
        }
        return r;
    }
    static Floats loadFloats(const float* p) noexcept
    {
        Floats r;
        for (std::int32_t i = 0; i < kCount; ++i) {
            r.lane[i] = p[i];
        }
        return r;
    }
    static Ints loadInts(const std::int32_t* p) noexcept
    {
        Ints r;
        for (std::int32_t i = 0; i < kCount; ++i) {
            r.lane[i] = p[i];
        }
        return r;
    }

    // The first `count` lanes from p, the others zero; p[count..kCount) is not read.
    static Floats loadFirst(const float* p, std::int32_t count) noexcept
    {
        Floats r = zero();
        for (std::int32_t i = 0; i < count; ++i) {
            r.lane[i] = p[i];
        }
        return r;
    }

    // For each of n groups: z[g] after lane i has added `slope` once for each step k in
    // [from[g], to[g]) with firsts[g][i] <= k < ends[g][i], carried as the vector paths carry
    // them (carry.h), one lane at a time.
    template <int n>
    static void carry(Floats* z, const Ints* firsts, const Ints* ends, const std::int32_t* from,
                      const std::int32_t* to, Floats slope) noexcept
    {
        for (int g = 0; g < n; ++g) {
            for (std::int32_t i = 0; i < kCount; ++i) {
                const std::int32_t begin = firsts[g].lane[i] > from[g] ? firsts[g].lane[i] : from[g];
                const std::int32_t end = ends[g].lane[i] < to[g] ? ends[g].lane[i] : to[g];
                z[g].lane[i] = carryLane(z[g].lane[i], end > begin ? end - begin : 0, slope.lane[i]);
            }
        }
    }

    // Writes the first `count` lanes to p; p[count..kCount) is not written.
    static void storeFirst(float* p, Floats v, std::int32_t count) noexcept
    {
        for (std::int32_t i = 0; i < count; ++i) {
            p[i] = v.lane[i];
        }
    }

    // Each operation rounded on its own, lane by lane.
    static Floats add(Floats a, Floats b) noexcept
    {
        for (std::int32_t i = 0; i < kCount; ++i) {
            a.lane[i] = a.lane[i] + b.lane[i];
        }
        return a;
    }
    static Floats sub(Floats a, Floats b) noexcept
    {
        for (std::int32_t i = 0; i < kCount; ++i) {
            a.lane[i] = a.lane[i] - b.lane[i];
        }
        return a;
    }
    static Floats mul(Floats a, Floats b) noexcept
    {
        for (std::int32_t i = 0; i < kCount; ++i) {
            a.lane[i] = a.lane[i] * b.lane[i];
        }
        return a;
    }

    // acc + x in the lanes of m; the other lanes keep acc unchanged, bits included.
    static Floats addWhere(Floats acc, Mask m, Floats x) noexcept
    {
        for (std::int32_t i = 0; i < kCount; ++i) {
            if (selected(m, i)) {
                acc.lane[i] = acc.lane[i] + x.lane[i];
            }
        }
        return acc;
    }

    // Each lane converted to float, rounded to nearest.
    static Floats toFloats(Ints v) noexcept
    {
        Floats r;
        for (std::int32_t i = 0; i < kCount; ++i) {
            r.lane[i] = static_cast<float>(v.lane[i]);
        }
        return r;
    }

    static Mask all() noexcept { return (1u << kCount) - 1u; }
    static bool none(Mask m) noexcept { return m == 0; }

    // The lanes whose range [first, end) holds step k.
    static Mask stepping(Ints first, Ints end, std::int32_t k) noexcept
    {
        Mask m = 0;
        for (std::int32_t i = 0; i < kCount; ++i) {
            m |= static_cast<Mask>(first.lane[i] <= k && k < end.lane[i]) << i;
        }
        return m;
    }

    // What a step's sampling test compares z with: Sampler::limit(width) as a float, which an
    // instruction set may hold in another form.
    using Limit = float;
    static Limit limit(float bound) noexcept { return bound; }

    // The lanes of `stepping` whose z lies over the slice, z >= 0 and z < bound as ordered
    // comparisons (NaN samples nothing), and in `index` the truncation of every lane's z: its
    // floor wherever it samples, anything in the other lanes.
    static Mask sampling(Mask stepping, Floats z, Limit bound, Ints& index) noexcept
    {
        index = pixelIndex(z);
        Mask m = 0;
        for (std::int32_t i = 0; i < kCount; ++i) {
            m |= static_cast<Mask>(z.lane[i] >= 0.0f && z.lane[i] < bound) << i;
        }
        return m & stepping;
    }

    // The truncation of each lane's z, as the pixel index of a z known to lie over the slice.
    static Ints pixelIndex(Floats z) noexcept
    {
        Ints r;
        for (std::int32_t i = 0; i < kCount; ++i) {
            r.lane[i] = truncate(z.lane[i]);
        }
        return r;
    }

    // Where each lane's pixel lies in a window that starts at `start`: the form is the back end's
    // own, read only by outside and window.
    static Ints offsets(Ints index, std::int32_t start) noexcept { return minus(index, start); }

    // Whether a lane of `take` reads outside the window, its pixels [offset, offset + taps) not
    // all in [0, kWindow).
    template <int taps>
    static bool outside(Mask take, Ints offsets) noexcept
    {
        for (std::int32_t i = 0; i < kCount; ++i) {
            if (selected(take, i) && (offsets.lane[i] < 0 || offsets.lane[i] > kWindow - taps)) {
                return true;
            }
        }
        return false;
    }

    // The pixel at each lane's offset from p into a and, for two taps, the next one into b. Reads
    // only p[0..kWindow), which the walks keep inside the line; a lane whose offset lies outside
    // the window gets one of those pixels, which the walks do not use.
    template <int taps>
    static void window(const float* p, Ints offsets, Floats& a, Floats& b) noexcept
    {
        for (std::int32_t i = 0; i < kCount; ++i) {
            a.lane[i] = p[offsets.lane[i] & (kWindow - 1)];
            if constexpr (taps == 2) {
                b.lane[i] = p[(offsets.lane[i] + 1) & (kWindow - 1)];
            }
        }
    }

    // Hints that the next `count` pixels from p are read soon (prefetchRunOf: at least kWindow
    // of them). They change no result; plain C++ has none to give.
    static void prefetchRun(const float*, std::int32_t) noexcept {}
    static void prefetchRunOf(const float*, std::int32_t) noexcept {}

    // Row stepping where the window does not serve: each lane of `take` reads line[column] into a
    // and, for two taps, line[column + 1] into b; the other lanes get zero and read nothing.
    template <int taps>
    static void readAlongRow(const float* line, Ints columns, Mask take, Floats& a, Floats& b) noexcept
    {
        readLanes<taps>(line, 1, columns, take, a, b);
    }

    // Column stepping where the strip does not serve: each lane of `take` reads column[row * width]
    // into a and, for two taps, the pixel below into b; the other lanes get zero and read
    // nothing. `wide` asks for offsets wider than 32 bits; here they always are.
    template <int taps, bool wide>
    static void readDownColumn(const float* column, Ints rows, std::int32_t width, Mask take, Floats& a,
                               Floats& b) noexcept
    {
        readLanes<taps>(column, static_cast<std::size_t>(width), rows, take, a, b);
    }

    // Column stepping through strips: the first `rows` rows of the first `columns` columns of a
    // kCount x kCount block, from src on, srcStride apart, become its lines: entry i of line c,
    // at dst + c * dstStride + i, is row i of column c. The block is written whole, zero where it
    // lies past `rows` or `columns`, which are not read.
    static void transpose(const float* src, std::size_t srcStride, std::int32_t rows, std::int32_t columns,
                          float* dst, std::size_t dstStride) noexcept
    {
        for (std::int32_t c = 0; c < kCount; ++c) {
            for (std::int32_t i = 0; i < kCount; ++i) {
                dst[static_cast<std::size_t>(c) * dstStride + static_cast<std::size_t>(i)] =
                    i < rows && c < columns
                        ? src[static_cast<std::size_t>(i) * srcStride + static_cast<std::size_t>(c)]
                        : 0.0f;
            }
        }
    }

    // The same for a whole block, away from the edges of the slice: into a strip (dst aligned for
    // the vector paths' stores) or, `toSlice`, from a strip back into the slice (dst anywhere).
    template <bool toSlice = false>
    static void transposeWhole(const float* src, std::size_t srcStride, float* dst, std::size_t dstStride) noexcept
    {
        transpose(src, srcStride, kCount, kCount, dst, dstStride);
    }

    // The step ranges and first crossings of kCount neighbouring bins: lane i is
    // binWalk(geometry, binOffset + (t + i), width), for t an exact bin counter below
    // 2^24 - kCount (setUpGroup checks), where the reference's running sum of 1.0 gives the same.
    static void binWalks(const AngleGeometry& geometry, std::int32_t width, float binOffset, float t,
                         std::int32_t* first, std::int32_t* end, float* crossing) noexcept
    {
        for (std::int32_t i = 0; i < kCount; ++i) {
            const BinWalk walk = binWalk(geometry, binOffset + (t + static_cast<float>(i)), width);
            first[i] = walk.first;
            end[i] = walk.end;
            crossing[i] = walk.crossing;
        }
    }

    // The back walk's operations (backwalk-inl.h).

    // The lanes of `take` whose index lies in [first, end).
    static Mask within(Mask take, Ints index, std::int32_t first, std::int32_t end) noexcept
    {
        Mask m = 0;
        for (std::int32_t i = 0; i < kCount; ++i) {
            m |= static_cast<Mask>(first <= index.lane[i] && index.lane[i] < end) << i;
        }
        return m & take;
    }

    // Where each lane's pixel lies in a window that starts at `start`: index - start.
    static Ints scatterOffsets(Ints index, std::int32_t start) noexcept { return minus(index, start); }

    // Whether a lane of `take` writes outside the window: [offset, offset + taps) not all in
    // [0, kWindow).
    template <int taps>
    static bool scatterOutside(Mask take, Ints offsets) noexcept
    {
        return outside<taps>(take, offsets);
    }

    // The lanes of `take` add `lower` to p[offset] and, for two taps, `upper` to p[offset + 1],
    // each only where the position's bit in `allowed` is set; every offset lies in
    // [0, kWindow - taps]. Returns false, having changed nothing, unless the offsets rise (or
    // fall, not `increasing`) strictly from lane to lane of `take`.
    //
    // Where they do, a pixel hears from at most one lane through each tap, and adding lane after
    // lane, lower before upper, is the order of the reference (bins in order). An instruction set
    // may add whole windows at once instead, in an order that gives these bits: with offsets
    // rising the upper taps of the earlier lanes first, falling the lower ones first.
    template <int taps>
    static bool scatterWindow(float* p, Ints offsets, Mask take, Floats lower, Floats upper, bool increasing,
                              std::uint32_t allowed) noexcept
    {
        std::int32_t previous = -1;
        for (std::int32_t i = 0; i < kCount; ++i) {
            if (!selected(take, i)) {
                continue;
            }
            if (previous >= 0) {
                const std::int32_t before = offsets.lane[previous];
                const std::int32_t here = offsets.lane[i];
                if (increasing ? !(here > before) : !(here < before)) {
                    return false;
                }
            }
            previous = i;
        }
        for (std::int32_t i = 0; i < kCount; ++i) {
            if (!selected(take, i)) {
                continue;
            }
            const std::int32_t offset = offsets.lane[i];
            if (((allowed >> offset) & 1u) != 0) {
                p[offset] = p[offset] + lower.lane[i];
            }
            if (taps == 2 && ((allowed >> (offset + 1)) & 1u) != 0) {
                p[offset + 1] = p[offset + 1] + upper.lane[i];
            }
        }
        return true;
    }

    // The lanes in the opposite order: lane i takes lane kCount - 1 - i. The back walk's inside
    // steps walk a group whose pixels fall from lane to lane in this order, so that they rise.
    static Floats reverse(Floats x) noexcept
    {
        Floats r{};
        for (std::int32_t i = 0; i < kCount; ++i) {
            r.lane[i] = x.lane[kCount - 1 - i];
        }
        return r;
    }
    static Ints reverse(Ints x) noexcept
    {
        Ints r{};
        for (std::int32_t i = 0; i < kCount; ++i) {
            r.lane[i] = x.lane[kCount - 1 - i];
        }
        return r;
    }

    // Every lane adds `lower` to line[index] and, for two taps, `upper` to line[index + 1], when
    // the pixels rise from lane to lane by 1 or 2; the caller guarantees that every pixel written
    // lies in [low, end) and that the line holds kWindow pixels. A pixel that hears from two lanes
    // takes the upper tap of the lower lane first when `upperFirst` (the bins rise with the
    // lanes), its own lower tap first otherwise (they fall). Returns false, having changed
    // nothing, where the pixels do not rise so; the caller then adds lane after lane in the
    // order of the bins, which gives the same bits. An instruction set places the lanes of a
    // window at once (the AVX-512 path from the gaps of 2 with pdep and pext, AVX2 from a
    // table of them); here they are added one by one, in the order that gives those bits:
    // lanes rising, lower before upper, when `upperFirst`; lanes falling otherwise.
    template <int taps>
    static bool scatterRising(float* line, std::int32_t low, std::int32_t end, Ints index, Floats lower,
                              Floats upper, bool upperFirst) noexcept
    {
        static_cast<void>(end);
        for (std::int32_t i = 0; i + 1 < kCount; ++i) {
            const std::int64_t gap =
                static_cast<std::int64_t>(index.lane[i + 1]) - static_cast<std::int64_t>(index.lane[i]);
            if (gap != 1 && gap != 2) {
                return false;
            }
        }
        if (index.lane[0] < low) {
            return false;
        }
        for (std::int32_t step = 0; step < kCount; ++step) {
            const std::int32_t i = upperFirst ? step : kCount - 1 - step;
            float* pixel = line + index.lane[i];
            pixel[0] = pixel[0] + lower.lane[i];
            if (taps == 2) {
                pixel[1] = pixel[1] + upper.lane[i];
            }
        }
        return true;
    }

    // Lane after lane, as the reference adds: the lanes of `take` add `lower` to the pixel at
    // line[index * stride] and, for two taps, `upper` to the next one, each where its index lies
    // in [bandLow, bandEnd).
    template <int taps>
    static void scatterLanesStrided(float* line, std::size_t stride, Ints index, Mask take, Floats lower,
                                    Floats upper, std::int32_t bandLow, std::int32_t bandEnd) noexcept
    {
        for (std::int32_t i = 0; i < kCount; ++i) {
            if (!selected(take, i)) {
                continue;
            }
            const std::int32_t r0 = index.lane[i];
            if (r0 >= bandLow && r0 < bandEnd) {
                float& pixel = line[static_cast<std::size_t>(r0) * stride];
                pixel = pixel + lower.lane[i];
            }
            if (taps == 2 && r0 + 1 >= bandLow && r0 + 1 < bandEnd) {
                float& pixel = line[static_cast<std::size_t>(r0 + 1) * stride];
                pixel = pixel + upper.lane[i];
            }
        }
    }

    // The same along a line of consecutive pixels.
    template <int taps>
    static void scatterLanes(float* line, Ints index, Mask take, Floats lower, Floats upper, std::int32_t bandLow,
                             std::int32_t bandEnd) noexcept
    {
        scatterLanesStrided<taps>(line, 1, index, take, lower, upper, bandLow, bandEnd);
    }

    // Helpers of the members above; the walks do not use them.

    static bool selected(Mask m, std::int32_t lane) noexcept { return ((m >> lane) & 1u) != 0; }

    // The truncation of x where it fits an int32, else INT32_MIN (NaN included), as x86's
    // conversion instructions give.
    static std::int32_t truncate(float x) noexcept
    {
        return x >= -0x1p31f && x < 0x1p31f ? static_cast<std::int32_t>(x)
                                            : std::numeric_limits<std::int32_t>::min();
    }

    // index - start in every lane, wrapping.
    static Ints minus(Ints index, std::int32_t start) noexcept
    {
        Ints r;
        for (std::int32_t i = 0; i < kCount; ++i) {
            r.lane[i] = static_cast<std::int32_t>(static_cast<std::uint32_t>(index.lane[i]) -
                                                  static_cast<std::uint32_t>(start));
        }
        return r;
    }

    template <int taps>
    static void readLanes(const float* line, std::size_t stride, Ints index, Mask take, Floats& a,
                          Floats& b) noexcept
    {
        for (std::int32_t i = 0; i < kCount; ++i) {
            const bool reads = selected(take, i);
            const auto at = static_cast<std::size_t>(index.lane[i]) * stride;
            a.lane[i] = reads ? line[at] : 0.0f;
            if constexpr (taps == 2) {
                b.lane[i] = reads ? line[at + stride] : 0.0f;
            }
        }
    }
};

#include "projection/detail/groupwalk-inl.h"
#include "projection/detail/backwalk-inl.h"
#include "projection/detail/cpukernels-inl.h"

} // namespace portable
} // namespace

void walkAnglePortable(NearestSampler, const float* slice, std::int32_t width, const AngleGeometry& geometry,
                       float* row, GatherIndices indices) noexcept
{
    portable::walkAngleLanes<NearestSampler>(slice, width, geometry, row, wideIndices(indices, width));
}

void walkAnglePortable(LinearSampler, const float* slice, std::int32_t width, const AngleGeometry& geometry,
                       float* row, GatherIndices indices) noexcept
{
    portable::walkAngleLanes<LinearSampler>(slice, width, geometry, row, wideIndices(indices, width));
}

void walkAnglesPortable(NearestSampler, const float* slice, std::int32_t width, const AngleGeometry* geometries,
                        std::int32_t count, float* rows, GatherIndices indices) noexcept
{
    portable::walkAnglesLanes<NearestSampler>(slice, width, geometries, count, rows, wideIndices(indices, width));
}

void walkAnglesPortable(LinearSampler, const float* slice, std::int32_t width, const AngleGeometry* geometries,
                        std::int32_t count, float* rows, GatherIndices indices) noexcept
{
    portable::walkAnglesLanes<LinearSampler>(slice, width, geometries, count, rows, wideIndices(indices, width));
}

const CpuKernels kPortableKernels = portable::kKernels;

} // namespace vantrics::detail
