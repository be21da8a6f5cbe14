// vantrics_fanbeam_accuracy: the fidelity figures of docs/fanbeam.rst. Reconstructs the modified
// Shepp-Logan phantom with GeometryFbp from its exact analytic sinogram in each geometry and
// prints the relative RMS error over the phantom's circle and over its flat region (pixels at
// least 2 pixels from every ellipse edge), as vantrics_reconstruction_accuracy does for the
// square case.
//
// Every case has the same sampling: the angular step of `angles` views over 180 degrees (a
// full fan scan takes twice as many over 360, a short scan as many as its arc needs), and bins
// of one pixel's width at the rotation axis. The fan's source lies `source` slice widths from
// the axis, the detector as far again beyond it by half that.
//
//   vantrics_fanbeam_accuracy [--size W] [--angles N] [--source S] [--filter NAME] [--folder DIR]
//
// With --folder it writes there, as .npy, the reconstructions of the parallel, full and short
// fan cases and the exact image (docs/figures/fanbeam.py draws them).

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "analyticsinogram.h"
#include "atomicfile.h"
#include "imagefiles.h"
#include "reconstruction/geometryfbp.h"

namespace {

using vantrics::test::AnalyticSinogram;
using vantrics::test::relativeRms;
using Image = vesk::base::TImage<float, 2>;

constexpr double kPi = 3.14159265358979323846;

void save(const std::string& path, const Image& image)
{
    vantrics::tool::ImageStack stack(image.dims()[0], image.dims()[1], 1, false);
    std::memcpy(stack.slice(0), image.pixels(), image.elementCount() * sizeof(float));
    vantrics::tool::AtomicFile file(path);
    vantrics::tool::ImageFiles::write(file, stack);
    file.commit();
}

std::vector<float> spread(std::uint64_t count, double stop)
{
    std::vector<float> angles;
    for (std::uint64_t i = 0; i < count; ++i) {
        angles.push_back(static_cast<float>(stop * static_cast<double>(i) / static_cast<double>(count)));
    }
    return angles;
}

} // namespace

int main(int argc, char** argv)
{
    std::uint64_t width = 256;
    std::uint64_t views = 360;
    double source = 2.0;
    std::string filter = "ram-lak";
    std::string folder;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        if (option == "--size") {
            width = std::stoull(argv[i + 1]);
        } else if (option == "--angles") {
            views = std::stoull(argv[i + 1]);
        } else if (option == "--source") {
            source = std::stod(argv[i + 1]);
        } else if (option == "--filter") {
            filter = argv[i + 1];
        } else if (option == "--folder") {
            folder = argv[i + 1];
        } else {
            std::fprintf(stderr, "unknown option %s\n", argv[i]);
            return 2;
        }
    }
    const auto w = static_cast<double>(width);
    const double radius = w / 2.0;
    const vantrics::VolumeGeometry volume{width, width, 1.0, 0.0, 0.0};
    const auto phantom = AnalyticSinogram::sheppLogan();
    const Image truth = AnalyticSinogram::render(phantom, radius, volume);
    const auto circle = AnalyticSinogram::region(phantom, radius, volume, 0.0);
    const auto flat = AnalyticSinogram::region(phantom, radius, volume, 2.0);
    vantrics::GeometryFbpOptions options;
    options.filter = vantrics::RampFilter::parse(filter);

    const double sourceToAxis = source * w;
    const double axisToDetector = 0.5 * sourceToAxis;
    const double magnification = (sourceToAxis + axisToDetector) / sourceToAxis;
    // Bins enough for the slice's circumscribed circle on the flat detector.
    const double half = std::asin(std::sqrt(2.0) * radius / sourceToAxis);
    const auto fanBins = static_cast<std::uint64_t>(
                             std::ceil(2.0 * std::tan(half) * magnification * sourceToAxis / magnification)) +
                         4;
    const double step = 180.0 / static_cast<double>(views);
    const vantrics::DetectorGeometry fanDetector{fanBins, magnification, 0.0};
    const vantrics::DetectorGeometry arcDetector{fanBins, magnification, 0.0};
    // A short scan of 180 degrees plus the fan angle that the detector covers, and one step.
    const double fanAngle = 2.0 *
                            vantrics::Geometry::fan(volume, arcDetector, {0.0f}, sourceToAxis, axisToDetector,
                                                    vantrics::FanDetector::Arc)
                                .fanHalfAngle() *
                            180.0 / kPi;
    const auto shortViews = static_cast<std::uint64_t>(std::ceil((180.0 + fanAngle) / step)) + 1;

    struct Case {
        const char* name;
        vantrics::Geometry geometry;
        const char* file;
    };
    std::vector<Case> cases = {
        {"parallel, W bins", vantrics::Geometry::square(width, spread(views, 180.0)), "parallel.npy"},
        {"parallel, 1.5 W bins",
         vantrics::Geometry::parallel(volume, {width + width / 2, 1.0, 0.0}, spread(views, 180.0)), nullptr},
        {"fan flat, full scan",
         vantrics::Geometry::fan(volume, fanDetector, spread(2 * views, 360.0), sourceToAxis, axisToDetector),
         "fan-full.npy"},
        {"fan arc, full scan",
         vantrics::Geometry::fan(volume, arcDetector, spread(2 * views, 360.0), sourceToAxis, axisToDetector,
                                 vantrics::FanDetector::Arc),
         nullptr},
        {"fan flat, short scan",
         vantrics::Geometry::fan(volume, fanDetector, spread(shortViews, step * static_cast<double>(shortViews)),
                                 sourceToAxis, axisToDetector),
         "fan-short.npy"},
        {"fan arc, short scan",
         vantrics::Geometry::fan(volume, arcDetector, spread(shortViews, step * static_cast<double>(shortViews)),
                                 sourceToAxis, axisToDetector, vantrics::FanDetector::Arc),
         nullptr},
    };
    std::printf(
        "%llu x %llu, %llu views per 180 degrees, %s; fan: source %.0f, detector %.0f, %llu bins of %.3f\n",
        static_cast<unsigned long long>(width), static_cast<unsigned long long>(width),
        static_cast<unsigned long long>(views), filter.c_str(), sourceToAxis, sourceToAxis + axisToDetector,
        static_cast<unsigned long long>(fanBins), magnification);
    double reference = 0.0;
    for (const Case& c : cases) {
        const Image sinogram = AnalyticSinogram::of(phantom, radius, c.geometry);
        vantrics::GeometryFbp fbp(c.geometry, options);
        Image slice;
        fbp.reconstruct(sinogram, slice);
        const double error = relativeRms(slice, truth, flat);
        if (reference == 0.0) {
            reference = error;
        }
        std::printf("%-24s views %5zu  circle %.5f  flat %.5f  (%.3f x parallel)\n", c.name,
                    c.geometry.angles().size(), relativeRms(slice, truth, circle), error, error / reference);
        if (!folder.empty() && c.file != nullptr) {
            save(folder + "/" + c.file, slice);
        }
    }
    if (!folder.empty()) {
        save(folder + "/truth.npy", truth);
    }
    return 0;
}
