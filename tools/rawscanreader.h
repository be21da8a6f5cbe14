#ifndef VANTRICS_TOOLS_RAWSCANREADER_H
#define VANTRICS_TOOLS_RAWSCANREADER_H

#include <cstdint>
#include <list>
#include <memory>
#include <optional>
#include <string>

#include "base/core/timage.h"
#include "hdf5handle.h"
#include "hdf5theta.h"
#include "preprocessing/flatfield.h"
#include "preprocessing/preprocessingoptions.h"
#include "preprocessing/preprocessor.h"
#include "reconstructioninput.h"
#include "slicereader.h"

namespace vantrics::tool {

/// What the raw-scan chain does besides its defaults.
struct RawScanOptions {
    ItemRange rows;        ///< the detector rows read (all of them when not given)
    StripeOptions stripes; ///< none by default
    bool phase = false;    ///< single-distance phase retrieval, of `phaseOptions`
    PhaseOptions phaseOptions;
    unsigned threads = 1;
    /// Detector rows preprocessed at once; 0: one per thread, as many as fit in 128 MiB (at
    /// least one). Phase retrieval needs whole projections: with it, every row at once.
    std::uint64_t blockRows = 0;
};

/// A Data Exchange scan of counts read as the sinograms of its detector rows, in line
/// integrals: /exchange/data (angle x detector row x column, integers or floats) beside its
/// flats (data_white) and darks (data_dark; none: a dark of 0). Blocks of detector rows are
/// read (every angle of each row, one hyperslab) and run through the preprocessing chain on
/// the threads: normalisation by the median flat and dark, the flats' dead pixels filled,
/// NaN and ±inf repaired, outliers replaced, phase retrieval when chosen, −log, and stripe
/// removal when chosen. Memory holds one block and the flat field, whatever the scan's size;
/// with phase retrieval, whose filter spans whole projections, the block is the whole scan.
///
/// Item i is detector row rows.first + i: W bins x one row per angle.
class RawScanReader : public SliceReader {
public:
    /// Throws ToolError for a file, dataset, flats or darks it cannot read or whose sizes
    /// disagree, PreprocessingException for an option the chain refuses.
    RawScanReader(const std::string& path, const std::string& dataset, const RawScanOptions& options);
    ~RawScanReader() override;

    void read(std::uint64_t index, float* pixels) override;
    AngleRecord* recordedAngles() override { return theta_.get(); }
    std::optional<Axes> recordedAxes() const override { return recordedAxes_; }

    /// One line of what the chain did so far: the flats and darks, the pixels repaired.
    std::string describe() const;

private:
    void load(std::uint64_t first);
    vesk::base::TImage<float, 3> readFrames(const std::string& name, bool required, std::uint64_t& frames) const;
    std::string where() const;

    std::string path_;
    std::string dataset_;
    RawScanOptions options_;
    std::uint64_t firstRow_ = 0;
    std::uint64_t angleCount_ = 0;
    std::uint64_t detectorRows_ = 0;
    std::uint64_t flats_ = 0;
    std::uint64_t darks_ = 0;
    std::optional<Axes> recordedAxes_;
    Hdf5Handle file_;
    std::unique_ptr<Hdf5Theta> theta_;
    Hdf5Handle data_;
    std::unique_ptr<FlatField> flatField_;
    Preprocessor preprocessor_;
    PreprocessOptions chain_;
    PreprocessReport report_;
    vesk::base::TImage<float, 3> block_;
    std::uint64_t blockFirst_ = 0;
    std::uint64_t blockCount_ = 0;
    std::uint64_t blockRows_ = 1;
};

} // namespace vantrics::tool

#endif
