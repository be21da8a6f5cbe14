#ifndef VANTRICS_TESTS_RAWSCAN_REFERENCECHAIN_H
#define VANTRICS_TESTS_RAWSCAN_REFERENCECHAIN_H

#include <cstdint>
#include <string>
#include <vector>

#include "base/core/timage.h"

namespace vantrics::test {

// The preprocessing a careful user writes by hand for a Data Exchange scan of counts, in
// double precision and written from the definitions, sharing nothing with the tool: the mean
// of the flats and of the darks; transmission (data - dark) / (flat - dark); -log; bins where
// flat - dark is not positive, or the counts or the transmission are not finite and positive,
// are bad, and filled by linear interpolation along the detector row from the nearest good
// bins either side.
class ReferenceChain {
public:
    // Reads the file's /exchange/data, data_white, data_dark and theta (degrees or radians by
    // its "units" attribute). Throws std::runtime_error.
    explicit ReferenceChain(const std::string& path);

    std::uint64_t rows() const noexcept { return rows_; }
    std::uint64_t columns() const noexcept { return columns_; }
    // Degrees, as float for the reconstruction.
    const std::vector<double>& anglesDegrees() const noexcept { return degrees_; }

    // The line integrals of detector row `row`: columns x angles.
    vesk::base::TImage<float, 2> sinogram(std::uint64_t row) const;
    // Filtered back projection of that sinogram (ram-lak, the library's defaults) with the
    // rotation axis at `centreOffset` bins from bin columns / 2.
    vesk::base::TImage<float, 2> slice(std::uint64_t row, double centreOffset) const;

private:
    std::uint64_t angles_ = 0;
    std::uint64_t rows_ = 0;
    std::uint64_t columns_ = 0;
    std::vector<double> data_; // angle x row x column
    std::vector<double> flat_; // row x column, the mean
    std::vector<double> dark_;
    std::vector<double> degrees_;
};

} // namespace vantrics::test

#endif
