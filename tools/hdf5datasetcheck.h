#ifndef VANTRICS_TOOLS_HDF5DATASETCHECK_H
#define VANTRICS_TOOLS_HDF5DATASETCHECK_H

#include <hdf5.h>

#include <string>

namespace vantrics::tool {

/// What the tools check of an HDF5 dataset before they read a value of it, so that a
/// damaged or hostile file is refused with one line instead of crashing, hanging or reading
/// another file:
///   - its type is a plain integer (1 to 8 bytes, every bit a value bit) or an IEEE float
///     (half, single or double, in either byte order); a type whose size disagrees with its
///     precision is refused;
///   - its values are stored in the HDF5 file itself: external raw storage (other files, a
///     FIFO, a device) is refused;
///   - every filter of its chunks is available, so a missing compression plugin is named
///     as such.
class Hdf5DatasetCheck {
public:
    /// Throws ToolError beginning with `where` (the file and dataset, quoted).
    static void requireReadable(hid_t dataset, const std::string& where);

    /// The type check alone: true for the types above.
    static bool plainNumberType(hid_t type);
};

} // namespace vantrics::tool

#endif
