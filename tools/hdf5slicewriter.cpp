#include "hdf5slicewriter.h"

#include <algorithm>
#include <vector>

#include "atomicfile.h"
#include "toolerror.h"

namespace vantrics::tool {

namespace {

// The most memory the chunks of the projections layout may keep while items fill them.
constexpr hsize_t kMaxChunkCacheBytes = hsize_t{64} << 20;
// The most detector rows, and the angles, one chunk of projections holds: an item touches
// every chunk of its band of rows, so fewer angles per chunk mean more chunks to look up for
// every item (measured: 1 angle makes writing the bottleneck of the stream at 15 threads).
constexpr hsize_t kMaxChunkRows = 16;
constexpr hsize_t kChunkAngles = 16;

const char* axesAttribute(Axes axes) noexcept
{
    switch (axes) {
    case Axes::Slices:
        return "z:y:x";
    case Axes::Sinograms:
        return "z:theta:x";
    case Axes::Projections:
        return "theta:y:x";
    }
    return "";
}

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

std::string siblingOf(const std::string& dataset, const char* name)
{
    const std::size_t slash = dataset.find_last_of('/');
    return slash == std::string::npos ? std::string(name) : dataset.substr(0, slash + 1) + name;
}

} // namespace

Hdf5SliceWriter::Hdf5SliceWriter(AtomicFile& file, const StreamShape& shape, Axes axes,
                                 const std::string& dataset, const std::list<float>& angles)
    : target_(file.target()), shape_(shape), axes_(axes), rank_(shape.stacked ? 3 : 2)
{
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
            // A chunk is a band of rows of 16 projections, as readers of projections want
            // them. Item i fills row i of every projection: the chunks of a band stay in the
            // cache until its last item has filled them, and each is written once, whole.
            chunk[0] = std::min(kChunkAngles, dims_[0]);
            const hsize_t rowBytes = sizeof(float) * (dims_[0] + chunk[0]) * dims_[2];
            chunk[1] = std::clamp<hsize_t>(kMaxChunkCacheBytes / rowBytes, 1, std::min(kMaxChunkRows, dims_[1]));
            cacheBytes_ = (dims_[0] + chunk[0]) * chunk[1] * dims_[2] * sizeof(float);
            cacheSlots_ = 10 * dims_[0] + 1;
        } else {
            chunk[0] = 1;
            chunk[1] = dims_[1];
        }
    }
    // The temporary exists already: the library truncates and fills it.
    file_ = Hdf5Handle(H5Fcreate(file.temporaryPath().c_str(), H5F_ACC_TRUNC, H5P_DEFAULT, H5P_DEFAULT));
    const Hdf5Handle links(H5Pcreate(H5P_LINK_CREATE));
    const Hdf5Handle creation(H5Pcreate(H5P_DATASET_CREATE));
    const Hdf5Handle space(H5Screate_simple(rank_, dims_, nullptr));
    if (!file_.valid() || !links.valid() || !creation.valid() || !space.valid() ||
        H5Pset_create_intermediate_group(links.get(), 1) < 0 ||
        H5Pset_chunk(creation.get(), rank_, chunk) < 0 ||
        H5Pset_fill_time(creation.get(), H5D_FILL_TIME_NEVER) < 0) {
        fail();
    }
    const Hdf5Handle access(H5Pcreate(H5P_DATASET_ACCESS));
    // Fully written chunks are the first to go.
    if (!access.valid() ||
        (cacheBytes_ > 0 && H5Pset_chunk_cache(access.get(), static_cast<std::size_t>(cacheSlots_),
                                               static_cast<std::size_t>(cacheBytes_), 1.0) < 0)) {
        fail();
    }
    data_ = Hdf5Handle(H5Dcreate2(file_.get(), dataset.c_str(), H5T_IEEE_F32LE, space.get(),
                                  links.get(), creation.get(), access.get()));
    if (!data_.valid() || !writeStringAttribute(data_.get(), "axes", axesAttribute(axes))) {
        fail();
    }
    if (!angles.empty() && axes != Axes::Slices) {
        const std::vector<float> values(angles.begin(), angles.end());
        const hsize_t count = values.size();
        const Hdf5Handle angleSpace(H5Screate_simple(1, &count, nullptr));
        const Hdf5Handle theta(H5Dcreate2(file_.get(), siblingOf(dataset, "theta").c_str(),
                                          H5T_IEEE_F32LE, angleSpace.get(), links.get(),
                                          H5P_DEFAULT, H5P_DEFAULT));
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

void Hdf5SliceWriter::write(std::uint64_t index, const float* pixels)
{
    Hdf5Handle::quiet();
    const Hdf5Handle fileSpace(H5Dget_space(data_.get()));
    hsize_t start[3] = {0, 0, 0};
    hsize_t count[3] = {dims_[0], dims_[1], dims_[2]};
    if (rank_ == 3) {
        const int axis = axes_ == Axes::Projections ? 1 : 0;
        start[axis] = index;
        count[axis] = 1;
    }
    // A memory space of the selection's own shape: the library then copies whole rows.
    const Hdf5Handle memorySpace(H5Screate_simple(rank_, count, nullptr));
    if (!fileSpace.valid() || !memorySpace.valid() ||
        H5Sselect_hyperslab(fileSpace.get(), H5S_SELECT_SET, start, nullptr, count, nullptr) < 0 ||
        H5Dwrite(data_.get(), H5T_NATIVE_FLOAT, memorySpace.get(), fileSpace.get(), H5P_DEFAULT,
                 pixels) < 0) {
        fail();
    }
}

void Hdf5SliceWriter::finish()
{
    Hdf5Handle::quiet();
    if (!data_.reset() || !file_.reset()) {
        fail();
    }
}

} // namespace vantrics::tool
