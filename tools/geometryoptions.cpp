/*
 * Turns the text of the geometry options into checked numbers, pairs and sizes, and a finished
 * geometry back into one line of text. `finite` and `positive` share the parser `read`, while
 * `volumeSize` splits with `pairOf` before it parses each half. The functions keep no state, and a
 * refused text leaves as a UsageError.
 */
#include "geometryoptions.h"

#include <cmath>
#include <cstdio>
#include <exception>

#include "integeroption.h"
#include "usageerror.h"

namespace vantrics::tool::geometryoptions {

namespace {

// `text` as a whole number, or false.
bool read(const std::string& text, double& value)
{
    std::size_t used = 0;
    try {
        value = std::stod(text, &used);
    } catch (const std::exception&) {
        used = 0;
    }
    // The whole text must be used up: "12mm" stops after 2 of 4 characters and is refused. "inf"
    // and "nan" do parse, so the finite test turns them away, and "1e999" makes stod throw.
    return used != 0 && used == text.size() && std::isfinite(value);
}

} // namespace

double finite(const std::string& text, const std::string& option, const std::string& rule)
{
    double value = 0.0;
    if (!read(text, value)) {
        throw UsageError(option + " " + rule + ", not '" + text + "'");
    }
    return value;
}

double positive(const std::string& text, const std::string& option)
{
    double value = 0.0;
    if (!read(text, value) || !(value > 0.0)) {
        throw UsageError(option + " must be a finite number above 0, not '" + text + "'");
    }
    return value;
}

std::pair<std::string, std::string> pairOf(const std::string& text, char separator, const std::string& option,
                                           const std::string& form)
{
    const std::size_t at = text.find(separator);
    // A second separator is refused, so "1x2x3" fails. "512x" passes with an empty second half,
    // which is left to the parser of that half.
    if (at == std::string::npos || text.find(separator, at + 1) != std::string::npos) {
        throw UsageError(option + " takes " + form + ", not '" + text + "'");
    }
    return {text.substr(0, at), text.substr(at + 1)};
}

std::pair<std::uint64_t, std::uint64_t> volumeSize(const std::string& text)
{
    // Columns come first: "512x256" is 512 columns by 256 rows.
    const auto sizes = pairOf(text, 'x', "--volume", "COLSxROWS");
    return {static_cast<std::uint64_t>(IntegerOption::parse(sizes.first, "--volume's columns", 1, kMaxSize)),
            static_cast<std::uint64_t>(IntegerOption::parse(sizes.second, "--volume's rows", 1, kMaxSize))};
}

void checkBins(const std::string& text, std::uint64_t bins)
{
    // Empty text means the option was not given, so there is nothing to compare.
    if (text.empty()) {
        return;
    }
    const auto wanted = static_cast<std::uint64_t>(IntegerOption::parse(text, "--detector-bins", 1, kMaxSize));
    if (wanted != bins) {
        throw UsageError("--detector-bins " + text + ": the sinograms have " + std::to_string(bins) + " bins");
    }
}

void checkArc(bool arc, const std::string& fan)
{
    if (arc && fan.empty()) {
        throw UsageError("--arc describes a fan beam's detector: give --fan SOD,ODD too");
    }
}

std::string describe(const Geometry& geometry)
{
    char text[256];
    const DetectorGeometry& d = geometry.detector();
    if (geometry.beam() == Beam::Parallel) {
        // %g keeps six significant digits, so a width of 0.12345678 is shown as 0.123457.
        std::snprintf(text, sizeof text, "parallel beam, %llu bins of %g", static_cast<unsigned long long>(d.bins),
                      d.binWidth);
    } else {
        std::snprintf(text, sizeof text, "fan beam (%s detector, SOD %g, ODD %g), %llu bins of %g",
                      geometry.fanDetector() == FanDetector::Arc ? "arc" : "flat", geometry.sourceToAxis(),
                      geometry.axisToDetector(), static_cast<unsigned long long>(d.bins), d.binWidth);
    }
    char pixels[64];
    std::snprintf(pixels, sizeof pixels, ", pixels of %g", geometry.volume().pixelSize);
    return std::string(text) + pixels;
}

} // namespace vantrics::tool::geometryoptions
