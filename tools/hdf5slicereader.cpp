#include "hdf5slicereader.h"

#include <stdio.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "hdf5chunkcache.h"
#include "hdf5datasetcheck.h"
#include "hdf5itemspaces.h"
#include "hdf5textattribute.h"
#include "imagestack.h"
#include "toolerror.h"

namespace vantrics::tool {

namespace {

// The group that holds `dataset`, as a path.
std::string parentOf(const std::string& dataset)
{
    const std::size_t slash = dataset.find_last_of('/');
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? "/" : dataset.substr(0, slash);
}

// The layout named by the "axes" attribute that the tools write (and Data Exchange files
// carry), if it names one of the three.
std::optional<Axes> layoutAttribute(hid_t dataset)
{
    std::string text;
    if (Hdf5TextAttribute::read(dataset, "axes", text) != Hdf5TextAttribute::Found::Text) {
        return std::nullopt;
    }
    Axes axes = Axes::Slices;
    if (!axesOfAttribute(text, axes)) {
        return std::nullopt;
    }
    return axes;
}

} // namespace

Hdf5SliceReader::Hdf5SliceReader(const std::string& path, const std::string& dataset, Axes axes)
    : path_(path),
      dataset_(dataset),
      axes_(axes)
{
    Hdf5Handle::quiet();
    file_ = Hdf5Handle(H5Fopen(path.c_str(), H5F_ACC_RDONLY, H5P_DEFAULT));
    if (!file_.valid()) {
        throw ToolError("'" + path + "' is not a readable HDF5 file" + Hdf5Handle::reason());
    }
    data_ = Hdf5Handle(H5Dopen2(file_.get(), dataset.c_str(), H5P_DEFAULT));
    if (!data_.valid()) {
        Hdf5Handle::reason();
        throw ToolError("'" + path + "' has no dataset '" + dataset + "'; name the one to read with --dataset");
    }
    Hdf5DatasetCheck::requireReadable(data_.get(), where());
    const Hdf5Handle type(H5Dget_type(data_.get()));
    const Hdf5Handle space(H5Dget_space(data_.get()));
    rank_ = H5Sget_simple_extent_ndims(space.get());
    if (rank_ != 2 && rank_ != 3) {
        throw ToolError(where() + " has " + std::to_string(rank_) +
                        " dimensions; the tool reads 2 (one image) or 3 (a stack)");
    }
    H5Sget_simple_extent_dims(space.get(), dims_, nullptr);
    for (int d = 0; d < rank_; ++d) {
        if (dims_[d] == 0) {
            throw ToolError(where() + " is empty");
        }
    }
    if (rank_ == 2) {
        shape_ = {dims_[1], dims_[0], 1, false};
    } else if (axes == Axes::Projections) {
        shape_ = {dims_[2], dims_[0], dims_[1], true};
    } else {
        shape_ = {dims_[2], dims_[1], dims_[0], true};
    }
    if (shape_.rows > ImageStack::kMaxSlicePixels / shape_.columns) {
        throw ToolError(where() + " holds images of " + std::to_string(shape_.columns) + " x " +
                        std::to_string(shape_.rows) + " pixels, more than the tool handles (" +
                        std::to_string(ImageStack::kMaxSlicePixels) + ")");
    }

    if (rank_ == 3) {
        keepChunksOfOneItem(H5Tget_size(type.get()));
    }
    recordedAxes_ = layoutAttribute(data_.get());

    // Only its header now: its values are read when they are used.
    const std::string theta = (parentOf(dataset) == "/" ? "" : parentOf(dataset)) + "/theta";
    if (H5Lexists(file_.get(), theta.c_str(), H5P_DEFAULT) > 0) {
        theta_ = std::make_unique<Hdf5Theta>(file_.get(), path, theta);
    }
    Hdf5Handle::reason(); // H5Lexists may have left messages of missing groups

    input_ = std::make_unique<InputFile>(path);
    raw_ = Hdf5RawItems::of(file_.get(), data_.get(), rank_, dims_, axes == Axes::Projections ? 1 : 0,
                            ::fileno(input_->get()));
}

void Hdf5SliceReader::keepChunksOfOneItem(std::size_t elementSize)
{
    const Hdf5Handle creation(H5Dget_create_plist(data_.get()));
    hsize_t chunk[3] = {};
    if (!creation.valid() || H5Pget_layout(creation.get()) != H5D_CHUNKED ||
        H5Pget_chunk(creation.get(), 3, chunk) != 3) {
        Hdf5Handle::reason();
        return; // contiguous data is read row by row from the file
    }
    // Item i of the projections layout is a row of every projection: it touches the chunks
    // of all angles and columns at its detector row, and the next items, until the chunks'
    // last row, touch them again. Slices and sinograms share chunks only when a chunk is
    // deeper than one item; otherwise the library's own small cache serves.
    const int axis = axes_ == Axes::Projections ? 1 : 0;
    if (axis == 0 && chunk[0] <= 1) {
        return;
    }
    const Hdf5ChunkCache cache = Hdf5ChunkCache::forItems(dims_, chunk, axis, elementSize);
    const Hdf5Handle access(H5Pcreate(H5P_DATASET_ACCESS));
    if (!access.valid() || H5Pset_chunk_cache(access.get(), cache.slots, cache.bytes, 0.75) < 0) {
        throw ToolError("cannot read " + where() + Hdf5Handle::reason());
    }
    // The cache is set up when the dataset is opened, and a second identifier of a dataset
    // still open shares the first one's: it is closed first.
    data_.reset();
    data_ = Hdf5Handle(H5Dopen2(file_.get(), dataset_.c_str(), access.get()));
    if (!data_.valid()) {
        throw ToolError("cannot read " + where() + Hdf5Handle::reason());
    }
}

std::string Hdf5SliceReader::where() const
{
    return "'" + path_ + "' dataset '" + dataset_ + "'";
}

void Hdf5SliceReader::read(std::uint64_t index, float* pixels)
{
    if (raw_) {
        if (!raw_->read(index, pixels)) {
            throw ToolError("cannot read " + where() + " at item " + std::to_string(index + 1) + " of " +
                            std::to_string(shape_.count) + ": " +
                            (errno != 0 ? std::strerror(errno) : "the file ends early"));
        }
        return;
    }
    const std::unique_lock<std::mutex> serial = Hdf5RawItems::serialise();
    Hdf5Handle::quiet();
    const Hdf5ItemSpaces item(data_.get(), rank_, dims_, axes_ == Axes::Projections ? 1 : 0, index);
    if (!item.valid() ||
        H5Dread(data_.get(), H5T_NATIVE_FLOAT, item.memory(), item.file(), H5P_DEFAULT, pixels) < 0) {
        throw ToolError("cannot read " + where() + " at item " + std::to_string(index + 1) + " of " +
                        std::to_string(shape_.count) + Hdf5Handle::reason());
    }
}

} // namespace vantrics::tool
