/*
 * Decides how the input of a reconstruction is read and opens it as a SliceReader. probe() looks
 * into an HDF5 file for flats and integer data, and rawCounts() turns that into a decision: raw
 * scan, line integrals or refusal. open() takes the decision and builds either a RawScanReader,
 * which receives the stripe, phase and row choices, or a plain reader cut to the chosen rows by
 * limit(). The tuning classes translate option values into library options, using special values
 * to mark what was not given.
 */
#include "reconstructioninput.h"

#include <exception>
#include <utility>

#include "hdf5handle.h"
#include "integeroption.h"
#include "rawscanreader.h"
#include "slicefiles.h"
#include "toolerror.h"
#include "usageerror.h"

namespace vantrics::tool {

namespace {

// The dataset `name` in the group that holds `dataset`.
std::string besideOf(const std::string& dataset, const std::string& name)
{
    // Keeps everything up to and including the last slash: "/scan/data" with "data_white" gives
    // "/scan/data_white", while a bare "data" gives "data_white".
    const std::size_t slash = dataset.find_last_of('/');
    return slash == std::string::npos ? name : dataset.substr(0, slash + 1) + name;
}

// Parses one side of FIRST:END; `whole` is the full text as typed, for the message.
std::uint64_t parseBound(const std::string& text, const std::string& whole, const char* option)
{
    std::size_t used = 0;
    unsigned long long value = 0;
    try {
        value = std::stoull(text, &used);
    } catch (const std::exception&) {
        used = 0;
    }
    // std::stoull accepts "-1" and wraps it to a huge number, so a leading sign is refused
    // explicitly. Empty text makes it throw, which sets `used` to 0 and ends the test before
    // text[0] is looked at.
    if (used == 0 || used != text.size() || text[0] == '-' || text[0] == '+') {
        throw UsageError(std::string(option) +
                         " must be FIRST:END, rows from FIRST up to but not including END, not '" + whole + "'");
    }
    return value;
}

// Items [first, first + count) of another reader.
class ItemRangeReader : public SliceReader {
public:
    // Takes ownership of the reader and reports its shape with the count replaced. The range must
    // lie within the inner reader, which limit() ensures beforehand.
    ItemRangeReader(std::unique_ptr<SliceReader> reader, std::uint64_t first, std::uint64_t count)
        : reader_(std::move(reader)),
          first_(first)
    {
        shape_ = reader_->shape();
        shape_.count = count;
    }

