#ifndef VANTRICS_TOOLS_RECONSTRUCTCONE_H
#define VANTRICS_TOOLS_RECONSTRUCTCONE_H

// vantrics-reconstruct's cone-beam scans: --cone SOD,ODD with the detector's pixels
// (--detector-pixel, --detector-offset) and the volume (--volume XxYxZ, --pixel-size,
// --volume-offset), the projections [angle, row, column] read from an HDF5 dataset, a
// multi-page TIFF or a .npy file, the volume [z, y, x] written slice by slice. FDK streams the
// projections through its reader in batches; SIRT and CGLS hold the whole scan.

#include <CLI/CLI.hpp>

#include <string>

#include "geometry/conegeometry.h"

namespace vantrics::tool {

class ReconstructCone {
public:
    /// Adds --cone, --detector-pixel and --detector-offset. --volume, --pixel-size,
    /// --volume-offset and --scan, which the general geometry adds to `app`, are read from it
    /// when --cone is given.
    void addOptions(CLI::App& app);
    /// Whether --cone, --detector-pixel or --detector-offset was given (run() refuses the
    /// latter two without the first).
    bool given() const noexcept { return !cone_.empty() || !detectorPixel_.empty() || !detectorOffset_.empty(); }

    /// What the rest of the command line says.
    struct Request {
        std::string input;
        std::string output; // "" for the default name
        std::string method; // fbp or fdk (the same), sirt, cgls
        std::string filter; // a name RampFilter::parse takes
        double cutoff = 1.0;
        std::string iterations;
        bool nonNegative = false;
        std::string relaxation; // "": 1
        std::string threads;    // "": one per usable processor
        std::string dataset;
        std::string outputDataset;
        std::string angles; // "": as many as the file's projections
        bool startGiven = false;
        double start = 0.0;
        bool stopGiven = false; // otherwise a full turn
        double stop = 360.0;
    };

    /// Reconstructs the scan and writes the volume; prints the summary line. Throws
    /// UsageError for options that are not valid or do not fit the input (nothing written),
    /// ToolError for files it cannot read or write (no output left).
    int run(const Request& request) const;

    /// The geometry of the options for projections of `columns` x `rows` pixels at `angles`
    /// (degrees). Throws UsageError for values the geometry or FDK cannot take.
    ConeGeometry geometry(std::uint64_t columns, std::uint64_t rows, std::vector<float> angles) const;

private:
    CLI::App* app_ = nullptr;
    std::string cone_;
    std::string detectorPixel_;
    std::string detectorOffset_;
};

} // namespace vantrics::tool

#endif
