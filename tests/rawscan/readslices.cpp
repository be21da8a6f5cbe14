/*
 * Opens the file as a stack along the slice axis and copies each image into its own
 * two-dimensional float image, returned by value.
 */
#include "readslices.h"

#include <cstdint>
#include <utility>

#include "slicefiles.h"

namespace vantrics::test {

std::vector<vesk::base::TImage<float, 2>> readSlices(const std::string& path)
{
    const auto reader =
        vantrics::tool::SliceFiles::openReader(path, vantrics::tool::Axes::Slices, "/exchange/data");
    std::vector<vesk::base::TImage<float, 2>> slices;
    for (std::uint64_t s = 0; s < reader->shape().count; ++s) {
        // The width comes first, as the first extent varies fastest.
        vesk::base::TImage<float, 2> slice({reader->shape().columns, reader->shape().rows});
        reader->read(s, slice.pixels());
        slices.push_back(std::move(slice));
    }
    return slices;
}

} // namespace vantrics::test
