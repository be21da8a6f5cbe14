// Reconstructs fixed sinograms with every method and option kind and prints one FNV-1a digest
// of each result's bits (and the centre finder's estimates in hexadecimal). Builds by
// different compilers and at different optimisation levels must print the same lines
// (.ci/cross-check compares them); within one run every CPU path of the pixel-driven back
// projection must give the reference path's digest, or the program fails.
//
// The sinograms are projections of slices from a generator written out here, not from
// <random>'s distributions, so every standard library gives the same numbers.

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <list>
#include <string>
#include <vector>

#include "base/core/timage.h"
#include "projection/linearforwardprojector.h"
#include "reconstruction/centrefinder.h"
#include "reconstruction/cgls.h"
#include "reconstruction/detail/pixelkernels.h"
#include "geometry/geometry.h"
#include "geometry/geometryprojector.h"
#include "reconstruction/filteredbackprojection.h"
#include "reconstruction/geometrycgls.h"
#include "reconstruction/geometryfbp.h"
#include "reconstruction/geometrysirt.h"
#include "reconstruction/sirt.h"

namespace {

using Image = vesk::base::TImage<float, 2>;

// A counter that grows by a fixed step, with its value mixed by shifts and multiplications.
// Unsigned 64-bit arithmetic wraps by definition, so the sequence depends on the seed alone.
struct SplitMix {
    std::uint64_t state;
    std::uint64_t next()
    {
        std::uint64_t z = (state += 0x9e3779b97f4a7c15ull);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
        return z ^ (z >> 31);
    }
    // The shift keeps the top 24 bits, 0 to 2^24 - 1, which a float holds exactly, and scaling by
    // a power of two rounds nothing. The result lies in [0, 1): 2^23 gives 0.5, and the largest
    // value is 1 - 2^-24.
    float uniform() { return static_cast<float>(next() >> 40) * 0x1.0p-24f; }
};

// Hashes the bit patterns and not the numbers, so 0.0 and -0.0 give different digests although
// they compare equal. With a count of 0 the result is the starting value.
std::uint64_t digest(const float* values, std::size_t count)
{
    std::uint64_t hash = 0xcbf29ce484222325ull;
    for (std::size_t i = 0; i < count; ++i) {
        std::uint32_t bits = 0;
        // Copying the bytes is the defined way to read a float's bits; reading through a cast
        // pointer would break the aliasing rules.
        std::memcpy(&bits, &values[i], sizeof bits);
        for (int b = 0; b < 4; ++b) {
            // Bytes are taken by shifting, lowest first, so the digest does not depend on the
            // machine's byte order.
            hash = (hash ^ ((bits >> (8 * b)) & 0xffu)) * 0x100000001b3ull;
        }
    }
    return hash;
}

// Hashes the pixels only; the dimensions do not enter, so two shapes with the same values in the
// same order share a digest.
std::uint64_t digest(const Image& image)
{
    return digest(image.pixels(), image.elementCount());
}

// A disk of random values in a slice of `width` pixels, projected over `angles`.
Image sinogramOf(std::uint64_t width, std::list<float> angles, std::uint64_t seed)
{
    SplitMix random{seed};
    Image slice({width, width});
    const double radius = static_cast<double>(width) * 0.4;
    for (std::uint64_t r = 0; r < width; ++r) {
        for (std::uint64_t k = 0; k < width; ++k) {
            const double x = static_cast<double>(k) - static_cast<double>(width / 2);
            const double y = static_cast<double>(r) - static_cast<double>(width / 2);
            // Drawn before the disk test, for pixels outside it too, so a pixel's value depends
            // only on its place in row-major order and on the seed.
            const float v = random.uniform();
            // For width 33 the radius is 13.2 about pixel 16: pixel 29 of the middle row (169 <
            // 174.24) keeps its value and pixel 30 (196) is 0.
            slice.pixels()[r * width + k] = x * x + y * y < radius * radius ? v : 0.0f;
        }
    }
    Image sinogram;
    LinearForwardProjector().project(slice, angles, sinogram);
    return sinogram;
}

// `stop` itself is left out: 40 angles up to 180 run from 0 to 175.5 in steps of 4.5. Each angle
// is computed afresh from i in double and rounded once, so no error builds up along the list.
std::list<float> angleSet(std::uint64_t count, double stop)
{
    std::list<float> angles;
    for (std::uint64_t i = 0; i < count; ++i) {
        angles.push_back(static_cast<float>(stop * static_cast<double>(i) / static_cast<double>(count)));
    }
    return angles;
}

} // namespace

