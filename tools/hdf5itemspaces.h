#ifndef VANTRICS_TOOLS_HDF5ITEMSPACES_H
#define VANTRICS_TOOLS_HDF5ITEMSPACES_H

#include <hdf5.h>

#include <cstdint>

#include "hdf5handle.h"

namespace vantrics::tool {

// Item `index` of a dataset of `rank` dimensions `dims` (slowest first): the whole array for
// rank 2, else the plane at `index` along `axis`, as the file's selection and a memory space
// of the selection's own shape, so that the library copies whole rows. Shared by the readers
// and writers of items.
class Hdf5ItemSpaces {
public:
    Hdf5ItemSpaces(hid_t dataset, int rank, const hsize_t* dims, int axis, std::uint64_t index);

    // False when the library refused a space or the selection.
    bool valid() const noexcept { return valid_; }
    hid_t file() const noexcept { return file_.get(); }
    hid_t memory() const noexcept { return memory_.get(); }

private:
    Hdf5Handle file_;
    Hdf5Handle memory_;
    bool valid_ = false;
};

} // namespace vantrics::tool

#endif
