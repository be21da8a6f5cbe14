// Projects a fixed set of seeded slices and angles with both projectors on every CPU path
// this processor runs, back-projects the sinograms with both back projectors the same way, and
// prints one FNV-1a digest of the result's bits per case, direction and path.
// Builds by different compilers and at different optimisation levels must print the same
// lines (.ci/cross-check compares them), and within one run every path must give the digest
// of the reference path: the program fails otherwise.
//
// The slices come from a generator written out here, not from <random>'s distributions, so
// every standard library gives the same numbers. NaN results are hashed as one canonical NaN:
// which NaN a sum of NaNs carries is not part of the definition.

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <list>
#include <string>
#include <vector>

#include "base/core/timage.h"
#include "projection/detail/backprojection.h"
#include "projection/detail/projectslice.h"
#include "projection/detail/raywalk.h"
#include "projection/linearbackprojector.h"
#include "projection/linearforwardprojector.h"
#include "projection/nnbackprojector.h"
#include "projection/nnforwardprojector.h"
#include "scheduledback.h"

namespace {

using vantrics::detail::CpuPath;
using Image = vesk::base::TImage<float, 2>;

struct SplitMix {
    std::uint64_t state;
    std::uint64_t next()
    {
        std::uint64_t z = (state += 0x9e3779b97f4a7c15ull);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
        return z ^ (z >> 31);
    }
    // A float in [low, high) from 24 random bits, exactly representable at every step.
    float uniform(float low, float high)
    {
        const float unit = static_cast<float>(next() >> 40) * 0x1.0p-24f;
        return low + (high - low) * unit;
    }
};

std::uint64_t digest(const Image& image)
{
    std::uint64_t hash = 0xcbf29ce484222325ull;
    const std::size_t count = static_cast<std::size_t>(image.dims()[0] * image.dims()[1]);
    for (std::size_t i = 0; i < count; ++i) {
        float value = image.pixels()[i];
        if (std::isnan(value)) {
            value = std::numeric_limits<float>::quiet_NaN();
        }
        std::uint32_t bits = 0;
        std::memcpy(&bits, &value, sizeof bits);
        for (int byte = 0; byte < 4; ++byte) {
            hash ^= (bits >> (8 * byte)) & 0xffu;
            hash *= 0x100000001b3ull;
        }
    }
    return hash ^ (image.dims()[0] << 32) ^ image.dims()[1];
}

struct Case {
    std::string name;
    Image slice;
    std::list<float> angles;
};

std::vector<Case> cases()
{
    std::vector<Case> all;
    SplitMix random{0x5eed};
    const std::int32_t widths[] = {1, 2, 3, 4, 5, 8, 15, 16, 17, 31, 64, 101, 128, 200, 257};
    for (const std::int32_t width : widths) {
        for (int contents = 0; contents < 3; ++contents) {
            Case c{"", Image({static_cast<std::uint64_t>(width), static_cast<std::uint64_t>(width)}), {}};
            float* pixels = c.slice.pixels();
            const std::size_t count = static_cast<std::size_t>(width) * static_cast<std::size_t>(width);
            for (std::size_t i = 0; i < count; ++i) {
                pixels[i] = random.uniform(-1.0f, 1.0f);
            }
            if (contents == 1) { // values of every magnitude
                for (std::size_t i = 0; i < count; ++i) {
                    pixels[i] = pixels[i] * std::ldexp(1.0f, static_cast<int>(random.next() % 200) - 100);
                }
            } else if (contents == 2) { // a few NaN, infinite and huge pixels
                const float specials[] = {std::numeric_limits<float>::quiet_NaN(),
                                          std::numeric_limits<float>::infinity(),
                                          -std::numeric_limits<float>::infinity(), 3.0e38f, -0.0f};
                for (std::size_t i = 0; i < count / 50 + 1; ++i) {
                    pixels[random.next() % count] = specials[random.next() % 5];
                }
            }
            for (const float degrees :
                 {0.0f, 45.0f, 90.0f, 135.0f, 180.0f, 270.0f, -90.0f, std::nextafter(45.0f, 0.0f),
                  std::nextafter(45.0f, 90.0f), 5.7295e-5f, -5.7296e-5f, std::numeric_limits<float>::quiet_NaN(),
                  std::numeric_limits<float>::infinity(), 1e30f}) {
                c.angles.push_back(degrees);
            }
            for (int i = 0; i < 40; ++i) {
                c.angles.push_back(random.uniform(-360.0f, 720.0f));
            }
            c.name = "w" + std::to_string(width) + "_" + std::to_string(contents);
            all.push_back(std::move(c));
        }
    }
    return all;
}

template <class Sampler, class Projector>
bool report(const char* projectorName, Case& c)
{
    Image sinogram;
    vantrics::detail::projectSlice<Sampler>(c.slice, c.angles, sinogram, CpuPath::reference);
    const std::uint64_t reference = digest(sinogram);
    std::printf("%s %s reference %016llx\n", projectorName, c.name.c_str(),
                static_cast<unsigned long long>(reference));
    bool agree = true;
    for (const CpuPath path : vantrics::detail::kVectorPaths) {
        if (!vantrics::detail::cpuPathAvailable(path)) {
            continue;
        }
        vantrics::detail::projectSlice<Sampler>(c.slice, c.angles, sinogram, path);
        const std::uint64_t value = digest(sinogram);
        std::printf("%s %s %s %016llx\n", projectorName, c.name.c_str(), vantrics::detail::cpuPathName(path),
                    static_cast<unsigned long long>(value));
        agree = agree && value == reference;
    }
    Projector projector;
    projector.project(c.slice, c.angles, sinogram);
    const std::uint64_t value = digest(sinogram);
    std::printf("%s %s projector %016llx\n", projectorName, c.name.c_str(),
                static_cast<unsigned long long>(value));
    return agree && value == reference;
}

// The back projection of the reference sinogram of the case, at a scale that is not a power of
// two, and of one band of its rows.
template <class Sampler, class Projector>
bool reportBack(const char* projectorName, Case& c)
{
    Image sinogram;
    vantrics::detail::projectSlice<Sampler>(c.slice, c.angles, sinogram, CpuPath::reference);
    const float scale = 0.7f;
    Image slice;
    vantrics::detail::backprojectSlice<Sampler>(sinogram, scale, c.angles, slice, CpuPath::reference);
    const std::uint64_t reference = digest(slice);
    std::printf("%s %s reference %016llx\n", projectorName, c.name.c_str(),
                static_cast<unsigned long long>(reference));
    bool agree = true;
    for (const CpuPath path : vantrics::detail::kVectorPaths) {
        if (!vantrics::detail::cpuPathAvailable(path)) {
            continue;
        }
        vantrics::detail::backprojectSlice<Sampler>(sinogram, scale, c.angles, slice, path);
        const std::uint64_t value = digest(slice);
        std::printf("%s %s %s %016llx\n", projectorName, c.name.c_str(), vantrics::detail::cpuPathName(path),
                    static_cast<unsigned long long>(value));
        agree = agree && value == reference;
    }
    Projector projector;
    projector.backproject(sinogram, scale, c.angles, slice);
    const std::uint64_t value = digest(slice);
    // A band of rows written into a slice of other values must give the same rows.
    const std::uint64_t width = slice.dims()[0];
    Image band({width, width});
    std::memcpy(band.pixels(), slice.pixels(), static_cast<std::size_t>(width * width) * sizeof(float));
    projector.backprojectRows(sinogram, scale, c.angles, band, width / 3, width - width / 4);
    const bool bandAgrees = digest(band) == value;
    std::printf("%s %s projector %016llx%s\n", projectorName, c.name.c_str(),
                static_cast<unsigned long long>(value), bandAgrees ? "" : " (band differs)");
    return agree && value == reference && bandAgrees;
}

} // namespace

int main()
{
    bool agree = true;
    for (Case& c : cases()) {
        agree = report<vantrics::detail::NearestSampler, NNForwardProjector>("nearest", c) && agree;
        agree = report<vantrics::detail::LinearSampler, LinearForwardProjector>("linear", c) && agree;
        agree = reportBack<vantrics::detail::NearestSampler, vantrics::test::ScheduledNearestBack>("nearest_back",
                                                                                                   c) &&
                agree;
        agree =
            reportBack<vantrics::detail::LinearSampler, vantrics::test::ScheduledLinearBack>("linear_back", c) &&
            agree;
    }
    if (!agree) {
        std::fprintf(stderr, "some CPU path differs from the reference path\n");
        return 1;
    }
    return 0;
}
