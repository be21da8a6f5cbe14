// The C++ side of the Python package's equality tests: runs the library directly, without
// the binding, on raw float32 files.
//
//   vantrics_python_reference project nearest|linear W S angles.f32 slices.f32 out.f32
//
// slices.f32 holds S slices of W x W pixels, row-major; angles.f32 the angles in degrees.
// out.f32 receives S sinograms of one row of W bins per angle, each projected on its own
// by the two-dimensional project.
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
#include "projection/linearforwardprojector.h"
#include "projection/nnforwardprojector.h"

namespace {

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

template <class Projector>
std::vector<float> projectAll(const std::vector<float>& pixels, std::list<float>& angles,
                              std::uint64_t width, std::uint64_t count)
{
    std::vector<float> result;
    Projector projector;
    for (std::uint64_t s = 0; s < count; ++s) {
        vesk::base::TImage<float, 2> slice({width, width});
        std::copy(pixels.begin() + static_cast<std::ptrdiff_t>(s * width * width),
                  pixels.begin() + static_cast<std::ptrdiff_t>((s + 1) * width * width), slice.pixels());
        vesk::base::TImage<float, 2> sinogram;
        projector.project(slice, angles, sinogram);
        result.insert(result.end(), sinogram.pixels(), sinogram.pixels() + sinogram.elementCount());
    }
    return result;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 8 || std::string(argv[1]) != "project") {
        std::cerr << "usage: " << argv[0] << " project nearest|linear W S angles.f32 slices.f32 out.f32\n";
        return 2;
    }
    try {
        const std::string method = argv[2];
        const std::uint64_t width = std::strtoull(argv[3], nullptr, 10);
        const std::uint64_t count = std::strtoull(argv[4], nullptr, 10);
        const std::vector<float> angleValues = readFloats(argv[5]);
        std::list<float> angles(angleValues.begin(), angleValues.end());
        const std::vector<float> pixels = readFloats(argv[6]);
        if (pixels.size() != width * width * count) {
            throw std::runtime_error("slices.f32 does not hold S x W x W pixels");
        }
        const std::vector<float> result = method == "nearest"
                                              ? projectAll<NNForwardProjector>(pixels, angles, width, count)
                                              : projectAll<LinearForwardProjector>(pixels, angles, width, count);
        std::ofstream out(argv[7], std::ios::binary);
        out.write(reinterpret_cast<const char*>(result.data()),
                  static_cast<std::streamsize>(result.size() * sizeof(float)));
        return out ? 0 : 1;
    } catch (const std::exception& error) {
        std::cerr << error.what() << "\n";
        return 1;
    }
}
