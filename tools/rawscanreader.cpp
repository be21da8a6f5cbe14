/*
 * Reads a raw HDF5 scan as sinograms, one per detector row, correcting the counts on the way. The
 * constructor checks the data, narrows it to the rows asked for, loads the flats and darks stored
 * beside it and decides how many rows to process together. read() copies one sinogram out of the
 * current block and has load() fetch and preprocess another when the row is not in it. The block
 * and the running report are shared by all reads, so calls must not overlap; describe() sums up
 * the blocks loaded so far.
 */
#include "rawscanreader.h"

#include <algorithm>
#include <cstring>

#include "hdf5datasetcheck.h"
#include "hdf5slicereader.h"
#include "toolerror.h"

namespace vantrics::tool {

namespace {

// The most memory a block of detector rows may take, when the rows are not given.
constexpr std::uint64_t kBlockBytes = std::uint64_t{128} << 20;

// The name takes the place of the last part of the path: "/exchange/data" with "theta" gives
// "/exchange/theta", and a path without a slash gives just "theta".
std::string besideOf(const std::string& dataset, const std::string& name)
{
    const std::size_t slash = dataset.find_last_of('/');
    return slash == std::string::npos ? name : dataset.substr(0, slash + 1) + name;
}

} // namespace

RawScanReader::RawScanReader(const std::string& path, const std::string& dataset, const RawScanOptions& options)
    : path_(path),
      dataset_(dataset),
      options_(options),
      preprocessor_(options.threads)
{
    {
        // The data's checks and its angles, as the line integrals' reader makes them.
        const Hdf5SliceReader data(path, dataset, Axes::Projections);
        if (!data.shape().stacked) {
            throw ToolError(where() + " holds one image; a scan holds a projection per angle");
        }
        recordedAxes_ = data.recordedAxes();
        // In the projections layout an item is a sinogram, so its rows are the angles and the
        // number of items is the number of detector rows.
        angleCount_ = data.shape().rows;
        detectorRows_ = data.shape().count;
        shape_ = data.shape();
    }
    // From here shape_.count is the number of selected rows, while detectorRows_ stays that of the
    // whole detector, which the flats and darks are checked against. Rows 100 up to but not
    // including 150 give 50 items, item 0 being detector row 100.
    const ItemRange rows = options.rows.within(detectorRows_, "--rows");
    firstRow_ = rows.first;
    shape_.count = rows.end - rows.first;

    Hdf5Handle::quiet();
    file_ = Hdf5Handle(H5Fopen(path.c_str(), H5F_ACC_RDONLY, H5P_DEFAULT));
    // The dataset is opened only if the file was, so the one check below covers both failures.
    data_ = Hdf5Handle(file_.valid() ? H5Dopen2(file_.get(), dataset.c_str(), H5P_DEFAULT) : H5I_INVALID_HID);
    if (!data_.valid()) {
        throw ToolError("cannot read " + where() + Hdf5Handle::reason());
    }
    // The angles beside the data, read only when they are used.
    const std::string theta = besideOf(dataset, "theta");
    if (H5Lexists(file_.get(), theta.c_str(), H5P_DEFAULT) > 0) {
        theta_ = std::make_unique<Hdf5Theta>(file_.get(), path, theta);
    }
    Hdf5Handle::reason();
    // The frames need file_, the columns and detectorRows_, so they are read only after all of
    // these are set.
    const vesk::base::TImage<float, 3> flats = readFrames("data_white", true, flats_);
    const vesk::base::TImage<float, 3> darks = readFrames("data_dark", false, darks_);
    flatField_ = std::make_unique<FlatField>(flats, darks);

    chain_.stripes = options_.stripes;
    chain_.retrievePhase = options_.phase;
    chain_.phase = options_.phaseOptions;
    const std::uint64_t rowBytes = angleCount_ * shape_.columns * sizeof(float);
    // Phase retrieval takes all the selected rows as one block, whatever block size was asked for.
    // Otherwise a given size wins, and failing that it is one row per thread within the memory
    // limit, but at least 1. With 1000 angles of 2048 columns a row takes 8,192,000 bytes, so 16
    // rows fit: 32 threads get 16 rows and 8 threads get 8.
    blockRows_ =
        options_.phase ? shape_.count
        : options_.blockRows != 0
            ? options_.blockRows
            : std::max<std::uint64_t>(1, std::min<std::uint64_t>(options_.threads, kBlockBytes / rowBytes));
}

RawScanReader::~RawScanReader() = default;

std::string RawScanReader::where() const
{
    return "'" + path_ + "' dataset '" + dataset_ + "'";
}

vesk::base::TImage<float, 3> RawScanReader::readFrames(const std::string& name, bool required,
                                                       std::uint64_t& frames) const
{
    const std::string path = besideOf(dataset_, name);
    const std::uint64_t columns = shape_.columns;
    // H5Lexists gives 0 for a missing link and a negative value for a failed lookup; both are
    // handled as no frames.
    if (H5Lexists(file_.get(), path.c_str(), H5P_DEFAULT) <= 0) {
        Hdf5Handle::reason();
        if (required) {
            throw ToolError("'" + path_ + "' has no flats in '" + path + "'");
        }
        // No darks: a dark of 0 counts.
        frames = 0;
        vesk::base::TImage<float, 3> zero({columns, detectorRows_, 1});
        std::fill(zero.pixels(), zero.pixels() + columns * detectorRows_, 0.0f);
        return zero;
    }
    const Hdf5Handle set(H5Dopen2(file_.get(), path.c_str(), H5P_DEFAULT));
    if (set.valid()) {
        Hdf5DatasetCheck::requireReadable(set.get(), "'" + path_ + "' dataset '" + path + "'");
    }
    const Hdf5Handle space(set.valid() ? H5Dget_space(set.get()) : H5I_INVALID_HID);
    // The rank is checked before the extents are fetched, because HDF5 writes one entry per
    // dimension and dims has room for three.
    hsize_t dims[3] = {};
    if (!space.valid() || H5Sget_simple_extent_ndims(space.get()) != 3) {
        throw ToolError("'" + path_ + "' dataset '" + path + "' is not a stack of frames (frame x row x column)" +
                        Hdf5Handle::reason());
    }
    H5Sget_simple_extent_dims(space.get(), dims, nullptr);
    if (dims[0] == 0 || dims[1] != detectorRows_ || dims[2] != columns) {
        throw ToolError("'" + path_ + "' dataset '" + path + "' holds " + std::to_string(dims[0]) + " frames of " +
                        std::to_string(dims[2]) + " x " + std::to_string(dims[1]) +
                        " pixels; the projections are " + std::to_string(columns) + " x " +
                        std::to_string(detectorRows_));
    }
    frames = dims[0];
    // TImage takes its fastest dimension first and HDF5 its slowest, so the sizes appear in
    // reverse order here.
    vesk::base::TImage<float, 3> stack({columns, detectorRows_, frames});
    // HDF5 converts the stored element type to float while reading.
    if (H5Dread(set.get(), H5T_NATIVE_FLOAT, H5S_ALL, H5S_ALL, H5P_DEFAULT, stack.pixels()) < 0) {
        throw ToolError("cannot read '" + path_ + "' dataset '" + path + "'" + Hdf5Handle::reason());
    }
    return stack;
}

// Makes the block start at the item asked for, not at a multiple of the block size. The last block
// may be shorter: with 10 items and blocks of 4, a load at 8 takes 2 rows.
void RawScanReader::load(std::uint64_t first)
{
    const std::uint64_t count = std::min(blockRows_, shape_.count - first);
    const std::uint64_t columns = shape_.columns;
    if (block_.dims()[0] != columns || block_.dims()[1] != count || block_.dims()[2] != angleCount_) {
        // The old block is given up before the new one is allocated, so a failed allocation cannot
        // leave a count that describes missing data.
        blockCount_ = 0;
        block_ = vesk::base::TImage<float, 3>({columns, count, angleCount_});
    }
    // Items count from the first selected row, but the file, the flats and the darks count from
    // the detector's first, so the offset is added for both the read and the preprocessing.
    const std::uint64_t row = firstRow_ + first;
    Hdf5Handle::quiet();
    // The selection spans all angles and columns but only this block's rows. The memory space has
    // the same shape, so the rows land packed together in block_.
    const hsize_t start[3] = {0, row, 0};
    const hsize_t size[3] = {angleCount_, count, columns};
    const Hdf5Handle file(H5Dget_space(data_.get()));
    const Hdf5Handle memory(H5Screate_simple(3, size, nullptr));
    if (!file.valid() || !memory.valid() ||
        H5Sselect_hyperslab(file.get(), H5S_SELECT_SET, start, nullptr, size, nullptr) < 0 ||
        H5Dread(data_.get(), H5T_NATIVE_FLOAT, memory.get(), file.get(), H5P_DEFAULT, block_.pixels()) < 0) {
        // A failed read may have overwritten part of the block, so it is marked empty and the next
        // read() loads again.
        blockCount_ = 0;
        throw ToolError("cannot read " + where() + " at detector rows " + std::to_string(row) + " to " +
                        std::to_string(row + count - 1) + Hdf5Handle::reason());
    }
    const PreprocessReport report =
        preprocessor_.preprocess(block_, StackBlock{StackAxes::Projections, row, 0}, flatField_.get(), chain_);
    // Each report covers one block; the sums are what describe() prints.
    report_.flooredDenominators += report.flooredDenominators;
    report_.deadFilled += report.deadFilled;
    report_.nonFiniteRepaired += report.nonFiniteRepaired;
    report_.outliersReplaced += report.outliersReplaced;
    report_.logFloored += report.logFloored;
    blockFirst_ = first;
    blockCount_ = count;
}

void RawScanReader::read(std::uint64_t index, float* pixels)
{
    // Reading in ascending order loads each block once, while jumping back before the block loads
    // and preprocesses those rows again.
    if (blockCount_ == 0 || index < blockFirst_ || index >= blockFirst_ + blockCount_) {
        load(index);
    }
    const std::uint64_t columns = shape_.columns;
    const std::uint64_t r = index - blockFirst_;
    for (std::uint64_t a = 0; a < angleCount_; ++a) {
        std::memcpy(pixels + a * columns, block_.pixels() + (a * blockCount_ + r) * columns,
                    columns * sizeof(float));
    }
}

// The dead pixels are known once the flats are read, but the other totals grow with each load, so
// the text describes the whole scan only after the last item has been read.
std::string RawScanReader::describe() const
{
    const auto count = [](std::uint64_t n, const char* what) { return std::to_string(n) + " " + what; };
    std::string text =
        "counts normalised by the median of " + count(flats_, flats_ == 1 ? "flat" : "flats") +
        (darks_ == 0 ? " and no dark (0 counts)" : " and of " + count(darks_, darks_ == 1 ? "dark" : "darks"));
    text += "; " + count(flatField_->deadPixels(), "dead pixels") + " in the flats";
    text += "; " + count(report_.deadFilled + report_.nonFiniteRepaired, "values") +
            " filled (dead or not finite), " + count(report_.outliersReplaced, "outliers") + " replaced, " +
            count(report_.flooredDenominators + report_.logFloored, "values") + " at a floor";
    return text;
}

} // namespace vantrics::tool
