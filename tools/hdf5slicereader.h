#ifndef VANTRICS_TOOLS_HDF5SLICEREADER_H
#define VANTRICS_TOOLS_HDF5SLICEREADER_H

#include <cstdint>
#include <list>
#include <memory>
#include <string>

#include "hdf5handle.h"
#include "hdf5rawitems.h"
#include "inputfile.h"
#include "slicereader.h"

namespace vantrics::tool {

// A dataset of an HDF5 file, of two dimensions (one item) or three (items laid out as
// `axes`), of any integer or floating-point type, read as float one item at a time through
// a hyperslab, whatever its chunks or filters. The angles are those of the dataset "theta"
// beside it, when there is one: /exchange/theta for /exchange/data, in degrees. Items of the
// projections layout gather a row of every projection: the chunks they touch are kept
// while the next items need them, up to 256 MiB. Data stored as they are in memory
// (Hdf5RawItems) are read at their offsets in the file instead, several items at once.
class Hdf5SliceReader : public SliceReader {
public:
    Hdf5SliceReader(const std::string& path, const std::string& dataset, Axes axes);

    void read(std::uint64_t index, float* pixels) override;
    bool concurrent() const noexcept override { return raw_ != nullptr; }
    std::list<float> angles() const override { return angles_; }

private:
    // Sizes the chunk cache for reading items across the projections.
    void keepChunksOfOneItem(std::size_t elementSize);
    std::string where() const;

    std::string path_;
    std::string dataset_;
    Axes axes_;
    int rank_ = 0;
    hsize_t dims_[3] = {};
    Hdf5Handle file_;
    Hdf5Handle data_;
    std::list<float> angles_;
    std::unique_ptr<InputFile> input_;
    std::unique_ptr<Hdf5RawItems> raw_;
};

} // namespace vantrics::tool

#endif
