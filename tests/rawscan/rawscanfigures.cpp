// Makes synthetic scans and scores reconstructions of them, for the figures of
// docs/rawscans.rst:
//   vantrics_rawscan_figures make FILE [--columns N] [--rows N] [--angles N] [--flats N]
//                                      [--radians] [--non-finite] [--zingers] [--no-drift] [--no-dead]
//                                      [--seed N]
//   vantrics_rawscan_figures score SCAN SLICES [--first ROW]
//       the flat-region error of each slice of SLICES (an HDF5 file of slices, /exchange/data,
//       the first of them from detector row ROW) and of the reference chain at the true axis
//   vantrics_rawscan_figures reference SCAN SLICES [OFFSET]
//       writes the reference chain's slices (an HDF5 file), the axis at OFFSET bins (default:
//       the true one)
//   vantrics_rawscan_figures truth SCAN TRUTH REGION
//       raw float32 files of the phantom's slices and of their flat regions (1 inside), for
//       looking at a filter's effect outside the library (NumPy's fromfile)
//   vantrics_rawscan_figures ring SLICES REFERENCE SCAN
//       the RMS of the difference of two reconstructions over the flat region, against the
//       RMS of the truth there
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <stdexcept>
#include <string>
#include <vector>

#include "analyticsinogram.h"
#include "atomicfile.h"
#include "readslices.h"
#include "referencechain.h"
#include "slicefiles.h"
#include "syntheticscan.h"

namespace {

using vantrics::test::readSlices;
using vantrics::test::ReferenceChain;
using vantrics::test::SyntheticScan;
using vantrics::test::SyntheticScanOptions;
using Image = vesk::base::TImage<float, 2>;

SyntheticScanOptions parse(int argc, char** argv, int first)
{
    SyntheticScanOptions o;
    for (int i = first; i < argc; ++i) {
        const std::string a = argv[i];
        const auto next = [&] { return std::strtoull(argv[++i], nullptr, 10); };
        if (a == "--columns") {
            o.columns = next();
        } else if (a == "--rows") {
            o.rows = next();
        } else if (a == "--angles") {
            o.angles = next();
        } else if (a == "--flats") {
            o.flats = next();
        } else if (a == "--seed") {
            o.seed = next();
        } else if (a == "--radians") {
            o.radians = true;
        } else if (a == "--non-finite") {
            o.nonFinite = true;
        } else if (a == "--no-drift") {
            o.drift = false;
        } else if (a == "--zingers") {
            o.zingers = true;
        } else if (a == "--no-dead") {
            o.deadPixels = false;
        } else {
            throw std::invalid_argument("unknown option " + a);
        }
    }
    return o;
}

// The scan's options as the file holds them: its size, and the defaults otherwise.
SyntheticScanOptions shapeOf(const ReferenceChain& chain)
{
    SyntheticScanOptions o;
    o.columns = chain.columns();
    o.rows = chain.rows();
    o.angles = chain.anglesDegrees().size();
    return o;
}

int run(int argc, char** argv)
{
    const std::string command = argc > 1 ? argv[1] : "";
    if (command == "make" && argc > 2) {
        SyntheticScan(parse(argc, argv, 3)).write(argv[2]);
        return 0;
    }
    if (command == "score" && argc > 3) {
        const std::uint64_t first = argc > 5 ? std::strtoull(argv[5], nullptr, 10) : 0;
        const ReferenceChain chain(argv[2]);
        const SyntheticScan scan(shapeOf(chain));
        const std::vector<Image> slices = readSlices(argv[3]);
        double worst = 0.0;
        for (std::uint64_t s = 0; s < slices.size(); ++s) {
            const std::uint64_t row = first + s;
            const Image truth = scan.truth(row);
            const auto region = scan.flatRegion(row);
            const double tool = vantrics::test::relativeRms(slices[s], truth, region);
            const double reference =
                vantrics::test::relativeRms(chain.slice(row, scan.options().axisOffset), truth, region);
            worst = std::max(worst, tool / reference);
            std::printf("row %llu: flat-region error %.4f, reference chain %.4f, ratio %.4f\n",
                        static_cast<unsigned long long>(row), tool, reference, tool / reference);
        }
        std::printf("worst ratio %.4f\n", worst);
        return 0;
    }
    if (command == "reference" && argc > 3) {
        const ReferenceChain chain(argv[2]);
        const double offset = argc > 4 ? std::strtod(argv[4], nullptr) : SyntheticScanOptions().axisOffset;
        const vantrics::tool::StreamShape shape{chain.columns(), chain.columns(), chain.rows(), true};
        vantrics::tool::AtomicFile file(argv[3]);
        const auto writer = vantrics::tool::SliceFiles::createWriter(file, shape, vantrics::tool::Axes::Slices,
                                                                     "/exchange/data", {});
        for (std::uint64_t row = 0; row < chain.rows(); ++row) {
            writer->write(row, chain.slice(row, offset).pixels());
        }
        writer->finish();
        file.commit();
        return 0;
    }
    if (command == "truth" && argc > 4) {
        // Raw float32 files of the truth and of the flat region (1 inside), slice after slice.
        const ReferenceChain chain(argv[2]);
        const SyntheticScan scan(shapeOf(chain));
        std::FILE* truthFile = std::fopen(argv[3], "wb");
        std::FILE* regionFile = std::fopen(argv[4], "wb");
        if (truthFile == nullptr || regionFile == nullptr) {
            throw std::runtime_error("cannot write " + std::string(truthFile == nullptr ? argv[3] : argv[4]));
        }
        for (std::uint64_t row = 0; row < chain.rows(); ++row) {
            const Image truth = scan.truth(row);
            const auto region = scan.flatRegion(row);
            std::fwrite(truth.pixels(), sizeof(float), region.size(), truthFile);
            for (const auto inside : region) {
                const float v = inside != 0 ? 1.0f : 0.0f;
                std::fwrite(&v, sizeof v, 1, regionFile);
            }
        }
        std::fclose(truthFile);
        std::fclose(regionFile);
        return 0;
    }
    if (command == "ring" && argc > 4) {
        const std::vector<Image> a = readSlices(argv[2]);
        const std::vector<Image> b = readSlices(argv[3]);
        const ReferenceChain chain(argv[4]);
        const SyntheticScan scan(shapeOf(chain));
        double difference = 0.0;
        double norm = 0.0;
        for (std::uint64_t s = 0; s < a.size(); ++s) {
            const Image truth = scan.truth(s);
            const auto region = scan.flatRegion(s, 0.0);
            for (std::size_t i = 0; i < region.size(); ++i) {
                if (region[i] != 0) {
                    const double d = static_cast<double>(a[s].pixels()[i]) - b[s].pixels()[i];
                    difference += d * d;
                    norm += static_cast<double>(truth.pixels()[i]) * truth.pixels()[i];
                }
            }
        }
        std::printf("RMS difference %.5f of the truth's RMS\n", std::sqrt(difference / norm));
        return 0;
    }
    std::fprintf(
        stderr,
        "usage: vantrics_rawscan_figures make FILE [options] | score SCAN SLICES [FIRST] | truth SCAN TRUTH "
        "REGION | ring A B SCAN\n");
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    try {
        return run(argc, argv);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "vantrics_rawscan_figures: %s\n", e.what());
        return 1;
    }
}