    // Index 0 is item `first_` of the inner reader: with first_ = 100, read(5) fetches item 105.
    // The index is not checked against the count here.
    void read(std::uint64_t index, float* pixels) override { reader_->read(first_ + index, pixels); }
    bool concurrent() const noexcept override { return reader_->concurrent(); }
    // The angles pass through unchanged, since the range selects rows and each row is seen at the
    // same angles.
    AngleRecord* recordedAngles() override { return reader_->recordedAngles(); }
    std::optional<Axes> recordedAxes() const override { return reader_->recordedAxes(); }

private:
    std::unique_ptr<SliceReader> reader_;
    std::uint64_t first_;
};

} // namespace

void StripeTuning::addOptions(CLI::App& app)
{
    // Integers as both tools read them: decimal digits only, quoted as typed when refused.
    app.add_option_function<std::string>(
           "--stripe-size",
           [this](const std::string& text) {
               // The lower limit of 1 keeps 0 free to mean "not given" in options().
               size = static_cast<unsigned>(IntegerOption::parse(text, "--stripe-size", 1, 1 << 20));
           },
           "sorting, large-stripes, combined: the median filter's size across the bins (odd; default 21, 51, "
           "11)")
        ->type_name("INT");
    app.add_option("--stripe-snr", snr,
                   "large-stripes, combined: the ratio that detects a stripe (default 3, 30)");
    app.add_option_function<std::string>(
           "--stripe-levels",
           [this](const std::string& text) {
               // Here 0 is a real choice, so options() takes a negative value as "not given".
               levels = static_cast<int>(IntegerOption::parse(text, "--stripe-levels", 0, 64));
           },
           "wavelet-fourier, combined: the wavelet levels (default 0: as many as the sinogram allows; "
           "combined 2)")
        ->type_name("INT");
    app.add_option("--stripe-sigma", sigma,
                   "wavelet-fourier, combined: the damping's width in Fourier samples (default 2, 1)");
}

StripeOptions StripeTuning::options(StripeMethod method) const
{
    // Starts from the defaults of the method, which differ for the combined one, and then
    // overwrites just the values that were given. Reading the defaults first is what lets one
    // option have a different default per method.
    StripeOptions o = method == StripeMethod::Combined ? combinedStripeOptions() : StripeOptions();
    o.method = method;
    // One option sets both median sizes, so the same number applies whichever of the two filters
    // the method runs.
    if (size != 0) {
        o.sortingSize = size;
        o.largeSize = size;
    }
    // A ratio of 0 counts as "not given" and keeps the default, and so does a sigma of 0 below.
    if (snr != 0.0) {
        o.snr = static_cast<float>(snr);
    }
    if (levels >= 0) {
        o.levels = static_cast<unsigned>(levels);
    }
    if (sigma != 0.0) {
        o.sigma = static_cast<float>(sigma);
    }
    return o;
}

void PhaseTuning::addOptions(CLI::App& app)
{
    app.add_option("--phase", method,
                   "A scan of counts: phase retrieval, none (the default) or paganin (single distance, "
                   "holds the whole scan in memory)")
        ->type_name("none|paganin");
    app.add_option("--phase-energy", energyKeV, "paganin: the photon energy in keV");
    app.add_option("--phase-distance", distance, "paganin: the sample to detector distance in metres");
    app.add_option("--phase-pixel-size", pixelSize, "paganin: the detector pixel size in metres");
    app.add_option("--phase-delta-beta", deltaOverBeta, "paganin: the ratio delta / beta of the material");
}

bool PhaseTuning::chosen() const
{
    // With "none" the other phase options are not looked at, so incomplete ones do no harm.
    if (method == "none") {
        return false;
    }
    if (method != "paganin") {
        throw UsageError("--phase must be none or paganin, not '" + method + "'");
    }
    // 0 stands for "not given"; none of the four has a default, so all must be supplied.
    if (energyKeV == 0.0 || distance == 0.0 || pixelSize == 0.0 || deltaOverBeta == 0.0) {
        throw UsageError("--phase paganin needs --phase-energy, --phase-distance, --phase-pixel-size and "
                         "--phase-delta-beta");
    }
    return true;
}

PhaseOptions PhaseTuning::options() const
{
    PhaseOptions o;
    o.energyKeV = static_cast<float>(energyKeV);
    o.distance = static_cast<float>(distance);
    o.pixelSize = static_cast<float>(pixelSize);
    o.deltaOverBeta = static_cast<float>(deltaOverBeta);
    return o;
}

ItemRange ItemRange::parse(const std::string& text, const char* option)
{
    const std::size_t colon = text.find(':');
    // Exactly one colon is required; "5" and "1:2:3" are both refused.
    if (colon == std::string::npos || text.find(':', colon + 1) != std::string::npos) {
        throw UsageError(std::string(option) +
                         " must be FIRST:END, rows from FIRST up to but not including END, not '" + text + "'");
    }
    ItemRange range;
    range.given = true;
    const std::string first = text.substr(0, colon);
    const std::string end = text.substr(colon + 1);
    // An empty side stays 0: "100:" gives first 100 and end 0, where 0 stands for the end of the
    // input until within() knows the count.
    range.first = first.empty() ? 0 : parseBound(first, text, option);
    range.end = end.empty() ? 0 : parseBound(end, text, option);
    // This also refuses a typed END of 0, as in "0:0", so an end of 0 in the result can only mean
    // an open range.
    if (!end.empty() && range.end <= range.first) {
        throw UsageError(std::string(option) + " " + text + " holds no row: END must be above FIRST");
    }
    return range;
}

ItemRange ItemRange::within(std::uint64_t count, const char* option) const
{
    // Works on a copy, so the range as typed stays available for the message below.
    ItemRange range = *this;
    if (!given) {
        range.first = 0;
        range.end = count;
        return range;
    }
    if (range.end == 0) {
        range.end = count;
    }
    // With first below count, and end above first from parse(), the result holds at least one row.
    // On an input of 200 rows "150:" becomes 150 to 200, while "200:" is refused.
    if (range.first >= count || range.end > count) {
        throw UsageError(std::string(option) + " " + std::to_string(first) + ":" +
                         (end == 0 ? std::string() : std::to_string(end)) + " lies beyond the " +
                         std::to_string(count) + " rows of the input");
    }
    return range;
}

ReconstructionInput::Probe ReconstructionInput::probe(const std::string& path, const std::string& dataset)
{
    Probe probe;
    // Other formats return with all flags unset, so they are taken as line integrals.
    if (SliceFiles::detect(path) != StreamFormat::Hdf5) {
        return probe;
    }
    probe.hdf5 = true;
    Hdf5Handle::quiet();
    // A file that cannot be opened is not an error here; the flags simply stay false. The handles
    // are held in Hdf5Handle objects scoped to this function.
    const Hdf5Handle file(H5Fopen(path.c_str(), H5F_ACC_RDONLY, H5P_DEFAULT));
    if (file.valid()) {
        // The link is looked up before the dataset is opened, so a missing name gives an invalid
        // handle without an attempt to open it.
        const Hdf5Handle data(H5Lexists(file.get(), dataset.c_str(), H5P_DEFAULT) > 0
                                  ? H5Dopen2(file.get(), dataset.c_str(), H5P_DEFAULT)
                                  : H5I_INVALID_HID);
        if (data.valid()) {
            const Hdf5Handle type(H5Dget_type(data.get()));
            probe.integers = type.valid() && H5Tget_class(type.get()) == H5T_INTEGER;
        }
        const std::string flats = besideOf(dataset, "data_white");
        // H5Lexists returns a negative value on failure, hence the test for above 0 and not for
        // non-zero.
        probe.flats = H5Lexists(file.get(), flats.c_str(), H5P_DEFAULT) > 0;
    }
    Hdf5Handle::reason(); // the readers report what is missing or unreadable
    return probe;
}

bool ReconstructionInput::rawCounts(const Choice& choice)
{
    // --line-integrals overrides what the file contains, so the file is not even probed.
    if (choice.lineIntegrals) {
        return false;
    }
    const Probe found = probe(choice.path, choice.dataset);
    if (!found.hdf5) {
        return false;
    }
    // Flats are tested before the integer type: integer counts with flats are an ordinary raw
    // scan, whereas integers without them cannot be normalised. Floating-point data without flats
    // fall through to line integrals.
    if (found.flats) {
        if (choice.axes != Axes::Projections) {
            throw ToolError("'" + choice.path + "' holds flats beside '" + choice.dataset +
                            "', which are read with projections (angle x row x column), not " +
                            axesName(choice.axes) + "; give --line-integrals if the data are line integrals");
        }
        return true;
    }
    if (found.integers) {
        throw ToolError("'" + choice.path + "' dataset '" + choice.dataset +
                        "' holds integer counts and no flats ('" + besideOf(choice.dataset, "data_white") +
                        "') to normalise them; give --line-integrals if they are line integrals already");
    }
    return false;
}

std::unique_ptr<SliceReader> ReconstructionInput::openLineIntegrals(const Choice& choice)
{
    // The row range is applied on top of the opened reader, whereas a raw scan gets it through its
    // options.
    return limit(SliceFiles::openReader(choice.path, choice.axes, choice.dataset), choice.rows);
}

std::unique_ptr<SliceReader> ReconstructionInput::open(const Choice& choice, bool raw, bool sampling)
{
    if (!raw) {
        return openLineIntegrals(choice);
    }
    RawScanOptions options;
    options.stripes = choice.stripes;
    options.phase = choice.phase;
    options.phaseOptions = choice.phaseOptions;
    options.threads = choice.threads;
    // A sampling caller gets blocks of a single row; 0 leaves the block size to the reader.
    options.blockRows = sampling ? 1 : 0;
    options.rows = choice.rows;
    return std::make_unique<RawScanReader>(choice.path, choice.dataset, options);
}

std::string ReconstructionInput::describe(const SliceReader& reader)
{
    // Readers other than RawScanReader have nothing to describe, so they yield an empty string.
    const auto* raw = dynamic_cast<const RawScanReader*>(&reader);
    return raw != nullptr ? raw->describe() : std::string();
}

StripeMethod ReconstructionInput::parseStripes(const std::string& name, const char* option)
{
    // Names must match exactly, in lower case.
    if (name == "none") {
        return StripeMethod::None;
    }
    if (name == "sorting") {
        return StripeMethod::Sorting;
    }
    if (name == "large-stripes") {
        return StripeMethod::LargeStripes;
    }
    if (name == "wavelet-fourier") {
        return StripeMethod::WaveletFourier;
    }
    if (name == "combined") {
        return StripeMethod::Combined;
    }
    throw UsageError(std::string(option) +
                     " must be none, sorting, large-stripes, wavelet-fourier or combined, not '" + name + "'");
}

std::unique_ptr<SliceReader> ReconstructionInput::limit(std::unique_ptr<SliceReader> reader,
                                                        const ItemRange& range)
{
    // Without a range the reader is handed back as it is, with no wrapper around it.
    if (!range.given) {
        return reader;
    }
    // The range is resolved while `reader` is still owned here, because the call below moves it
    // away. Rows 100:300 become first 100 and count 200.
    const ItemRange rows = range.within(reader->shape().count, "--rows");
    // A single image is refused even for "0:1", which within() accepts, because its lines are not
    // items that can be selected.
    if (!reader->shape().stacked) {
        throw UsageError("--rows: the input holds one image, not a stack of rows");
    }
    return std::make_unique<ItemRangeReader>(std::move(reader), rows.first, rows.end - rows.first);
}

} // namespace vantrics::tool
