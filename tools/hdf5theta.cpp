/*
 * Opens an angle dataset at once but reads its values only on request, so that the count is known
 * cheaply. The constructor takes just the rank and number of points. readDegrees() then checks
 * shape, storage and count, finds the scale from the units attribute, and converts the values one
 * by one, throwing ToolError at the first it cannot represent.
 */
#include "hdf5theta.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <limits>
#include <vector>

#include "hdf5datasetcheck.h"
#include "hdf5textattribute.h"
#include "streamlayout.h"
#include "toolerror.h"

namespace vantrics::tool {

namespace {

constexpr double kPi = 3.141592653589793238462643383279502884;

std::string number(double value)
{
    char text[32];
    std::snprintf(text, sizeof text, "%g", value);
    return text;
}

// The text without the padding of fixed-length strings and surrounding blanks, in lower case.
std::string normalised(const std::string& text)
{
    std::size_t begin = 0;
    std::size_t end = text.size();
    // The casts to unsigned char matter: the character functions are undefined for negative
    // values, which bytes above 127 can be where char is signed.
    const auto blank = [](char c) { return c == '\0' || std::isspace(static_cast<unsigned char>(c)) != 0; };
    while (begin < end && blank(text[begin])) {
        ++begin;
    }
    while (end > begin && blank(text[end - 1])) {
        --end;
    }
    std::string result = text.substr(begin, end - begin);
    for (char& c : result) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return result;
}

} // namespace

Hdf5Theta::Hdf5Theta(hid_t file, const std::string& fileName, const std::string& dataset)
    : where_("'" + fileName + "' dataset '" + dataset + "'"),
      data_(H5Dopen2(file, dataset.c_str(), H5P_DEFAULT))
{
    if (!data_.valid()) {
        throw ToolError("cannot read the angles in " + where_ + Hdf5Handle::reason());
    }
    const Hdf5Handle space(H5Dget_space(data_.get()));
    // The -1 stands for a dataspace that could not be opened, so both failures end in the same
    // error. A scalar dataset passes with rank 0 and one point.
    const int rank = space.valid() ? H5Sget_simple_extent_ndims(space.get()) : -1;
    const hssize_t points = space.valid() ? H5Sget_simple_extent_npoints(space.get()) : -1;
    if (rank < 0 || points < 0) {
        throw ToolError("cannot read the angles in " + where_ + Hdf5Handle::reason());
    }
    rank_ = rank;
    count_ = static_cast<std::uint64_t>(points);
}

double Hdf5Theta::degreesPerUnit(const std::string& units, const std::string& where)
{
    const std::string name = normalised(units);
    if (name == "deg" || name == "degree" || name == "degrees") {
        return 1.0;
    }
    if (name == "rad" || name == "radian" || name == "radians") {
        // A value of kPi radians thus becomes 180 degrees.
        return 180.0 / kPi;
    }
    throw ToolError(where + " has units '" + units +
                    "'; the tools read angles in deg, degree, degrees, rad, radian "
                    "or radians");
}

// An attribute that exists but is not text throws instead of passing for a missing one, which
// would silently turn the values into degrees.
bool Hdf5Theta::units(std::string& text) const
{
    switch (Hdf5TextAttribute::read(data_.get(), "units", text)) {
    case Hdf5TextAttribute::Found::Absent:
        return false;
    case Hdf5TextAttribute::Found::NotText:
        throw ToolError(where_ + " has a units attribute that is not one piece of text");
    case Hdf5TextAttribute::Found::Text:
        break;
    }
    return true;
}

std::list<float> Hdf5Theta::readDegrees(std::string& warning)
{
    // Cleared first, so that no earlier message survives, even if a check below throws.
    warning.clear();
    if (rank_ > 1) {
        throw ToolError(where_ + " has " + std::to_string(rank_) + " dimensions; angles are a list of one");
    }
    Hdf5DatasetCheck::requireReadable(data_.get(), where_);
    // The count comes from the file, so it is bounded before memory is allocated for it.
    if (count_ > kMaxAngles) {
        throw ToolError(where_ + " holds " + std::to_string(count_) + " angles; the tools handle at most " +
                        std::to_string(kMaxAngles));
    }
    std::string text;
    const bool hasUnits = units(text);
    const double scale = hasUnits ? degreesPerUnit(text, where_) : 1.0;
    std::vector<double> values(static_cast<std::size_t>(count_));
    // An empty dataset skips the read and gives an empty list.
    if (count_ > 0 && H5Dread(data_.get(), H5T_NATIVE_DOUBLE, H5S_ALL, H5S_ALL, H5P_DEFAULT, values.data()) < 0) {
        throw ToolError("cannot read the angles in " + where_ + Hdf5Handle::reason());
    }
    std::list<float> degrees;
    bool withinTwoPi = true;
    for (std::size_t i = 0; i < values.size(); ++i) {
        const double value = values[i];
        // NaN has to be caught here, since its comparison with the float limit below would be
        // false and let it through.
        if (!std::isfinite(value)) {
            throw ToolError(where_ + " holds " + number(value) + " at index " + std::to_string(i) +
                            "; every angle must be a finite number");
        }
        const double inDegrees = value * scale;
        // Compared in double before the cast, because converting a value outside float's range is
        // undefined. The scaled value counts: 1e37 radians are about 5.7e38 degrees and are
        // refused, though 1e37 itself fits a float.
        if (std::fabs(inDegrees) > static_cast<double>(std::numeric_limits<float>::max())) {
            throw ToolError(where_ + " holds " + number(value) + " at index " + std::to_string(i) +
                            ", beyond the range of a single-precision angle (about 3.4e38 degrees)");
        }
        // Tests the stored value, not the scaled one. 2 pi is about 6.283, so a single 6.3 clears
        // the flag for the whole list.
        withinTwoPi = withinTwoPi && std::fabs(value) <= 2.0 * kPi;
        degrees.push_back(static_cast<float>(inDegrees));
    }
    // This is a guess and changes no value: eleven angles from 0 to 5 in steps of 0.5 would be
    // reported too, even if they truly are degrees.
    if (!hasUnits && withinTwoPi && values.size() > 10) {
        warning = where_ + " has no units attribute and all its " + std::to_string(values.size()) +
                  " values lie within +-2 pi, as radians would: they are read as degrees (a units attribute "
                  "'rad' says they are radians)";
    }
    return degrees;
}

} // namespace vantrics::tool