int main()
{
    // Counts only CPU paths that differ from the reference. The printed digests are not judged
    // here and do not affect the exit code.
    int failures = 0;
    struct Case {
        std::uint64_t width;
        std::uint64_t angles;
        double stop;
    };
    // An odd and two even widths, over half and full turns. The seed differs for each case: the
    // first uses 33 * 7919 + 40 = 261367, and its lines begin with "33x40/180".
    for (const Case& c : {Case{33, 40, 180.0}, Case{64, 90, 360.0}, Case{100, 73, 180.0}}) {
        const std::list<float> angles = angleSet(c.angles, c.stop);
        const Image sinogram = sinogramOf(c.width, angles, c.width * 7919 + c.angles);
        const std::string name = std::to_string(c.width) + "x" + std::to_string(c.angles) + "/" +
                                 std::to_string(static_cast<int>(c.stop));
        for (const vantrics::FilterKind kind :
             {vantrics::FilterKind::RamLak, vantrics::FilterKind::SheppLogan, vantrics::FilterKind::Cosine,
              vantrics::FilterKind::Hamming, vantrics::FilterKind::Hann}) {
            for (const auto back :
                 {vantrics::BackProjectionKind::PixelDriven, vantrics::BackProjectionKind::MatchedLinear,
                  vantrics::BackProjectionKind::MatchedNearest}) {
                vantrics::FbpOptions options;
                options.filter = kind;
                options.cutoff = 0.85;
                options.centreOffset = 0.37;
                // The pixel-driven slices stay unmasked, so their digests cover the corners of the
                // square as well.
                options.circleMask = back != vantrics::BackProjectionKind::PixelDriven;
                options.backProjection = back;
                vantrics::FilteredBackProjection fbp(options);
                Image slice;
                fbp.reconstruct(sinogram, angles, slice);
                std::printf("%s fbp %s back %d %016llx\n", name.c_str(), vantrics::RampFilter::name(kind),
                            static_cast<int>(back), static_cast<unsigned long long>(digest(slice)));
                if (back != vantrics::BackProjectionKind::PixelDriven) {
                    continue;
                }
                // Every CPU path of the pixel-driven back projection on the same filtered rows.
                Image filtered;
                // Filtered once and then handed to each path, so a difference between digests can
                // only come from the kernels.
                fbp.filter(sinogram, angles, filtered);
                // Rows of one or two samples per bin (the windows read half bins), read at the
                // coordinate times that.
                const auto samples = static_cast<std::int32_t>(fbp.samplesPerBin());
                std::vector<float> cosines;
                std::vector<float> sines;
                for (const float a : angles) {
                    const double phi = static_cast<double>(a) * 3.14159265358979323846 / 180.0;
                    // The cosine is rounded to float first and then multiplied by 1 or 2, which is
                    // exact, so rows of half bins get exactly twice the coordinate factors of rows
                    // of whole bins.
                    cosines.push_back(static_cast<float>(samples) * static_cast<float>(std::cos(phi)));
                    sines.push_back(static_cast<float>(samples) * static_cast<float>(std::sin(phi)));
                }
                // filter() keeps `margin` samples beyond each end of every row.
                const auto margin = static_cast<std::int32_t>(
                    (filtered.dims()[0] - static_cast<std::uint64_t>(samples) * c.width) / 2);
                // The pointer skips the margin of the first row, so index 0 is the first sample on
                // the detector and negative indices down to -margin stay inside the row. The
                // stride remains the full padded length. The struct holds plain pointers into
                // `filtered`, `cosines` and `sines`, which must outlive it and must not be resized
                // meanwhile.
                const vantrics::detail::PixelAngles rows{filtered.pixels() + margin,
                                                         static_cast<std::size_t>(filtered.dims()[0]),
                                                         cosines.data(),
                                                         sines.data(),
                                                         static_cast<std::int32_t>(cosines.size()),
                                                         margin,
                                                         samples};
                // Set when the loop reaches the reference path. That path has to come first in
                // kPixelPaths, since a path run before it would be compared with 0.
                std::uint64_t reference = 0;
                for (const vantrics::detail::PixelPath path : vantrics::detail::kPixelPaths) {
                    // A missing instruction set is not a failure. The note goes to stderr, which
                    // keeps the lines on stdout the same on machines with different CPUs.
                    if (!vantrics::detail::pixelPathAvailable(path)) {
                        std::fprintf(stderr, "path %s skipped: not supported here\n",
                                     vantrics::detail::pixelPathName(path));
                        continue;
                    }
                    // A fresh zeroed buffer for each path, so that nothing one path wrote can
                    // reach the next one's digest.
                    std::vector<float> out(static_cast<std::size_t>(c.width * c.width), 0.0f);
                    vantrics::detail::pixelKernel(path)(rows, static_cast<std::int32_t>(c.width), out.data(), 0,
                                                        static_cast<std::int32_t>(c.width));
                    const std::uint64_t d = digest(out.data(), out.size());
                    if (path == vantrics::detail::PixelPath::reference) {
                        reference = d;
                    } else if (d != reference) {
                        std::fprintf(stderr, "%s %s: path %s differs from the reference\n", name.c_str(),
                                     vantrics::RampFilter::name(kind), vantrics::detail::pixelPathName(path));
                        ++failures;
                    }
                }
            }
        }
        // Used by both SIRT runs and by CGLS below; only supportCircle changes in between.
        vantrics::IterativeOptions options;
        options.iterations = 4;
        options.centreOffset = -0.6;
        options.nonNegative = true;
        options.relaxation = 1.5f;
        Image slice;
        for (const bool circle : {true, false}) {
            options.supportCircle = circle;
            vantrics::Sirt(options).reconstruct(sinogram, angles, slice);
            std::printf("%s sirt %s %016llx\n", name.c_str(), circle ? "circle" : "square",
                        static_cast<unsigned long long>(digest(slice)));
        }
        // The loop above ends with supportCircle false, so CGLS runs on the whole square.
        // Reversing the order of that loop would also change what this line computes.
        vantrics::Cgls(options).reconstruct(sinogram, angles, slice);
        std::printf("%s cgls %016llx\n", name.c_str(), static_cast<unsigned long long>(digest(slice)));
        // %a writes out the bits of the estimate exactly, where a rounded decimal could hide a
        // difference in the last places.
        std::printf("%s centre %a\n", name.c_str(), vantrics::CentreFinder().find(sinogram, angles));
    }
    // On general geometries: FBP (each window's interpolation), SIRT and CGLS, on sinograms of
    // the generator's values.
    {
        // `turn` holds 0 to 354 degrees in steps of 6, a full turn. `part` holds 10 to 246 in
        // steps of 4, more than a half turn but not a full one. All are small whole numbers, which
        // a float holds exactly.
        std::vector<float> turn;
        std::vector<float> part;
        for (int i = 0; i < 60; ++i) {
            turn.push_back(6.0f * static_cast<float>(i));
            part.push_back(4.0f * static_cast<float>(i) + 10.0f);
        }
        const vantrics::VolumeGeometry volume{37, 30, 0.8, 0.5, -1.25};
        const vantrics::DetectorGeometry detector{51, 1.1, 0.3};
        const struct {
            const char* name;
            vantrics::Geometry geometry;
        } geometries[] = {
            {"parallel", vantrics::Geometry::parallel(volume, detector, part)},
            {"fan-flat", vantrics::Geometry::fan(volume, detector, turn, 60.0, 30.0)},
            {"fan-arc-short",
             vantrics::Geometry::fan(volume, detector, part, 60.0, 30.0, vantrics::FanDetector::Arc)},
        };
        SplitMix random{2027};
        // The shape has to agree with the geometries: 51 bins as in `detector` and 60 rows as in
        // both angle lists. All three geometries reconstruct these same values.
        Image sinogram({51, 60});
        for (std::uint64_t i = 0; i < sinogram.elementCount(); ++i) {
            sinogram.pixels()[i] = random.uniform();
        }
        for (const auto& g : geometries) {
            Image slice;
            for (const vantrics::FilterKind kind : {vantrics::FilterKind::RamLak, vantrics::FilterKind::Hann}) {
                vantrics::GeometryFbpOptions options;
                options.filter = kind;
                vantrics::GeometryFbp(g.geometry, options).reconstruct(sinogram, slice);
                std::printf("geometry %s fbp %s %016llx\n", g.name, vantrics::RampFilter::name(kind),
                            static_cast<unsigned long long>(digest(slice)));
            }
            vantrics::IterativeOptions three;
            three.iterations = 3;
            // One projector pair serves both iterative methods, so their two digests rest on the
            // same forward and back projection.
            const vantrics::GeometryProjector pair(g.geometry, vantrics::ProjectorModel::Linear, 1);
            vantrics::GeometrySirt(pair, three).reconstruct(sinogram, slice);
            std::printf("geometry %s sirt %016llx\n", g.name, static_cast<unsigned long long>(digest(slice)));
            vantrics::GeometryCgls(pair, three).reconstruct(sinogram, slice);
            std::printf("geometry %s cgls %016llx\n", g.name, static_cast<unsigned long long>(digest(slice)));
        }
    }
    return failures == 0 ? 0 : 1;
}
