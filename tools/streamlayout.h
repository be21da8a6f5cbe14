#ifndef VANTRICS_TOOLS_STREAMLAYOUT_H
#define VANTRICS_TOOLS_STREAMLAYOUT_H

#include <cstdint>
#include <string>

namespace vantrics::tool {

// How the images the tool works on one at a time (its items: slices or sinograms) lie in
// a file's three-dimensional array, whose last index varies fastest.
//   Slices:      slice x row x column; item i is [i, :, :], a slice.
//   Sinograms:   slice x angle x column; item i is [i, :, :], the sinogram of slice i.
//   Projections: angle x detector row x detector column, the layout of HDF5 files of this
//                field (/exchange/data); item i is [:, i, :], the sinogram of detector row
//                i, gathered from every projection.
enum class Axes { Slices, Sinograms, Projections };

// The most angles a sinogram may have, whether given on the command line or declared by a
// file: a file of a few bytes can declare billions of rows, and each angle costs memory.
constexpr std::uint64_t kMaxAngles = std::uint64_t{1} << 20;

// Throws ToolError for a name other than slices, sinograms or projections.
Axes parseAxes(const std::string& name, const char* option);
const char* axesName(Axes axes) noexcept;

// The "axes" attribute of an HDF5 dataset in each layout ("z:y:x", "z:theta:x" or
// "theta:y:x", as Data Exchange names the projections' axes), and the layout an attribute
// names: false for any other text.
const char* axesAttribute(Axes axes) noexcept;
bool axesOfAttribute(const std::string& text, Axes& axes) noexcept;

// The items of a stream: `count` images of columns x rows pixels. `stacked` says whether
// the file has a third dimension, so that one slice read from a 2-D file is written as a
// 2-D file again.
struct StreamShape {
    std::uint64_t columns = 0;
    std::uint64_t rows = 0;
    std::uint64_t count = 0;
    bool stacked = false;

    std::uint64_t itemPixels() const noexcept { return columns * rows; }
};

// The dimensions of the file's array, slowest first, for items laid out as `axes`.
void arrayDims(const StreamShape& shape, Axes axes, std::uint64_t dims[3]) noexcept;

} // namespace vantrics::tool

#endif
