#ifndef VANTRICS_TOOLS_SCANANGLES_H
#define VANTRICS_TOOLS_SCANANGLES_H

#include <cstdint>
#include <list>
#include <string>

namespace vantrics::tool {

class AngleRecord;

// The angles of the rows of a file's sinograms, as both tools choose them: the file's own
// record (theta) when it has one, else --angles evenly over [--start, --stop).
//   - Rows beyond kMaxAngles are refused, whatever the file declares.
//   - A record whose length is not the rows is refused before its values are read.
//   - Given a record, the options may still be given, but must agree with it: the record
//     must hold the angles the options would make (within kTolerance degrees each), else
//     the command is refused. The options never override a record.
//   - Without a record, --angles (when given) must be the rows.
class ScanAngles {
public:
    // What the command line gives; a value not given is the default (0 and 180 degrees).
    struct Options {
        bool anglesGiven = false;
        std::uint64_t angles = 0;
        bool startGiven = false;
        double start = 0.0;
        bool stopGiven = false;
        double stop = 180.0;
    };

    // How far, in degrees, a recorded angle may lie from the one the options make.
    static constexpr double kTolerance = 1e-3;

    // `input` names the file in messages; `record` may be nullptr. Throws UsageError for
    // options that disagree with the file, ToolError for a file whose angles cannot be used.
    ScanAngles(const std::string& input, std::uint64_t rows, AngleRecord* record, const Options& options);

    const std::list<float>& degrees() const noexcept { return degrees_; }
    // The range used, for the summary line: "over [0, 180) degrees", or "of theta, from -90 to
    // 89 degrees" for recorded ones.
    const std::string& range() const noexcept { return range_; }
    // A line the user should see (radians taken for degrees?), or empty.
    const std::string& warning() const noexcept { return warning_; }

private:
    std::list<float> degrees_;
    std::string range_;
    std::string warning_;
};

} // namespace vantrics::tool

#endif
