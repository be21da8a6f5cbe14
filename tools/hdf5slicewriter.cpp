/*
 * Creates an HDF5 file at the AtomicFile's temporary path with one chunked float32 dataset, and
 * fills it item by item. The constructor settles dimensions and chunks, creates the dataset with
 * its "axes" attribute and stores any angles. write() then sends each item by positional I/O when
 * Hdf5RawItems supplied a plan, or else through the library under its lock. finish() belongs after
 * the last write, since closing can still fail and is reported there. The writer holds a reference
 * to the AtomicFile, which must outlive it.
 */
#include "hdf5slicewriter.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "atomicfile.h"
#include "hdf5itemspaces.h"
#include "toolerror.h"
#include "usageerror.h"

namespace vantrics::tool {

namespace {

// The bytes a chunk of the projections layout aims for: rows of one item, so that each item
// fills its chunks whole. Chunks that span several items (bands of rows of a few
// projections, as readers of single projections would want) were measured to make the
// writer's memory grow with the number of items, and writing slower.
constexpr hsize_t kChunkBytes = hsize_t{1} << 20;

// The type is sized to the text alone, without a terminating zero: "degrees" takes 7 bytes.
// H5Tset_size refuses a size of zero, so an empty value gives false.
bool writeStringAttribute(hid_t object, const char* name, const char* value)
{
    const Hdf5Handle type(H5Tcopy(H5T_C_S1));
    const Hdf5Handle space(H5Screate(H5S_SCALAR));
    if (!type.valid() || !space.valid() || H5Tset_size(type.get(), std::string(value).size()) < 0) {
        return false;
    }
    const Hdf5Handle attribute(H5Acreate2(object, name, type.get(), space.get(), H5P_DEFAULT, H5P_DEFAULT));
    return attribute.valid() && H5Awrite(attribute.get(), type.get(), value) >= 0;
}

// Keeps the path up to and including its last slash: "/exchange/data" with "theta" gives
// "/exchange/theta", and a plain "data" gives "theta".
std::string siblingOf(const std::string& dataset, const char* name)
{
    const std::size_t slash = dataset.find_last_of('/');
    return slash == std::string::npos ? std::string(name) : dataset.substr(0, slash + 1) + name;
}

} // namespace

Hdf5SliceWriter::Hdf5SliceWriter(AtomicFile& file, const StreamShape& shape, Axes axes, const std::string& dataset,
                                 const std::list<float>& angles)
    : output_(file),
      target_(file.target()),
      shape_(shape),
      axes_(axes),
      rank_(shape.stacked ? 3 : 2)
{
    // The slices layout has no angle axis, so angles passed with it are not stored.
    const bool withAngles = !angles.empty() && axes != Axes::Slices;
    // Tested before H5Fcreate, so that a refused name leaves the temporary file untouched.
    if (withAngles && siblingOf(dataset, "theta") == dataset) {
        throw UsageError("output '" + target_ + "': --output-dataset '" + dataset +
                         "' clashes with the angles, which go to 'theta' beside the data; name another dataset");
    }
    Hdf5Handle::quiet();
    std::uint64_t dims[3];
    arrayDims(shape, axes, dims);
    hsize_t chunk[3];
    if (rank_ == 2) {
        dims_[0] = shape.rows;
        dims_[1] = shape.columns;
        chunk[0] = dims_[0];
        chunk[1] = dims_[1];
    } else {
        std::copy(dims, dims + 3, dims_);
        chunk[2] = dims_[2];
        if (axes == Axes::Projections) {
            // Item i is [:, i, :]: a chunk holds rows of several angles of one item.
            chunk[1] = 1;
            // With 2048 columns a row takes 8192 bytes, so a chunk gets 1048576 / 8192 = 128 rows,
            // or all the angles if there are fewer. A row longer than kChunkBytes divides to 0,
            // which the lower bound raises to 1.
            chunk[0] = std::clamp<hsize_t>(kChunkBytes / (sizeof(float) * dims_[2]), 1, dims_[0]);
        } else {
            chunk[0] = 1;
            chunk[1] = dims_[1];
        }
    }
    // The temporary exists already: the library truncates and fills it.
    file_ = Hdf5Handle(H5Fcreate(file.temporaryPath().c_str(), H5F_ACC_TRUNC, H5P_DEFAULT, H5P_DEFAULT));
    const Hdf5Handle links(H5Pcreate(H5P_LINK_CREATE));
    // Early allocation gives the chunks their addresses at creation, which Hdf5RawItems needs for
    // its plan. As no fill values are written, the content of an item that is never written is
    // undefined.
    const Hdf5Handle creation(H5Pcreate(H5P_DATASET_CREATE));
    const Hdf5Handle space(H5Screate_simple(rank_, dims_, nullptr));
    if (!file_.valid() || !links.valid() || !creation.valid() || !space.valid() ||
        H5Pset_create_intermediate_group(links.get(), 1) < 0 || H5Pset_chunk(creation.get(), rank_, chunk) < 0 ||
        H5Pset_fill_time(creation.get(), H5D_FILL_TIME_NEVER) < 0 ||
        H5Pset_alloc_time(creation.get(), H5D_ALLOC_TIME_EARLY) < 0) {
        fail();
    }
    data_ = Hdf5Handle(H5Dcreate2(file_.get(), dataset.c_str(), H5T_IEEE_F32LE, space.get(), links.get(),
                                  creation.get(), H5P_DEFAULT));
    if (!data_.valid() || !writeStringAttribute(data_.get(), "axes", axesAttribute(axes))) {
        fail();
    }
    // This has to follow the creation of the dataset, whose storage it looks up. A null result is
    // no error: write() then uses the library.
    raw_ = Hdf5RawItems::of(file_.get(), data_.get(), rank_, dims_, axes == Axes::Projections ? 1 : 0, file.fd());
    if (withAngles) {
        // H5Dwrite takes one contiguous array, which a list is not.
        const std::vector<float> values(angles.begin(), angles.end());
        const hsize_t count = values.size();
        const Hdf5Handle angleSpace(H5Screate_simple(1, &count, nullptr));
        const Hdf5Handle theta(H5Dcreate2(file_.get(), siblingOf(dataset, "theta").c_str(), H5T_IEEE_F32LE,
                                          angleSpace.get(), links.get(), H5P_DEFAULT, H5P_DEFAULT));
        if (!theta.valid() ||
            H5Dwrite(theta.get(), H5T_NATIVE_FLOAT, H5S_ALL, H5S_ALL, H5P_DEFAULT, values.data()) < 0 ||
            !writeStringAttribute(theta.get(), "units", "degrees")) {
            fail();
        }
    }
}

void Hdf5SliceWriter::fail() const
{
    throw ToolError("cannot write '" + target_ + "'" + Hdf5Handle::reason());
}

// Overlapping calls are possible only with raw_, as concurrent() reports; that path takes no lock.
void Hdf5SliceWriter::write(std::uint64_t index, const float* pixels)
{
    if (raw_) {
        if (!raw_->write(index, pixels)) {
            throw ToolError("cannot write '" + target_ + "': " + std::strerror(errno));
        }
        output_.startFlush();
        return;
    }
    // Held until the function returns, so it also covers fail() reading the library's error
    // message.
    const std::unique_lock<std::mutex> serial = Hdf5RawItems::serialise();
    Hdf5Handle::quiet();
    const Hdf5ItemSpaces item(data_.get(), rank_, dims_, axes_ == Axes::Projections ? 1 : 0, index);
    if (!item.valid() ||
        H5Dwrite(data_.get(), H5T_NATIVE_FLOAT, item.memory(), item.file(), H5P_DEFAULT, pixels) < 0) {
        fail();
    }
    output_.startFlush();
}

void Hdf5SliceWriter::finish()
{
    Hdf5Handle::quiet();
    // The dataset is closed before its file, because HDF5 by default keeps a file open while
    // objects in it are. If the dataset fails to close, the file is not closed here.
    if (!data_.reset() || !file_.reset()) {
        fail();
    }
}

} // namespace vantrics::tool
