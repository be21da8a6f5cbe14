#ifndef VANTRICS_PROJECTION_DETAIL_CARRY_H
#define VANTRICS_PROJECTION_DETAIL_CARRY_H

// Carrying a crossing on by many steps at once. A walk's crossing z moves by one float addition
// of the angle's slope per step, so a back walk that starts inside the slice (a band) must give z
// the additions of all the steps before: the same bits, not z + n * slope. Most of those
// additions are predictable. Let z be normal, with biased exponent e, so that its binade
// [2^(e-127), 2^(e-126)) holds the multiples of u = 2^(e-150) and z is one of them. While the
// exact sum z + slope lies in the binade, it rounds to z + d with d the multiple of u nearest to
// slope; d does not depend on z unless slope lies exactly half way between two multiples of u
// (a tie, rounded to even). So, away from ties, the magnitudes of z step by the same count of
// units of u, which is the same count of steps of z's bit pattern, for as long as they stay
// in the binade; the exact sum lies in the binade whenever the rounded one lies in it at least a
// unit away from either end.
//
// carryLane takes the first addition for real, reads d off the bit patterns, knows from the
// slope's lowest set bit in which binade it ties (tieExponent), and jumps as far as the rule allows in one step,
// then takes the addition after the jump for real (it usually leaves the binade); where the
// rule does not hold (zero and subnormal z, a change of sign or binade, a tie, infinities
// and NaN) it takes one real addition. A z that an addition leaves unchanged stays so. Every
// path's Lanes::carry does the same lane by lane; tests compare all of them with the additions
// themselves.

#include <cstdint>
#include <cstring>

namespace vantrics::detail {

// The biased exponent of the z to which `slope` is a tie: slope lies half way between two
// multiples of u exactly when its lowest set bit is u / 2, where u = 2^(e - 150) for biased
// exponent e. 0 (no normal z) for a zero, infinite or NaN slope.
inline std::int32_t tieExponent(float slope) noexcept
{
    std::uint32_t bits = 0;
    std::memcpy(&bits, &slope, sizeof bits);
    bits &= 0x7fffffffu;
    const auto biased = static_cast<std::int32_t>(bits >> 23);
    if (bits == 0 || biased == 255) {
        return 0;
    }
    // slope = significand * 2^power
    const std::uint32_t significand = biased == 0 ? bits : (bits & 0x7fffffu) | 0x800000u;
    const std::int32_t power = biased == 0 ? -149 : biased - 150;
    return power + __builtin_ctz(significand) + 151;
}

// z after `count` additions of `slope` (none for count <= 0), bit for bit.
inline float carryLane(float z, std::int32_t count, float slope) noexcept
{
    const std::int32_t tie = tieExponent(slope);
    std::int32_t left = count > 0 ? count : 0;
    std::int32_t bits = 0;
    std::memcpy(&bits, &z, sizeof bits);
    while (left > 0) {
        float a = 0.0f;
        std::memcpy(&a, &bits, sizeof a);
        const float next = a + slope;
        std::int32_t nextBits = 0;
        std::memcpy(&nextBits, &next, sizeof nextBits);
        if (nextBits == bits) {
            return next; // a fixed point: every further addition gives the same
        }
        const std::int32_t ma = bits & 0x7fffffff;
        const std::int32_t mn = nextBits & 0x7fffffff;
        const std::int32_t exponent = ma >> 23;
        const std::int32_t m = mn - ma; // units of u per step, signed as the magnitude moves
        const bool usable = (bits ^ nextBits) >= 0 && (mn >> 23) == exponent && exponent > 0 && exponent < 255 &&
                            exponent != tie && m != 0;
        std::int32_t jump = 0;
        std::int32_t reached = ma; // the magnitude's bits after the jump
        if (usable) {
            const std::int32_t lo = (exponent << 23) + 1;
            const std::int32_t hi = (exponent << 23) + 0x7fffff;
            const std::int32_t room = m > 0 ? hi - ma : ma - lo;
            const std::int32_t stride = m > 0 ? m : -m;
            // The float quotient of two integers below 2^24 rounds up by at most one.
            jump = static_cast<std::int32_t>(static_cast<float>(room) / static_cast<float>(stride));
            jump = jump < left ? jump : left;
            reached = ma + jump * m;
            if (reached < lo || reached > hi) {
                --jump;
                reached -= m;
            }
        }
        if (jump >= 1) {
            bits = (bits & static_cast<std::int32_t>(0x80000000u)) | reached;
            left -= jump;
            if (left > 0) {
                // A jump stops short of where the rule ends: the next addition, for real.
                float jumped = 0.0f;
                std::memcpy(&jumped, &bits, sizeof jumped);
                jumped += slope;
                std::memcpy(&bits, &jumped, sizeof bits);
                --left;
            }
        } else {
            bits = nextBits;
            --left;
        }
    }
    float result = 0.0f;
    std::memcpy(&result, &bits, sizeof result);
    return result;
}

} // namespace vantrics::detail

#endif
