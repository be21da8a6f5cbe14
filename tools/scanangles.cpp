/*
 * Settles the angle of each sinogram row and the text that describes them, all within the
 * constructor. The row count is checked against the limit and then against --angles before any
 * list is built. Without a record the angles are spread evenly from the options and the work ends
 * there; with one, the recorded degrees are kept and the options, if given, are only compared with
 * them.
 */
#include "scanangles.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "anglerecord.h"
#include "stackprojector.h"
#include "streamlayout.h"
#include "toolerror.h"
#include "usageerror.h"

namespace vantrics::tool {

namespace {

// %g drops trailing zeros, so -90 prints as "-90" where std::to_string would give "-90.000000"; it
// keeps six significant digits, which fits well within 32 characters.
std::string number(double value)
{
    char text[32];
    std::snprintf(text, sizeof text, "%g", value);
    return text;
}

std::string evenRange(double start, double stop)
{
    return "over [" + number(start) + ", " + number(stop) + ") degrees";
}

// The options that were given, for a message: "--start -90 and --stop 90".
std::string givenOptions(const ScanAngles::Options& options)
{
    std::string text;
    const auto add = [&text](const std::string& part) { text += (text.empty() ? "" : " and ") + part; };
    if (options.anglesGiven) {
        add("--angles " + std::to_string(options.angles));
    }
    if (options.startGiven) {
        add("--start " + number(options.start));
    }
    if (options.stopGiven) {
        add("--stop " + number(options.stop));
    }
    return text;
}

} // namespace

ScanAngles::ScanAngles(const std::string& input, std::uint64_t rows, AngleRecord* record, const Options& options)
{
    if (rows > kMaxAngles) {
        throw ToolError("'" + input + "' holds sinograms of " + std::to_string(rows) +
                        " rows, one per angle; the tools handle at most " + std::to_string(kMaxAngles) +
                        " angles");
    }
    if (options.anglesGiven && options.angles != rows) {
        throw UsageError("'" + input + "' holds sinograms of " + std::to_string(rows) +
                         " rows: " + std::to_string(rows) + " angles, not the " + std::to_string(options.angles) +
                         " of --angles");
    }
    if (record == nullptr) {
        degrees_ = StackProjector::evenAngles(rows, options.start, options.stop);
        range_ = evenRange(options.start, options.stop);
        return;
    }

    if (record->count() != rows) {
        throw ToolError(record->where() + " holds " + std::to_string(record->count()) +
                        " angles, but the sinograms have " + std::to_string(rows) + " rows, one per angle");
    }
    degrees_ = record->readDegrees(warning_);
    const auto [low, high] = std::minmax_element(degrees_.begin(), degrees_.end());
    range_ = "of " + record->where() + ", from " + number(*low) + " to " + number(*high) + " degrees";
    if (!options.anglesGiven && !options.startGiven && !options.stopGiven) {
        return;
    }
    // An option left out takes its default here too: --start -90 alone, with 4 rows, asks for -90,
    // -22.5, 45 and 112.5, and --angles alone compares the record with [0, 180).
    const std::list<float> even = StackProjector::evenAngles(rows, options.start, options.stop);
    // This form of std::equal needs the second list to be at least as long as the first, hence the
    // count check above. A NaN angle fails the comparison and so counts as disagreement.
    const bool agree = std::equal(degrees_.begin(), degrees_.end(), even.begin(), [](float a, float b) {
        return std::fabs(static_cast<double>(a) - static_cast<double>(b)) <= kTolerance;
    });
    if (!agree) {
        throw UsageError(givenOptions(options) + " ask for angles " + evenRange(options.start, options.stop) +
                         ", but the file records " + std::to_string(rows) + " angles " + range_ +
                         "; leave the options out to use the file's");
    }
}

} // namespace vantrics::tool
