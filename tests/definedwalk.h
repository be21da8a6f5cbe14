#ifndef VANTRICS_TESTS_DEFINEDWALK_H
#define VANTRICS_TESTS_DEFINEDWALK_H

// The forward projection of the two working projectors, written out a second time, step by
// step as the operators are documented, for the tests to hold the library against. It shares
// no code with the library: it includes nothing of projection/, names none of its constants
// and calls none of its helpers. It is deliberately plain and slow: one bin at a time, each
// value computed where the definition computes it, and the step range clamped in double, so
// that entry and exit positions far outside the 32-bit range need no special handling.
//
// A change to the library's walk that changes a result shows up against this one, on every
// CPU path alike, since this walk takes no path.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <vector>

namespace vantrics::test::defined {

enum class Sampling { nearest, linear };

// How often the walk met the rules that decide a step range, so that tests can show that their
// cases reach the rules they are meant to pin. Counted over bins.
struct Events {
    std::uint64_t columnStepping = 0;          // bins of angles stepped along columns
    std::uint64_t rowStepping = 0;             // bins of angles stepped along rows
    std::uint64_t flat = 0;                    // slope within [-1e-6, 1e-6], or NaN: every step walked
    std::uint64_t startsAtWidth = 0;           // the range began at W or beyond, and moved to W - 1
    std::uint64_t startsAtWidthAndSamples = 0; // ... and its one step sampled a pixel
};

// What every bin of one angle shares.
struct AngleSetUp {
    bool columnStepping;
    float q;
    float d;
    float g;
    float w;
};

inline AngleSetUp setUp(float theta, std::int32_t width)
{
    const float os = static_cast<float>(-(width / 2));
    const float phi = 0.017453292f * theta;
    float s = 0.0f;
    float c = 0.0f;
    ::sincosf(phi, &s, &c);
    AngleSetUp angle{};
    angle.q = (c + s) * os;
    if (static_cast<double>(std::fabs(s)) > 0.7071067811865476) {
        angle.columnStepping = true;
        angle.d = s;
        angle.g = (-c) / s;
        angle.w = 1.0f / std::fabs(s);
    } else {
        angle.columnStepping = false;
        angle.d = c;
        angle.g = (-s) / c;
        angle.w = 1.0f / std::fabs(c);
    }
    return angle;
}

// The sinogram of a W x W slice (pixel (row r, column k) at r * W + k) at the given angles in
// degrees: one row of W bins per angle, in order.
inline std::vector<float> project(const std::vector<float>& slice, std::int32_t width,
                                  const std::vector<float>& angles, Sampling sampling, Events* events = nullptr)
{
    const std::int32_t n = width; // as many bins as the slice has columns
    const auto rowLength = static_cast<std::size_t>(n < 0 ? 0 : n);
    std::vector<float> sinogram(angles.size() * rowLength, 0.0f);
    if (n <= 0) {
        return sinogram;
    }
    const float ob = static_cast<float>(-(n / 2));
    const float widthF = static_cast<float>(width);
    const float nearestLimit = static_cast<float>(width);
    const float linearLimit = static_cast<float>(width - 1);
    const auto pixel = [&slice, width](std::int64_t row, std::int64_t column) {
        return slice.at(static_cast<std::size_t>(row * width + column));
    };

    for (std::size_t i = 0; i < angles.size(); ++i) {
        const AngleSetUp angle = setUp(angles[i], width);
        const float g = angle.g;
        float t = 0.0f;
        for (std::int32_t b = 0; b < n; ++b) {
            const float m = ((ob + t) - angle.q) / angle.d;
            const float h = 0.5f + m;
            const float a = -(h - 0.0001f) / g;
            const float bb = ((widthF - h) - 0.0001f) / g;

            // The range [v, u) in double: every float that ceil or floor gives is exact there.
            double v = 0.0;
            double u = static_cast<double>(width);
            const bool rising = static_cast<double>(g) > 1e-6;
            const bool falling = static_cast<double>(g) < -1e-6;
            if (rising || falling) {
                const float entry = rising ? a : bb;
                const float exit = rising ? bb : a;
                if (std::isnan(entry) || std::isnan(exit)) {
                    // No angle gets here: a finite slope of a finite angle comes with a finite
                    // crossing coordinate.
                    throw std::logic_error("NaN entry or exit position with a finite slope");
                }
                v = static_cast<double>(std::ceil(entry));
                u = static_cast<double>(std::floor(exit)) + 1.0;
                if (v < 0.0) {
                    v = 0.0;
                }
                if (u > static_cast<double>(width)) {
                    u = static_cast<double>(width);
                }
            } else if (events != nullptr) {
                ++events->flat;
            }
            bool movedToLastStep = false;
            if (v >= static_cast<double>(width)) {
                v = static_cast<double>(width - 1);
                movedToLastStep = true;
            }
            const auto first = static_cast<std::int64_t>(v);
            const std::int64_t end = u < 0.0 ? 0 : static_cast<std::int64_t>(u);

            float z = m + static_cast<float>(first) * g;
            float sum = 0.0f;
            bool sampled = false;
            for (std::int64_t k = first; k < end; ++k) {
                if (sampling == Sampling::nearest) {
                    if (z >= 0.0f && z < nearestLimit) {
                        const auto r = static_cast<std::int32_t>(z);
                        sum = sum + (angle.columnStepping ? pixel(r, k) : pixel(k, r));
                        sampled = true;
                    }
                } else if (z >= 0.0f && z < linearLimit) {
                    const auto r0 = static_cast<std::int32_t>(z);
                    const float fr = z - static_cast<float>(r0);
                    const float lower = angle.columnStepping ? pixel(r0, k) : pixel(k, r0);
                    const float upper = angle.columnStepping ? pixel(r0 + 1, k) : pixel(k, r0 + 1);
                    sum = sum + (((upper - lower) * fr) + lower);
                    sampled = true;
                }
                z = z + g;
            }
            sinogram[i * rowLength + static_cast<std::size_t>(b)] = sum * angle.w;

            if (events != nullptr) {
                ++(angle.columnStepping ? events->columnStepping : events->rowStepping);
                if (movedToLastStep) {
                    ++events->startsAtWidth;
                    if (sampled) {
                        ++events->startsAtWidthAndSamples;
                    }
                }
            }
            t = t + 1.0f;
        }
    }
    return sinogram;
}

} // namespace vantrics::test::defined

#endif
