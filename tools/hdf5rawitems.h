#ifndef VANTRICS_TOOLS_HDF5RAWITEMS_H
#define VANTRICS_TOOLS_HDF5RAWITEMS_H

#include <hdf5.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace vantrics::tool {

// Where the items of a dataset lie in its file, so that they are read or written with
// positional I/O beside the library, several at once: for data stored as they are in memory
// of the elements' own type (contiguous, or in chunks without filters, all allocated, in a
// file without a user block). Item i is [i, :, :] (`axis` 0) or [:, i, :] (`axis` 1) of a
// 3-D dataset, or the whole of a 2-D one. The elements read are float32 and 8- and 16-bit
// integers of either byte order, whose values float holds exactly, as the library would
// convert them; written, little-endian float32.
class Hdf5RawItems {
public:
    // The plan of `dataset` (`dims` slowest first), or null when its storage or type is not
    // one of those above: the library then reads or writes it. `fd` is the file's own
    // descriptor, kept open by the caller.
    static std::unique_ptr<Hdf5RawItems> of(hid_t file, hid_t dataset, int rank, const hsize_t* dims, int axis,
                                            int fd);

    // Reads item `index` as float. Returns false, with errno set or 0 for a file that ends
    // early, when a read fails.
    bool read(std::uint64_t index, float* pixels) const;
    // Writes item `index` of float32. Returns false, with errno set, when a write fails.
    bool write(std::uint64_t index, const float* pixels) const;

    // The library's calls on one thread at a time, unless it was built thread-safe: the
    // lock to hold around each call that may run beside another.
    static std::unique_lock<std::mutex> serialise();

private:
    // A piece of an item: `count` elements at `fileOffset`, the item's elements from `first`.
    struct Run {
        std::uint64_t fileOffset;
        std::uint64_t first;
        std::uint64_t count;
    };
    template <class Visit>
    void runs(std::uint64_t index, Visit&& visit) const;

    int fd_ = -1;
    int axis_ = 0;
    hsize_t dims_[3] = {1, 1, 1};
    hsize_t chunk_[3] = {1, 1, 1};
    hsize_t chunks_[3] = {1, 1, 1};    // chunks along each dimension
    std::vector<std::uint64_t> where_; // each chunk's address, or the contiguous data's
    bool contiguous_ = false;
    std::size_t elementSize_ = 4;
    bool isFloat_ = true;
    bool isSigned_ = false;
    bool bigEndian_ = false;
};

} // namespace vantrics::tool

#endif
