#include "hdf5chunkcache.h"

#include <algorithm>

namespace vantrics::tool {

Hdf5ChunkCache Hdf5ChunkCache::forItems(const hsize_t dims[3], const hsize_t chunk[3], int itemAxis,
                                        std::size_t elementSize) noexcept
{
    Hdf5ChunkCache cache;
    // Counted in double: a hostile file may declare dimensions whose products overflow.
    double layer = 1.0;
    double chunkBytes = static_cast<double>(elementSize);
    for (int d = 0; d < 3; ++d) {
        if (chunk[d] == 0) {
            return cache;
        }
        chunkBytes *= static_cast<double>(chunk[d]);
        if (d != itemAxis) {
            layer *= static_cast<double>((dims[d] + chunk[d] - 1) / chunk[d]);
        }
    }
    // One chunk more than the layer: the library evicts before it inserts.
    const double kept = layer + 1.0;
    const double cost = kept * (chunkBytes + static_cast<double>(kBytesPerChunkRecord));
    if (cost > static_cast<double>(kMaxBytes)) {
        return cache;
    }
    cache.bytes = static_cast<std::size_t>(kept * chunkBytes);
    // An odd count of slots, as the library advises a prime.
    cache.slots = std::max<std::size_t>(521, static_cast<std::size_t>(kept) * kSlotsPerChunk) | 1;
    return cache;
}

} // namespace vantrics::tool
