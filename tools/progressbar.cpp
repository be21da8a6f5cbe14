/*
 * Draws a text progress bar that overwrites itself on one line; update() prints what render()
 * builds, and the destructor ends the line.
 */
#include "progressbar.h"

#include <utility>

namespace vantrics::tool {

namespace {

constexpr int kBarWidth = 40;

} // namespace

ProgressBar::ProgressBar(std::FILE* stream, bool enabled, std::string label, std::string unit)
    : stream_(stream),
      enabled_(enabled),
      label_(std::move(label)),
      unit_(std::move(unit))
{
}

ProgressBar::~ProgressBar()
{
    // drawn_ is set only by an enabled update(), so a disabled bar leaves no stray newline.
    if (drawn_) {
        std::fputc('\n', stream_);
        std::fflush(stream_);
    }
}

std::string ProgressBar::render(const std::string& label, std::uint64_t done, std::uint64_t total, int width,
                                const std::string& unit)
{
    const std::uint64_t full = static_cast<std::uint64_t>(width);
    // A total of 0 gives a full bar instead of a division by zero. Capping at full keeps the count
    // of dots from going below zero; 30 of 100 at width 40 fills 12.
    const std::uint64_t filled = total == 0 || done >= total ? full : done * full / total;
    std::string text = label + " [";
    text.append(static_cast<std::size_t>(filled), '#');
    text.append(static_cast<std::size_t>(width) - static_cast<std::size_t>(filled), '.');
    text += "] " + std::to_string(done) + "/" + std::to_string(total) + " " + unit;
    return text;
}

void ProgressBar::update(std::uint64_t done, std::uint64_t total)
{
    if (!enabled_) {
        return;
    }
    const std::string text = render(label_, done, total, kBarWidth, unit_);
    std::fprintf(stream_, "\r%s", text.c_str());
    // The text has no newline, so a buffered stream could hold it back without this flush.
    std::fflush(stream_);
    drawn_ = true;
}

} // namespace vantrics::tool
