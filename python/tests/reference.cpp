// The C++ side of the Python package's equality tests: runs the library directly, without
// the binding, on raw float32 files.
//
//   vantrics_python_reference project nearest|linear W S angles.f32 slices.f32 out.f32
//   vantrics_python_reference backproject nearest|linear W S angles.f32 sinograms.f32 out.f32 SCALE
//   vantrics_python_reference fbp FILTER W S angles.f32 sinograms.f32 out.f32 CENTRE CUTOFF CIRCLE
//       BACKPROJECTOR (pixel|linear|nearest)
//   vantrics_python_reference sirt nearest|linear W S angles.f32 sinograms.f32 out.f32 ITERATIONS
//       CENTRE NONNEGATIVE LOWER UPPER RELAXATION CIRCLE (1, 0 or default)
//   vantrics_python_reference cgls nearest|linear W S angles.f32 sinograms.f32 out.f32 ITERATIONS CENTRE
//   vantrics_python_reference centre - W S angles.f32 sinograms.f32 out.f64 RADIUS TOLERANCE
//       MAXANGLES MIRRORTOLERANCE
//
// sirt and cgls also write out.f32.residuals: S rows of ITERATIONS + 1 float64 residual norms
// (residuals()), NaN after an early stop. centre writes the S offsets (CentreFinder::find) as
// float64.
//
// slices.f32 holds S slices of W x W pixels, row-major; sinograms.f32 S sinograms of one row
// of W bins per angle; angles.f32 the angles in degrees. out.f32 receives the S results,
// each computed on its own by the two-dimensional operation.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <list>
#include <string>
#include <vector>

#include "base/core/timage.h"
#include "projection/linearbackprojector.h"
#include "projection/linearforwardprojector.h"
#include "projection/nnbackprojector.h"
#include "projection/nnforwardprojector.h"
#include "reconstruction/centrefinder.h"
#include "reconstruction/cgls.h"
#include "reconstruction/filteredbackprojection.h"
#include "reconstruction/iterativeoptions.h"
#include "reconstruction/rampfilter.h"
#include "reconstruction/sirt.h"

namespace {

// Takes the file as bare floats in the machine's own byte order, so its length alone fixes how
// many there are. A file that cannot be opened throws, which main turns into a message and exit
// status 1.
std::vector<float> readFloats(const char* path)
{
    std::ifstream file(path, std::ios::binary | std::ios::ate);
    if (!file) {
        throw std::runtime_error(std::string("cannot open ") + path);
    }
    const auto bytes = static_cast<std::size_t>(file.tellg());
    std::vector<float> values(bytes / sizeof(float));
    file.seekg(0);
    file.read(reinterpret_cast<char*>(values.data()), static_cast<std::streamsize>(bytes));
    return values;
}

// Runs `operation(in, out)` on each of `count` planes of `planePixels` values, in turn.
template <class Operation>
std::vector<float> eachPlane(const std::vector<float>& values, std::uint64_t width, std::uint64_t planeRows,
                             std::uint64_t count, Operation operation)
{
    // Grows plane by plane, because the size of an output plane is known only once the operation
    // has run: projecting a 128 x 128 slice at 180 angles turns 16384 values into 23040.
    std::vector<float> result;
    const std::uint64_t planePixels = width * planeRows;
    for (std::uint64_t s = 0; s < count; ++s) {
        // Width comes first and rows second, which matches the row-major files, so a plane is
        // copied in one run. No bound is checked here: values must hold count whole planes.
        vesk::base::TImage<float, 2> in({width, planeRows});
        std::copy(values.begin() + static_cast<std::ptrdiff_t>(s * planePixels),
                  values.begin() + static_cast<std::ptrdiff_t>((s + 1) * planePixels), in.pixels());
        // Starts without a size. The operation has to give it one, since elementCount below
        // decides how many values are appended.
        vesk::base::TImage<float, 2> out;
        operation(in, out);
        result.insert(result.end(), out.pixels(), out.pixels() + out.elementCount());
    }
    return result;
}

// A plane is a square slice here, hence width passed twice. One projector is built and reused for
// the planes in turn.
template <class Projector>
std::vector<float> projectAll(const std::vector<float>& pixels, std::list<float>& angles, std::uint64_t width,
                              std::uint64_t count)
{
    Projector projector;
    return eachPlane(pixels, width, width, count,
                     [&](auto& slice, auto& sinogram) { projector.project(slice, angles, sinogram); });
}

// A plane is a sinogram here, so its row count comes from the angle list and not from width. The
// scale goes to backproject unchanged for each plane.
template <class BackProjector>
std::vector<float> backprojectAll(const std::vector<float>& sinograms, std::list<float>& angles,
                                  std::uint64_t width, std::uint64_t count, float scale)
{
    BackProjector projector;
    return eachPlane(sinograms, width, angles.size(), count,
                     [&](auto& sinogram, auto& slice) { projector.backproject(sinogram, scale, angles, slice); });
}

// Appends the norms and NaN up to iterations + 1 of them.
void appendResiduals(const std::vector<double>& norms, int iterations, std::vector<double>& residuals)
{
    // Each slice contributes the same number of columns, so a reader can reshape the file to S
    // rows. With 5 iterations and only 3 norms, the row is those 3 followed by 3 NaN; norms past
    // the last column would be dropped.
    const auto columns = static_cast<std::size_t>(iterations) + 1;
    for (std::size_t i = 0; i < columns; ++i) {
        residuals.push_back(i < norms.size() ? norms[i] : std::nan(""));
    }
}

} // namespace

