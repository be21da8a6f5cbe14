#ifndef VANTRICS_TOOLS_HDF5CHUNKCACHE_H
#define VANTRICS_TOOLS_HDF5CHUNKCACHE_H

#include <hdf5.h>

#include <cstddef>

namespace vantrics::tool {

/// The chunk cache of a three-dimensional dataset read one item (a plane along `itemAxis`)
/// at a time. An item touches a layer of chunks; when a chunk spans several items along the
/// item axis, the next items touch the same layer again, so the whole layer is kept, and
/// every chunk is read (and decompressed) once instead of once per item. The cache is
/// bounded: its chunks, with the library's own records of them and the hash slots, take at
/// most kMaxBytes; a layer larger than that is not cached at all (rows of unfiltered chunks
/// are then read straight from the file).
struct Hdf5ChunkCache {
    /// The most memory a cache may take, chunks and book-keeping together.
    static constexpr std::size_t kMaxBytes = std::size_t{256} << 20;
    /// What the library keeps for each cached chunk beyond its bytes, about, and the hash
    /// slots it is given per chunk (its documentation advises ten times the chunks).
    static constexpr std::size_t kBytesPerChunkRecord = 512;
    static constexpr std::size_t kSlotsPerChunk = 10;

    std::size_t slots = 521; // the library's default
    std::size_t bytes = 0;

    /// `dims` and `chunk` slowest first; `elementSize` the bytes of one value in the file.
    static Hdf5ChunkCache forItems(const hsize_t dims[3], const hsize_t chunk[3], int itemAxis,
                                   std::size_t elementSize) noexcept;
};

} // namespace vantrics::tool

#endif
