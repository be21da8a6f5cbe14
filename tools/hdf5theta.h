#ifndef VANTRICS_TOOLS_HDF5THETA_H
#define VANTRICS_TOOLS_HDF5THETA_H

#include <hdf5.h>

#include <cstdint>
#include <list>
#include <string>

#include "anglerecord.h"
#include "hdf5handle.h"

namespace vantrics::tool {

/// The angles of an HDF5 scan: a one-dimensional dataset of numbers (theta), in the units
/// its "units" attribute names: deg, degree or degrees, rad, radian or radians, in any
/// letter case. Without the attribute the values are degrees, the convention of the layout;
/// when there are more than ten of them and every one lies within +-2 pi, readDegrees()
/// warns that they look like radians.
class Hdf5Theta : public AngleRecord {
public:
    /// Opens the dataset `dataset` of the open file `file` (named `fileName` in messages) and
    /// reads the size of its dataspace. Throws ToolError. Its dimensions (one, or none for
    /// one value), type and storage (Hdf5DatasetCheck) are checked when it is read.
    Hdf5Theta(hid_t file, const std::string& fileName, const std::string& dataset);

    std::uint64_t count() const override { return count_; }
    const std::string& where() const override { return where_; }
    std::list<float> readDegrees(std::string& warning) override;

    /// Degrees per unit named by a units attribute's text. Throws ToolError naming the text
    /// and `where` for a name other than those above.
    static double degreesPerUnit(const std::string& units, const std::string& where);

private:
    // The text of the units attribute; false when there is none.
    bool units(std::string& text) const;

    std::string where_;
    Hdf5Handle data_;
    std::uint64_t count_ = 0;
    int rank_ = 0;
};

} // namespace vantrics::tool

#endif
