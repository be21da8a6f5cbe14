/*
 * Decides from a dataset's description alone, before a value is read, whether the tools accept it.
 * `requireReadable` goes from the element type to the place of storage and then to the filters,
 * and throws at the first one that does not fit. `plainNumberType` is its type test and can be
 * called separately. Library failures leave entries on the HDF5 error stack, which
 * `Hdf5Handle::reason` clears, so it is called even where its text is not wanted.
 */
#include "hdf5datasetcheck.h"

#include <cstddef>

#include "hdf5handle.h"
#include "toolerror.h"

namespace vantrics::tool {

namespace {

// Accepts an integer only when its value bits fill the bytes: 12 bits stored in 2 bytes have a
// precision of 12, not 16, and are refused. Byte order has no meaning for a single byte, so it is
// tested only for larger sizes.
bool plainInteger(hid_t type, std::size_t size)
{
    const H5T_order_t order = H5Tget_order(type);
    return H5Tget_precision(type) == 8 * size && H5Tget_offset(type) == 0 &&
           (size == 1 || order == H5T_ORDER_LE || order == H5T_ORDER_BE);
}

// The bit fields of IEEE 754 binary16, binary32 and binary64, the only float layouts read.
bool ieeeFloat(hid_t type, std::size_t size)
{
    struct Layout {
        std::size_t size;
        std::size_t exponentBits;
        std::size_t mantissaBits;
    };
    static const Layout layouts[] = {{2, 5, 10}, {4, 8, 23}, {8, 11, 52}};
    const H5T_order_t order = H5Tget_order(type);
    // An implied norm means the mantissa's leading 1 is not stored, as IEEE formats have it. The
    // order test also refuses VAX and mixed orders.
    if (H5Tget_precision(type) != 8 * size || H5Tget_offset(type) != 0 ||
        (order != H5T_ORDER_LE && order != H5T_ORDER_BE) || H5Tget_norm(type) != H5T_NORM_IMPLIED) {
        return false;
    }
    std::size_t sign = 0;
    std::size_t exponentAt = 0;
    std::size_t exponentBits = 0;
    std::size_t mantissaAt = 0;
    std::size_t mantissaBits = 0;
    if (H5Tget_fields(type, &sign, &exponentAt, &exponentBits, &mantissaAt, &mantissaBits) < 0) {
        return false;
    }
    for (const Layout& layout : layouts) {
        if (layout.size == size) {
            // For 4 bytes this asks for the sign at bit 31, 8 exponent bits from bit 23, 23
            // mantissa bits from bit 0 and a bias of (1 << 7) - 1 = 127. A 2-byte float with 8
            // exponent bits has the right size but fails here.
            return sign == 8 * size - 1 && exponentBits == layout.exponentBits &&
                   exponentAt == layout.mantissaBits && mantissaAt == 0 && mantissaBits == layout.mantissaBits &&
                   H5Tget_ebias(type) == (std::size_t{1} << (layout.exponentBits - 1)) - 1;
        }
    }
    // A float of another size, such as 3 bytes, matches no layout.
    return false;
}

std::string describeType(hid_t type)
{
    const std::size_t size = H5Tget_size(type);
    const int precision = static_cast<int>(H5Tget_precision(type));
    const char* kind = H5Tget_class(type) == H5T_INTEGER ? "integers" : "floating-point numbers";
    return std::string(kind) + " of " + std::to_string(size) + (size == 1 ? " byte" : " bytes") + " with " +
           std::to_string(precision) + " bits of precision";
}

} // namespace

bool Hdf5DatasetCheck::plainNumberType(hid_t type)
{
    const H5T_class_t typeClass = H5Tget_class(type);
    const std::size_t size = H5Tget_size(type);
    // H5Tget_size gives 0 when it fails, so a type that cannot be read is refused here too.
    if (size < 1 || size > 8) {
        return false;
    }
    if (typeClass == H5T_INTEGER) {
        return plainInteger(type, size);
    }
    return typeClass == H5T_FLOAT && ieeeFloat(type, size);
}

void Hdf5DatasetCheck::requireReadable(hid_t dataset, const std::string& where)
{
    const Hdf5Handle type(H5Dget_type(dataset));
    // A type that cannot be opened gets no class, and so the same refusal as a string or a
    // compound.
    const H5T_class_t typeClass = type.valid() ? H5Tget_class(type.get()) : H5T_NO_CLASS;
    if (typeClass != H5T_INTEGER && typeClass != H5T_FLOAT) {
        Hdf5Handle::reason();
        throw ToolError(where + " holds neither integers nor floating-point numbers");
    }
    if (!plainNumberType(type.get())) {
        Hdf5Handle::reason();
        throw ToolError(where + " holds " + describeType(type.get()) +
                        "; the tools read plain integers and IEEE floats of 1 to 8 bytes");
    }

    const Hdf5Handle creation(H5Dget_create_plist(dataset));
    if (!creation.valid()) {
        throw ToolError("cannot read " + where + Hdf5Handle::reason());
    }
    // External raw storage names other files, which the library opens and reads as the
    // dataset's values: anything at all, a FIFO that never ends, a device.
    if (H5Pget_external_count(creation.get()) != 0) {
        Hdf5Handle::reason();
        throw ToolError(where + " keeps its values in external files; the tools read only values stored in the "
                                "HDF5 file itself");
    }
    const int filters = H5Pget_nfilters(creation.get());
    for (int i = 0; i < filters; ++i) {
        unsigned flags = 0;
        std::size_t values = 0;
        char name[64] = {};
        unsigned config = 0;
        // With a count of 0 and a null array the filter's own parameters are not fetched; only its
        // number and name are needed.
        const H5Z_filter_t filter = H5Pget_filter2(creation.get(), static_cast<unsigned>(i), &flags, &values,
                                                   nullptr, sizeof name, name, &config);
        if (filter < 0) {
            throw ToolError("cannot read " + where + Hdf5Handle::reason());
        }
        // Looks for a plugin too, as reading would; a filter that is not there would
        // otherwise be reported by the plugin search's own last failure.
        if (H5Zfilter_avail(filter) <= 0) {
            Hdf5Handle::reason();
            const std::string known = name[0] != '\0' ? " ('" + std::string(name) + "')" : std::string();
            throw ToolError(where + " is compressed with HDF5 filter " + std::to_string(filter) + known +
                            ", which is not available here: install its plugin (the folders of "
                            "HDF5_PLUGIN_PATH are searched)");
        }
    }
    // Clears what the accepted checks may have left, so that a later failure does not report an
    // old message.
    Hdf5Handle::reason();
}

} // namespace vantrics::tool
