#ifndef VANTRICS_TOOLS_HDF5TEXTATTRIBUTE_H
#define VANTRICS_TOOLS_HDF5TEXTATTRIBUTE_H

#include <hdf5.h>

#include <string>

namespace vantrics::tool {

/// An attribute of one piece of text (fixed-length or variable-length) on an HDF5 object,
/// as the tools read "units" and "axes".
class Hdf5TextAttribute {
public:
    enum class Found { Absent, NotText, Text };

    /// Reads attribute `name` of `object` into `text`. NotText for an attribute of another
    /// type or more than one value, or one that cannot be read. Leaves the library's error
    /// stack empty.
    static Found read(hid_t object, const char* name, std::string& text);
};

} // namespace vantrics::tool

#endif
