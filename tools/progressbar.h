#ifndef VANTRICS_TOOLS_PROGRESSBAR_H
#define VANTRICS_TOOLS_PROGRESSBAR_H

#include <cstdint>
#include <cstdio>
#include <string>

namespace vantrics::tool {

// A one-line bar, redrawn in place: "projecting [########..........]  40/100 slices", counting
// what its unit names (slices, iterations).
// It draws only when enabled, which the tool makes it when standard error is a terminal,
// so logs and pipes get no control characters.
class ProgressBar {
public:
    ProgressBar(std::FILE* stream, bool enabled, std::string label, std::string unit = "slices");
    // Ends the line if anything was drawn.
    ~ProgressBar();

    ProgressBar(const ProgressBar&) = delete;
    ProgressBar& operator=(const ProgressBar&) = delete;

    void update(std::uint64_t done, std::uint64_t total);

    // The text of the bar, without the carriage return that update() puts before it.
    static std::string render(const std::string& label, std::uint64_t done, std::uint64_t total, int width,
                              const std::string& unit = "slices");

private:
    std::FILE* stream_;
    bool enabled_;
    bool drawn_ = false;
    std::string label_;
    std::string unit_;
};

} // namespace vantrics::tool

#endif
