// vantrics_reconstruction_accuracy: the accuracy figures of docs/reconstruction.rst. Reconstructs the
// modified Shepp-Logan phantom from its exact analytic sinogram and from our own linear
// projection, and prints the relative RMS error over the support circle and over the flat
// region (pixels at least 2 pixels from every ellipse edge), for filtered back projection
// with each filter and for SIRT and CGLS after 50 and 200 iterations. With a folder as
// argument it also writes there, as .npy, what bench/compare_iradon.py needs to measure
// scikit-image's iradon on the same data: the analytic sinogram, the exact image, both masks.
//
// --cutoff sets the filters' cut-off (a fraction of the Nyquist frequency, 1 by default),
// --interpolation how the pixel-driven back projection reads the filtered rows (auto, bins or
// half-bins; RowInterpolation), --fbp-only 1 leaves out SIRT and CGLS.
//
//   vantrics_reconstruction_accuracy [--size W] [--angles N] [--cutoff C] [--interpolation I]
//                                    [--fbp-only 1] [--folder DIR]

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <list>
#include <string>
#include <utility>
#include <vector>

#include "analyticsinogram.h"
#include "atomicfile.h"
#include "imagefiles.h"
#include "projection/linearforwardprojector.h"
#include "reconstruction/cgls.h"
#include "reconstruction/filteredbackprojection.h"
#include "reconstruction/sirt.h"

namespace {

using vantrics::test::AnalyticSinogram;
using vantrics::test::relativeRms;
using Image = vesk::base::TImage<float, 2>;

void save(const std::string& path, const float* pixels, std::uint64_t columns, std::uint64_t rows)
{
    vantrics::tool::ImageStack stack(columns, rows, 1, false);
    std::memcpy(stack.slice(0), pixels, columns * rows * sizeof(float));
    vantrics::tool::AtomicFile file(path);
    vantrics::tool::ImageFiles::write(file, stack);
    file.commit();
}

struct Regions {
    Image truth;
    std::vector<std::uint8_t> circle;
    std::vector<std::uint8_t> flat;
};

void print(const char* source, const std::string& method, const Image& slice, const Regions& regions)
{
    std::printf("%-10s %-22s circle %.5f  flat %.5f\n", source, method.c_str(),
                relativeRms(slice, regions.truth, regions.circle),
                relativeRms(slice, regions.truth, regions.flat));
}

} // namespace

int main(int argc, char** argv)
{
    std::uint64_t width = 512;
    std::uint64_t count = 360;
    std::string folder;
    double cutoff = 1.0;
    auto interpolation = vantrics::RowInterpolation::Automatic;
    bool fbpOnly = false;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        if (option == "--size") {
            width = std::stoull(argv[i + 1]);
        } else if (option == "--angles") {
            count = std::stoull(argv[i + 1]);
        } else if (option == "--cutoff") {
            cutoff = std::stod(argv[i + 1]);
        } else if (option == "--folder") {
            folder = argv[i + 1];
        } else if (option == "--interpolation") {
            const std::string name = argv[i + 1];
            interpolation = name == "bins"        ? vantrics::RowInterpolation::Bins
                            : name == "half-bins" ? vantrics::RowInterpolation::HalfBins
                                                  : vantrics::RowInterpolation::Automatic;
        } else if (option == "--fbp-only") {
            fbpOnly = std::string(argv[i + 1]) != "0";
        }
    }
    const auto phantom = AnalyticSinogram::sheppLogan();
    const std::list<float> angles = vantrics::test::evenAngles(count);
    Regions regions{AnalyticSinogram::render(phantom, width), AnalyticSinogram::region(phantom, width, 0.0),
                    AnalyticSinogram::region(phantom, width, 2.0)};
    const Image analytic = AnalyticSinogram::of(phantom, width, angles);
    Image projected;
    {
        Image slice = regions.truth;
        std::list<float> list = angles;
        LinearForwardProjector().project(slice, list, projected);
    }
    if (!folder.empty()) {
        save(folder + "/sinogram.npy", analytic.pixels(), width, count);
        save(folder + "/truth.npy", regions.truth.pixels(), width, width);
        std::vector<float> circle(regions.circle.begin(), regions.circle.end());
        std::vector<float> flat(regions.flat.begin(), regions.flat.end());
        save(folder + "/circle.npy", circle.data(), width, width);
        save(folder + "/flat.npy", flat.data(), width, width);
    }
    std::printf("%llu x %llu, %llu angles over [0, 180)\n", static_cast<unsigned long long>(width),
                static_cast<unsigned long long>(width), static_cast<unsigned long long>(count));
    const struct {
        const char* name;
        const Image& sinogram;
    } sources[] = {{"analytic", analytic}, {"projected", projected}};
    for (const auto& source : sources) {
        for (const vantrics::FilterKind kind :
             {vantrics::FilterKind::RamLak, vantrics::FilterKind::SheppLogan, vantrics::FilterKind::Cosine,
              vantrics::FilterKind::Hamming, vantrics::FilterKind::Hann}) {
            vantrics::FbpOptions options;
            options.filter = kind;
            options.cutoff = cutoff;
            options.interpolation = interpolation;
            vantrics::FilteredBackProjection fbp(options);
            Image slice;
            fbp.reconstruct(source.sinogram, angles, slice);
            if (std::strcmp(source.name, "analytic") == 0) {
                // The median of five timed runs, for the side-by-side comparison.
                std::vector<double> times;
                for (int run = 0; run < 5; ++run) {
                    const auto begin = std::chrono::steady_clock::now();
                    fbp.reconstruct(source.sinogram, angles, slice);
                    times.push_back(
                        std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count());
                }
                std::sort(times.begin(), times.end());
                std::printf("%-10s %-22s time %.1f ms\n", source.name,
                            (std::string("fbp ") + vantrics::RampFilter::name(kind)).c_str(), times[2] * 1e3);
            }
            print(source.name, std::string("fbp ") + vantrics::RampFilter::name(kind), slice, regions);
        }
        const struct {
            bool cgls;
            float relaxation;
            bool circle;
            const char* name;
        } iterative[] = {{false, 1.0f, true, "sirt "},
                         {false, 1.0f, false, "sirt whole square, "},
                         {false, 1.9f, true, "sirt relaxation 1.9, "},
                         {true, 1.0f, false, "cgls "}};
        for (const auto& [cgls, relaxation, circle, label] : iterative) {
            if (fbpOnly) {
                break;
            }
            vantrics::IterativeOptions options;
            options.iterations = 200;
            options.relaxation = relaxation;
            options.supportCircle = circle;
            const std::string name = label;
            Image slice;
            options.callback = [&](int iteration, double) {
                // The slice holds the current iterate when the callback runs.
                if (iteration == 50 || iteration == 200) {
                    print(source.name, name + std::to_string(iteration), slice, regions);
                }
                return true;
            };
            if (cgls) {
                vantrics::Cgls(options).reconstruct(source.sinogram, angles, slice);
            } else {
                vantrics::Sirt(options).reconstruct(source.sinogram, angles, slice);
            }
        }
    }
    return 0;
}
