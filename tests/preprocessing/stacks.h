#ifndef VANTRICS_TESTS_PREPROCESSING_STACKS_H
#define VANTRICS_TESTS_PREPROCESSING_STACKS_H

// Small stacks for the preprocessing tests: counts, frames, the same scan in either order,
// blocks cut from a stack and put back.

#include <cstdint>
#include <cstring>
#include <vector>

#include "base/core/timage.h"
#include "preprocessing/preprocessingoptions.h"

namespace vantrics::test {

using Stack = vesk::base::TImage<float, 3>;

// A pseudo-random value in [low, high), the same on every platform.
class Noise {
public:
    explicit Noise(std::uint32_t seed) : state_(seed * 2654435761u + 12345u) {}
    float next(float low, float high)
    {
        state_ = state_ * 1664525u + 1013904223u;
        return low + (high - low) * static_cast<float>(state_ >> 8) / 16777216.0f;
    }

private:
    std::uint32_t state_;
};

// A stack of dims {d0, d1, d2} with values in [low, high).
inline Stack randomStack(std::uint64_t d0, std::uint64_t d1, std::uint64_t d2, float low, float high,
                         std::uint32_t seed)
{
    Stack stack({d0, d1, d2});
    Noise noise(seed);
    for (std::uint64_t i = 0; i < stack.elementCount(); ++i) {
        stack.pixels()[i] = noise.next(low, high);
    }
    return stack;
}

// The same scan in the other order: projections {C, R, A} <-> sinograms {C, A, R}.
inline Stack swapOrder(const Stack& stack)
{
    const std::uint64_t columns = stack.dims()[0];
    const std::uint64_t d1 = stack.dims()[1];
    const std::uint64_t d2 = stack.dims()[2];
    Stack out({columns, d2, d1});
    for (std::uint64_t j = 0; j < d2; ++j) {
        for (std::uint64_t i = 0; i < d1; ++i) {
            std::memcpy(out.pixels() + (i * d2 + j) * columns, stack.pixels() + (j * d1 + i) * columns,
                        columns * sizeof(float));
        }
    }
    return out;
}

// The value at (angle, row, column) of a stack in the given order.
inline float& at(Stack& stack, StackAxes axes, std::uint64_t angle, std::uint64_t row, std::uint64_t column)
{
    const std::uint64_t columns = stack.dims()[0];
    const std::uint64_t d1 = stack.dims()[1];
    const std::uint64_t index = axes == StackAxes::Projections ? (angle * d1 + row) * columns + column
                                                               : (row * d1 + angle) * columns + column;
    return stack.pixels()[index];
}

inline float at(const Stack& stack, StackAxes axes, std::uint64_t angle, std::uint64_t row, std::uint64_t column)
{
    return at(const_cast<Stack&>(stack), axes, angle, row, column);
}

// Planes [first, first + count) of the outermost axis, as a stack of their own, and back.
inline Stack planes(const Stack& stack, std::uint64_t first, std::uint64_t count)
{
    const std::uint64_t plane = stack.dims()[0] * stack.dims()[1];
    Stack out({stack.dims()[0], stack.dims()[1], count});
    std::memcpy(out.pixels(), stack.pixels() + first * plane, count * plane * sizeof(float));
    return out;
}

inline void putPlanes(Stack& stack, const Stack& block, std::uint64_t first)
{
    const std::uint64_t plane = stack.dims()[0] * stack.dims()[1];
    std::memcpy(stack.pixels() + first * plane, block.pixels(), block.elementCount() * sizeof(float));
}

inline bool sameStackBits(const Stack& a, const Stack& b)
{
    return a.dims()[0] == b.dims()[0] && a.dims()[1] == b.dims()[1] && a.dims()[2] == b.dims()[2] &&
           std::memcmp(a.pixels(), b.pixels(), a.elementCount() * sizeof(float)) == 0;
}

} // namespace vantrics::test

#endif
