#ifndef VANTRICS_TOOLS_RECONSTRUCTIONINPUT_H
#define VANTRICS_TOOLS_RECONSTRUCTIONINPUT_H

#include <CLI/CLI.hpp>

#include <cstdint>
#include <memory>
#include <string>

#include "preprocessing/preprocessingoptions.h"
#include "slicereader.h"
#include "streamlayout.h"

namespace vantrics::tool {

// A range of items [first, end) of a stack, "A:B" on the command line (either end may be
// left out: the stack's first or last).
struct ItemRange {
    std::uint64_t first = 0;
    std::uint64_t end = 0;
    bool given = false;

    // Throws ToolError, naming `option`, for text that is not "A:B" with A < B.
    static ItemRange parse(const std::string& text, const char* option);
    // The range within a stack of `count` items (all of them when none was given). Throws
    // ToolError, naming `option`, for a range beyond the stack.
    ItemRange within(std::uint64_t count, const char* option) const;
};

// The stripe removal's parameters on the command line (--stripe-size, --stripe-snr,
// --stripe-levels, --stripe-sigma), each the library's default unless given.
struct StripeTuning {
    unsigned size = 0;  // sorting and large-stripes: the median filter's size
    double snr = 0.0;   // large-stripes: the detection's ratio
    int levels = -1;    // wavelet-fourier: the levels (0: as many as the sinogram allows)
    double sigma = 0.0; // wavelet-fourier: the damping's width

    void addOptions(CLI::App& app);
    // The options of `method`; the library checks their ranges.
    StripeOptions options(StripeMethod method) const;
};

// Phase retrieval on the command line: --phase paganin with --phase-energy, --phase-distance,
// --phase-pixel-size and --phase-delta-beta.
struct PhaseTuning {
    std::string method = "none";
    double energyKeV = 0.0;
    double distance = 0.0;
    double pixelSize = 0.0;
    double deltaOverBeta = 0.0;

    void addOptions(CLI::App& app);
    // Whether --phase paganin asks for it; throws ToolError for another method, or for a
    // parameter not given (the library checks the values).
    bool chosen() const;
    PhaseOptions options() const;
};

// What vantrics-reconstruct reads: line integrals (sinograms, or projections of them), or a
// Data Exchange scan of counts with its flats and darks beside the data, which the raw-scan
// chain turns into line integrals first.
class ReconstructionInput {
public:
    struct Choice {
        std::string path;
        Axes axes = Axes::Sinograms;
        std::string dataset = "/exchange/data";
        bool lineIntegrals = false; // the user says the data are line integrals already
        ItemRange rows;             // the items (detector rows) to reconstruct
        StripeOptions stripes;      // for a scan of counts
        unsigned threads = 1;       // for the raw-scan chain
        bool phase = false;         // phase retrieval, for a scan of counts
        PhaseOptions phaseOptions;
    };

    // What an HDF5 dataset holds, for the choice of the chain.
    struct Probe {
        bool hdf5 = false;
        bool integers = false; // counts of an integer type
        bool flats = false;    // a dataset "data_white" beside the data
    };
    static Probe probe(const std::string& path, const std::string& dataset);

    // True for a scan of counts the raw-scan chain reads: an HDF5 dataset in the projections
    // layout with flats beside it, unless the user says the data are line integrals. Throws
    // ToolError for integer counts without flats (naming --line-integrals), and for flats
    // beside data not laid out as projections.
    static bool rawCounts(const Choice& choice);

    // The reader of line integrals: the file's own (SliceFiles), limited to the rows' range.
    static std::unique_ptr<SliceReader> openLineIntegrals(const Choice& choice);
    // The raw-scan chain's reader (RawScanReader) for a scan of counts, the line integrals'
    // otherwise, within the rows' range. `sampling`: the reader of a few items spread over the
    // stack, which preprocesses one detector row at a time.
    static std::unique_ptr<SliceReader> open(const Choice& choice, bool raw, bool sampling);
    // What the raw-scan chain did so far ("" for other readers), for the summary.
    static std::string describe(const SliceReader& reader);
    // Parses --stripes: none, sorting, large-stripes or wavelet-fourier.
    static StripeMethod parseStripes(const std::string& name, const char* option);
    // Any reader limited to the items [range.first, range.end).
    static std::unique_ptr<SliceReader> limit(std::unique_ptr<SliceReader> reader, const ItemRange& range);
};

} // namespace vantrics::tool

#endif
