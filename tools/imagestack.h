#ifndef VANTRICS_TOOLS_IMAGESTACK_H
#define VANTRICS_TOOLS_IMAGESTACK_H

#include <cstdint>
#include <vector>

namespace vantrics::tool {

// Slices of equal size, one after the other, each row-major with columns varying fastest:
// pixel (slice s, row r, column k) is element (s * rows + r) * columns + k. `stacked` says
// whether the file it came from (or goes to) has a third dimension, so that a one-slice
// stack is written back as a stack and a single slice as a single slice.
class ImageStack {
public:
    // The largest slice the tool reads or builds: 2^28 pixels, 1 GiB of floats.
    static constexpr std::uint64_t kMaxSlicePixels = std::uint64_t{1} << 28;

    ImageStack() = default;
    // `count` slices of columns x rows pixels, all 0. Throws ToolError when one slice would
    // exceed kMaxSlicePixels.
    ImageStack(std::uint64_t columns, std::uint64_t rows, std::uint64_t count, bool stacked);

    std::uint64_t columns() const noexcept { return columns_; }
    std::uint64_t rows() const noexcept { return rows_; }
    std::uint64_t count() const noexcept { return count_; }
    bool stacked() const noexcept { return stacked_; }
    void setStacked(bool stacked) noexcept { stacked_ = stacked; }
    std::uint64_t slicePixels() const noexcept { return columns_ * rows_; }

    float* slice(std::uint64_t index) noexcept { return pixels_.data() + index * slicePixels(); }
    const float* slice(std::uint64_t index) const noexcept { return pixels_.data() + index * slicePixels(); }
    const std::vector<float>& pixels() const noexcept { return pixels_; }

    // Appends one slice of 0 pixels and returns it.
    float* appendSlice();

private:
    std::uint64_t columns_ = 0;
    std::uint64_t rows_ = 0;
    std::uint64_t count_ = 0;
    bool stacked_ = false;
    std::vector<float> pixels_;
};

} // namespace vantrics::tool

#endif
