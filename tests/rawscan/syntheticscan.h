#ifndef VANTRICS_TESTS_RAWSCAN_SYNTHETICSCAN_H
#define VANTRICS_TESTS_RAWSCAN_SYNTHETICSCAN_H

#include <cstdint>
#include <string>
#include <vector>

#include "base/core/timage.h"

namespace vantrics::test {

// What a synthetic scan holds. Every length is in detector pixels; the object's attenuation is
// per pixel, so that a slice reconstructed in the tool's units compares with truth() directly.
struct SyntheticScanOptions {
    std::uint64_t columns = 96; // detector bins: the slices are columns x columns
    std::uint64_t rows = 4;     // detector rows: one slice each
    std::uint64_t angles = 180; // over [0, 180) degrees
    std::uint64_t flats = 6;
    std::uint64_t darks = 4;
    double axisOffset = 3.5;     // the rotation axis meets the detector at bin columns / 2 + this
    double flatCounts = 20000.0; // mean counts of an open beam, before the detector's gain
    double darkCounts = 100.0;
    double peakLineIntegral = 2.0; // the largest line integral through the object, about
    bool radians = false;          // theta in radians, with units "rad"; otherwise degrees, "deg"
    bool nonFinite = false;        // float32 counts with a few NaN and +-inf among them
    bool drift = true;             // a few columns whose gain drifts between the flats and the scan
    bool deadPixels = true;        // a few pixels that read 0 in every image
    bool writeFlats = true;        // false: the file holds no /exchange/data_white
    bool zingers = false;          // a few values of a projection struck bright (2.5 open beams)
    std::uint64_t seed = 27;
};

struct DetectorPixel {
    std::uint64_t row;
    std::uint64_t column;
};

// A parallel-beam scan of a phantom of ellipsoids, in the Data Exchange layout of raw scans:
// /exchange/data (uint16 counts, or float32 with nonFinite; angle x detector row x column),
// /exchange/data_white and /exchange/data_dark (uint16, image x row x column) and
// /exchange/theta (float64, with a "units" attribute).
//
// The projections are the exact line integrals of the ellipsoids (the chord of each ray through
// each, in closed form), computed here and nowhere else: nothing comes from the library's
// projectors. The rotation axis is the z axis; detector row j sees the plane z = j - rows / 2,
// and bin b at angle theta the ray x cos(theta) + y sin(theta) = b - columns / 2 - axisOffset,
// the geometry in which slice pixel (r, k) lies at x = k - columns / 2, y = r - columns / 2.
//
// Counts: a dark level plus a detector gain (a smooth profile with pixel-to-pixel variation)
// times the open-beam counts times the transmission exp(-line integral), with Poisson noise.
// The noise comes from a hash of the seed and the value's position, so variants of one seed
// (with or without drift, degrees or radians) share it value for value; counts of a mean
// above 100 take the normal approximation with its first skewness correction
// (mean + sqrt(mean) z + (z^2 - 1) / 6), smaller ones the exact inverse distribution.
class SyntheticScan {
public:
    explicit SyntheticScan(const SyntheticScanOptions& options = SyntheticScanOptions());

    const SyntheticScanOptions& options() const noexcept { return options_; }

    // Writes the scan into a new HDF5 file, projection by projection.
    void write(const std::string& path) const;

    // The exact line integral seen by `bin` of detector `row` at `theta` (radians).
    double lineIntegral(double theta, std::uint64_t row, double bin) const;
    // The attenuation at the pixel centres of the slice of detector `row`.
    vesk::base::TImage<float, 2> truth(std::uint64_t row) const;
    // The slice's flat region: pixels within the circle of radius columns / 2 - margin about
    // the axis and at least `margin` pixels from the edge of every ellipsoid's cross-section.
    std::vector<std::uint8_t> flatRegion(std::uint64_t row, double margin = 2.0) const;

    // The angles in degrees, as the file records them before any conversion.
    std::vector<double> anglesDegrees() const;
    const std::vector<DetectorPixel>& deadPixels() const noexcept { return dead_; }
    const std::vector<std::uint64_t>& driftingColumns() const noexcept { return drifting_; }
    // Detector positions (angle, row, column) whose counts are NaN, +inf or -inf.
    struct NonFinite {
        std::uint64_t angle;
        std::uint64_t row;
        std::uint64_t column;
        float value;
    };
    const std::vector<NonFinite>& nonFinite() const noexcept { return nonFinite_; }
    // Detector positions (angle, row, column) struck by a zinger; value is unused.
    const std::vector<NonFinite>& zingers() const noexcept { return zingers_; }

    struct Ellipsoid {
        double density; // attenuation per pixel, added where ellipsoids overlap
        double centreX, centreY, centreZ;
        double semiX, semiY, semiZ;
        double angle; // about the z axis, radians
        double cosAngle, sinAngle;
    };
    const std::vector<Ellipsoid>& ellipsoids() const noexcept { return ellipsoids_; }

private:
    // Mean counts of pixel (row, column) at its position in the flats or the scan.
    double gain(std::uint64_t row, std::uint64_t column, bool scan) const;
    bool isDead(std::uint64_t row, std::uint64_t column) const;

    SyntheticScanOptions options_;
    std::vector<Ellipsoid> ellipsoids_;
    std::vector<DetectorPixel> dead_;
    std::vector<std::uint64_t> drifting_;
    std::vector<NonFinite> nonFinite_;
    std::vector<NonFinite> zingers_;
};

} // namespace vantrics::test

#endif
