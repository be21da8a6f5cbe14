/*
 * Selects one item of a dataset in the file and builds a memory space of equal shape.
 */
#include "hdf5itemspaces.h"

namespace vantrics::tool {

Hdf5ItemSpaces::Hdf5ItemSpaces(hid_t dataset, int rank, const hsize_t* dims, int axis, std::uint64_t index)
    : file_(H5Dget_space(dataset))
{
    hsize_t start[3] = {0, 0, 0};
    hsize_t count[3] = {};
    for (int d = 0; d < rank && d < 3; ++d) {
        count[d] = dims[d];
    }
    // Dims {10, 20, 30}, axis 1, index 4 give start {0, 4, 0} and count {10, 1, 30}.
    if (rank == 3) {
        start[axis] = index;
        count[axis] = 1;
    }
    memory_ = Hdf5Handle(H5Screate_simple(rank, count, nullptr));
    valid_ = file_.valid() && memory_.valid() &&
             H5Sselect_hyperslab(file_.get(), H5S_SELECT_SET, start, nullptr, count, nullptr) >= 0;
}

} // namespace vantrics::tool
