#ifndef VANTRICS_CONE_CONEITERATIVEOPTIONS_H
#define VANTRICS_CONE_CONEITERATIVEOPTIONS_H

#include <functional>
#include <limits>

namespace vantrics {

/// Options of ConeSirt and ConeCgls; each says which it uses.
struct ConeIterativeOptions {
    /// At least 1.
    int iterations = 100;
    /// ConeSirt: the step factor of each update, in (0, 2).
    float relaxation = 1.0f;
    /// ConeSirt: after each update every voxel is clamped to [lower, upper]; nonNegative raises
    /// lower to 0.
    bool nonNegative = false;
    float lower = -std::numeric_limits<float>::infinity();
    float upper = std::numeric_limits<float>::infinity();
    /// Called after each iteration with its number (from 1) and the residual norm after it; the
    /// caller's volume then holds that iteration's result. Returning false stops there.
    std::function<bool(int iteration, double residual)> callback;
};

} // namespace vantrics

#endif
