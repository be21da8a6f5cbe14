/*
 * Reads one string attribute of an HDF5 object, checking that it exists, is a string and has a
 * single value before reading its bytes. The caller's text changes only when the result is Text.
 */
#include "hdf5textattribute.h"

#include <vector>

#include "hdf5handle.h"

namespace vantrics::tool {

Hdf5TextAttribute::Found Hdf5TextAttribute::read(hid_t object, const char* name, std::string& text)
{
    // A negative result, a failed query, counts as absent too.
    if (H5Aexists(object, name) <= 0) {
        Hdf5Handle::reason();
        return Found::Absent;
    }
    const Hdf5Handle attribute(H5Aopen(object, name, H5P_DEFAULT));
    const Hdf5Handle type(attribute.valid() ? H5Aget_type(attribute.get()) : H5I_INVALID_HID);
    const Hdf5Handle space(attribute.valid() ? H5Aget_space(attribute.get()) : H5I_INVALID_HID);
    if (!type.valid() || !space.valid() || H5Tget_class(type.get()) != H5T_STRING ||
        H5Sget_simple_extent_npoints(space.get()) != 1) {
        Hdf5Handle::reason();
        return Found::NotText;
    }
    // Reading in a copy of the stored type keeps its character set and padding.
    const Hdf5Handle memory(H5Tcopy(type.get()));
    bool read = false;
    if (H5Tis_variable_str(type.get()) > 0) {
        char* value = nullptr;
        read = memory.valid() && H5Aread(attribute.get(), memory.get(), &value) >= 0 && value != nullptr;
        if (read) {
            text = value;
        }
        // The library allocated this string, so the library must free it, once copied.
        if (value != nullptr) {
            H5free_memory(value);
        }
    } else {
        // The extra zero ends text that fills its whole size: a 3-byte "rad" is read into 4 bytes.
        std::vector<char> value(H5Tget_size(type.get()) + 1, '\0');
        read = memory.valid() && H5Aread(attribute.get(), memory.get(), value.data()) >= 0;
        if (read) {
            text.assign(value.data());
        }
    }
    Hdf5Handle::reason();
    return read ? Found::Text : Found::NotText;
}

} // namespace vantrics::tool
