#ifndef VANTRICS_TOOLS_HDF5SLICEWRITER_H
#define VANTRICS_TOOLS_HDF5SLICEWRITER_H

#include <cstdint>
#include <list>
#include <memory>
#include <string>

#include "hdf5handle.h"
#include "hdf5rawitems.h"
#include "slicewriter.h"

namespace vantrics::tool {

class AtomicFile;

// Writes items into a float32 dataset of a new HDF5 file, laid out as `axes`, one hyperslab
// per item. The chunks hold whole rows of one item each, so every chunk is written once,
// completely, and nothing is read back. Missing groups on the dataset's path are created.
// The dataset gets an attribute "axes" ("z:y:x", "z:theta:x" or "theta:y:x"); given angles,
// a dataset "theta" beside it holds them in degrees (a data set named theta is then refused,
// as UsageError). The chunks are allocated when the dataset is made, and items are written
// at their offsets in the file (Hdf5RawItems), several at once.
class Hdf5SliceWriter : public SliceWriter {
public:
    Hdf5SliceWriter(AtomicFile& file, const StreamShape& shape, Axes axes, const std::string& dataset,
                    const std::list<float>& angles);

    void write(std::uint64_t index, const float* pixels) override;
    bool concurrent() const noexcept override { return raw_ != nullptr; }
    void finish() override;

private:
    [[noreturn]] void fail() const;

    AtomicFile& output_;
    std::string target_;
    StreamShape shape_;
    Axes axes_;
    int rank_;
    hsize_t dims_[3] = {};
    Hdf5Handle file_;
    Hdf5Handle data_;
    std::unique_ptr<Hdf5RawItems> raw_;
};

} // namespace vantrics::tool

#endif
