#ifndef VANTRICS_TOOLS_HDF5SLICEREADER_H
#define VANTRICS_TOOLS_HDF5SLICEREADER_H

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "hdf5handle.h"
#include "hdf5rawitems.h"
#include "hdf5theta.h"
#include "inputfile.h"
#include "slicereader.h"

namespace vantrics::tool {

// A dataset of an HDF5 file, of two dimensions (one item) or three (items laid out as
// `axes`), of plain integers or IEEE floats stored in the file itself (Hdf5DatasetCheck),
// read as float one item at a time through a hyperslab, whatever its chunks or filters. The
// angles are those of the dataset "theta" beside it, when there is one: /exchange/theta for
// /exchange/data (Hdf5Theta), read only when asked for. Items that share chunks (a row of
// every projection, or slices of chunks deeper than one) keep the chunks while the next
// items need them, within Hdf5ChunkCache's bound. Data stored as they are in memory
// (Hdf5RawItems) are read at their offsets in the file instead, several items at once.
class Hdf5SliceReader : public SliceReader {
public:
    Hdf5SliceReader(const std::string& path, const std::string& dataset, Axes axes);

    void read(std::uint64_t index, float* pixels) override;
    bool concurrent() const noexcept override { return raw_ != nullptr; }
    AngleRecord* recordedAngles() override { return theta_.get(); }
    std::optional<Axes> recordedAxes() const override { return recordedAxes_; }

private:
    // Sizes the chunk cache for items that share chunks.
    void keepChunksOfOneItem(std::size_t elementSize);
    std::string where() const;

    std::string path_;
    std::string dataset_;
    Axes axes_;
    int rank_ = 0;
    hsize_t dims_[3] = {};
    Hdf5Handle file_;
    Hdf5Handle data_;
    std::unique_ptr<Hdf5Theta> theta_;
    std::optional<Axes> recordedAxes_;
    std::unique_ptr<InputFile> input_;
    std::unique_ptr<Hdf5RawItems> raw_;
};

} // namespace vantrics::tool

#endif
