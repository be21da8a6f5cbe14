// The portable cone walk: eight lanes of plain C++, which the compiler may vectorise for the
// baseline only. Every operation is the single-precision one the vector paths make, so this is
// also the other paths' reference; it addresses the volume with 64-bit offsets, so it takes the
// volumes of 2^31 voxels and more.

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "cone/detail/conekernels.h"

namespace vantrics::detail {
namespace {
namespace portable {

struct Lanes {
    static constexpr int kLanes = 8;
    struct F {
        float v[kLanes];
    };
    struct I {
        std::int32_t v[kLanes];
    };
    using M = unsigned;

    template <class Op>
    static F map(Op op)
    {
        F out;
        for (int i = 0; i < kLanes; ++i) {
            out.v[i] = op(i);
        }
        return out;
    }
    // Packs the answers into a mask, lane i in bit i: true for lanes 0 and 3 gives 9.
    template <class Op>
    static M test(Op op)
    {
        M out = 0;
        for (int i = 0; i < kLanes; ++i) {
            out |= op(i) ? (1u << i) : 0u;
        }
        return out;
    }

    static F set(float x)
    {
        return map([&](int) { return x; });
    }
    static I seti(std::int32_t x)
    {
        I out;
        std::fill(out.v, out.v + kLanes, x);
        return out;
    }
    static F iota()
    {
        return map([](int i) { return static_cast<float>(i); });
    }
    static F add(F a, F b)
    {
        return map([&](int i) { return a.v[i] + b.v[i]; });
    }
    static F sub(F a, F b)
    {
        return map([&](int i) { return a.v[i] - b.v[i]; });
    }
    static F mul(F a, F b)
    {
        return map([&](int i) { return a.v[i] * b.v[i]; });
    }
    static F div(F a, F b)
    {
        return map([&](int i) { return a.v[i] / b.v[i]; });
    }
    static F sqrt(F a)
    {
        return map([&](int i) { return std::sqrt(a.v[i]); });
    }
    static F floor(F a)
    {
        return map([&](int i) { return std::floor(a.v[i]); });
    }
    static F abs(F a)
    {
        return map([&](int i) { return std::fabs(a.v[i]); });
    }
    // As the processors' min and max: the second operand unless the first is smaller (larger).
    static F min(F a, F b)
    {
        return map([&](int i) { return a.v[i] < b.v[i] ? a.v[i] : b.v[i]; });
    }
    // A NaN in the first operand compares false and yields the second, so the walk's clamp
    // max(bRay, bLow) turns a NaN coordinate into the lower bound.
    static F max(F a, F b)
    {
        return map([&](int i) { return a.v[i] > b.v[i] ? a.v[i] : b.v[i]; });
    }
    // The cast truncates towards zero, so the walk floors first: -0.3 becomes -1 and stays -1,
    // where a direct cast would give tap 0.
    static I toInt(F a)
    {
        I out;
        for (int i = 0; i < kLanes; ++i) {
            out.v[i] = static_cast<std::int32_t>(a.v[i]);
        }
        return out;
    }
    static I addi(I a, I b)
    {
        I out;
        for (int i = 0; i < kLanes; ++i) {
            out.v[i] = a.v[i] + b.v[i];
        }
        return out;
    }
    static M ge(F a, F b)
    {
        return test([&](int i) { return a.v[i] >= b.v[i]; });
    }
    static M le(F a, F b)
    {
        return test([&](int i) { return a.v[i] <= b.v[i]; });
    }
    static M gt(F a, F b)
    {
        return test([&](int i) { return a.v[i] > b.v[i]; });
    }
    static M gei(I a, I b)
    {
        return test([&](int i) { return a.v[i] >= b.v[i]; });
    }
    static M lti(I a, I b)
    {
        return test([&](int i) { return a.v[i] < b.v[i]; });
    }
    static M andm(M a, M b) { return a & b; }
    static M orm(M a, M b) { return a | b; }
    // The first operand is the one inverted. ~a also sets the bits above the lanes, which & b
    // clears again as long as b is a proper lane mask.
    static M andnot(M a, M b) { return ~a & b; }
    static bool any(M m) { return m != 0; }
    static unsigned bits(M m) { return m; }
    static M laneMask(unsigned bits) { return bits; }
    // For n = 3 this gives 7, for 8 or more 255. n must not be negative, as it is a shift count.
    static M firstLanes(int n) { return n >= kLanes ? (1u << kLanes) - 1u : (1u << n) - 1u; }
    static F select(M m, F a, F b)
    {
        return map([&](int i) { return ((m >> i) & 1u) != 0 ? a.v[i] : b.v[i]; });
    }
    static void store(float* out, F a) { std::copy(a.v, a.v + kLanes, out); }
    static void storei(std::int32_t* out, I a) { std::copy(a.v, a.v + kLanes, out); }
    // Reads in[0] to in[n - 1] and nothing beyond, so the last group of a row stays within it:
    // with 13 columns the second group starts at 8 and has n = 5.
    static F loadFirst(const float* in, int n)
    {
        return map([&](int i) { return i < n ? in[i] : 0.0f; });
    }
    // Lanes outside m keep what out holds. forwardRay needs this, since the parts of a group split
    // by main axis store to the same eight pixels one after the other.
    static void storeMasked(float* out, F a, M m)
    {
        for (int i = 0; i < kLanes; ++i) {
            if (((m >> i) & 1u) != 0) {
                out[i] = a.v[i];
            }
        }
    }
    // Offsets in 64 bits: any volume.
    struct O {
        std::int64_t v[kLanes];
    };
    static O offsets(I ib, I ic, std::int64_t sb, std::int64_t sc)
    {
        O out;
        for (int i = 0; i < kLanes; ++i) {
            out.v[i] = static_cast<std::int64_t>(ib.v[i]) * sb + static_cast<std::int64_t>(ic.v[i]) * sc;
        }
        return out;
    }
    static void storeOffsets(std::int64_t* out, O o) { std::copy(o.v, o.v + kLanes, out); }
    // Only lanes in m touch memory; the offset of another lane may lie outside the volume. Such a
    // tap reads as zero and so adds nothing to the weighted sum.
    static F gather(const float* plane, O at, std::int64_t delta, M m)
    {
        return map([&](int i) { return ((m >> i) & 1u) != 0 ? plane[at.v[i] + delta] : 0.0f; });
    }
};

using V = Lanes;
#include "cone/detail/josephwalk-inl.h"

} // namespace portable
} // namespace

const ConeKernels kConePortableKernels = {"portable", portable::forwardViews<portable::V>,
                                          portable::backViews<portable::V>};

} // namespace vantrics::detail