// Reads the shared arguments and both input files first, then picks a branch by operation name
// together with its exact argument count, so a known name with a missing or extra argument ends in
// the usage message. Exit status is 2 for usage and 1 for an exception. The branches fill result
// for the common write at the end, except centre, which writes doubles and returns by itself.
int main(int argc, char** argv)
{
    // The output path argv[7] is the last argument the operations share, so 8 is the least count
    // that makes the reads below valid.
    if (argc < 8) {
        std::cerr << "usage: see the head of reference.cpp\n";
        return 2;
    }
    try {
        const std::string operation = argv[1];
        // Its meaning depends on the operation: an interpolation for the projectors and iterative
        // solvers, a filter name for fbp. The centre branch does not read it.
        const std::string method = argv[2];
        const std::uint64_t width = std::strtoull(argv[3], nullptr, 10);
        const std::uint64_t count = std::strtoull(argv[4], nullptr, 10);
        const std::vector<float> angleValues = readFloats(argv[5]);
        std::list<float> angles(angleValues.begin(), angleValues.end());
        const std::vector<float> input = readFloats(argv[6]);
        // Only project takes square slices; the others take one row per angle. With W = 128, S = 2
        // and 180 angles, project needs 32768 floats and the rest 46080.
        const std::uint64_t planeRows = operation == "project" ? width : angles.size();
        // The copies further down index the input by plane without a check of their own and rely
        // on this equality.
        if (input.size() != width * planeRows * count) {
            throw std::runtime_error("the input file does not hold S planes of the stated size");
        }
        std::vector<float> result;
        std::vector<double> residuals;
        if (operation == "project" && argc == 8) {
            result = method == "nearest" ? projectAll<NNForwardProjector>(input, angles, width, count)
                                         : projectAll<LinearForwardProjector>(input, angles, width, count);
        } else if (operation == "backproject" && argc == 9) {
            const float scale = std::strtof(argv[8], nullptr);
            result = method == "nearest" ? backprojectAll<NNBackProjector>(input, angles, width, count, scale)
                                         : backprojectAll<LinearBackProjector>(input, angles, width, count, scale);
        } else if (operation == "fbp" && argc == 12) {
            vantrics::FbpOptions options;
            options.filter = vantrics::RampFilter::parse(method);
            options.centreOffset = std::strtod(argv[8], nullptr);
            options.cutoff = std::strtod(argv[9], nullptr);
            options.circleMask = std::string(argv[10]) == "1";
            const std::string kind = argv[11];
            // The name pixel has no test of its own: it, like any text other than linear or
            // nearest, ends at PixelDriven.
            options.backProjection = kind == "linear"    ? vantrics::BackProjectionKind::MatchedLinear
                                     : kind == "nearest" ? vantrics::BackProjectionKind::MatchedNearest
                                                         : vantrics::BackProjectionKind::PixelDriven;
            vantrics::FilteredBackProjection reconstruction(options);
            result = eachPlane(input, width, angles.size(), count, [&](auto& sinogram, auto& slice) {
                reconstruction.reconstruct(sinogram, angles, slice);
            });
        } else if (operation == "centre" && argc == 12) {
            vantrics::CentreSearchOptions options;
            options.radius = std::strtod(argv[8], nullptr);
            options.tolerance = std::strtod(argv[9], nullptr);
            options.maxAngles = std::strtoull(argv[10], nullptr, 10);
            options.mirrorTolerance = std::strtod(argv[11], nullptr);
            const vantrics::CentreFinder finder(options);
            std::vector<double> offsets;
            // This does not go through eachPlane, because a sinogram yields a single double here
            // and not an image.
            for (std::uint64_t s = 0; s < count; ++s) {
                vesk::base::TImage<float, 2> sinogram({width, angles.size()});
                std::copy(input.begin() + static_cast<std::ptrdiff_t>(s * width * angles.size()),
                          input.begin() + static_cast<std::ptrdiff_t>((s + 1) * width * angles.size()),
                          sinogram.pixels());
                offsets.push_back(finder.find(sinogram, angles));
            }
            std::ofstream out(argv[7], std::ios::binary);
            out.write(reinterpret_cast<const char*>(offsets.data()),
                      static_cast<std::streamsize>(offsets.size() * sizeof(double)));
            // Returning here matters: the write at the end opens the same path afresh and would
            // replace the offsets with the empty result.
            return out ? 0 : 1;
        } else if ((operation == "sirt" && argc == 15) || (operation == "cgls" && argc == 10)) {
            // Both solvers share the projector, iteration count, centre and residual file. The
            // arguments from argv[10] on exist for sirt alone, hence 15 against 10.
            vantrics::IterativeOptions options;
            options.projector =
                method == "nearest" ? vantrics::ProjectorKind::Nearest : vantrics::ProjectorKind::Linear;
            options.iterations = std::atoi(argv[8]);
            options.centreOffset = std::strtod(argv[9], nullptr);
            if (operation == "sirt") {
                options.nonNegative = std::string(argv[10]) == "1";
                options.lower = std::strtof(argv[11], nullptr);
                options.upper = std::strtof(argv[12], nullptr);
                options.relaxation = std::strtof(argv[13], nullptr);
                // The word default leaves supportCircle as IterativeOptions sets it, so the
                // library's own choice can be tested too.
                if (std::string(argv[14]) != "default") {
                    options.supportCircle = std::string(argv[14]) == "1";
                }
                vantrics::Sirt sirt(options);
                result = eachPlane(input, width, angles.size(), count, [&](auto& sinogram, auto& slice) {
                    sirt.reconstruct(sinogram, angles, slice);
                    // Taken straight after each reconstruct, before the shared solver runs again,
                    // so the rows stand in slice order.
                    appendResiduals(sirt.residuals(), options.iterations, residuals);
                });
            } else {
                vantrics::Cgls cgls(options);
                result = eachPlane(input, width, angles.size(), count, [&](auto& sinogram, auto& slice) {
                    cgls.reconstruct(sinogram, angles, slice);
                    appendResiduals(cgls.residuals(), options.iterations, residuals);
                });
            }
            // With 2 slices and 10 iterations this holds 2 x 11 doubles, 176 bytes.
            std::ofstream history(std::string(argv[7]) + ".residuals", std::ios::binary);
            history.write(reinterpret_cast<const char*>(residuals.data()),
                          static_cast<std::streamsize>(residuals.size() * sizeof(double)));
        } else {
            std::cerr << "usage: see the head of reference.cpp\n";
            return 2;
        }
        std::ofstream out(argv[7], std::ios::binary);
        out.write(reinterpret_cast<const char*>(result.data()),
                  static_cast<std::streamsize>(result.size() * sizeof(float)));
        return out ? 0 : 1;
    } catch (const std::exception& error) {
        std::cerr << error.what() << "\n";
        return 1;
    }
}
