#ifndef VANTRICS_TOOLS_ANGLERECORD_H
#define VANTRICS_TOOLS_ANGLERECORD_H

#include <cstdint>
#include <list>
#include <string>

namespace vantrics::tool {

/// The angles a file records for the rows of its sinograms, as HDF5 scans keep them beside
/// their data (theta). Its length is known from the file's header; the values are read only
/// when asked for, so a record that declares more values than the data has rows is refused
/// before any memory is spent on it.
class AngleRecord {
public:
    virtual ~AngleRecord();

    /// The number of values the record declares.
    virtual std::uint64_t count() const = 0;
    /// Where the record is, for messages: "'scan.h5' dataset '/exchange/theta'".
    virtual const std::string& where() const = 0;
    /// The values in degrees, each finite and within single precision. Throws ToolError for
    /// anything else, for units the tools do not know, and for more than kMaxAngles values.
    /// `warning` gets one line for the user (without a trailing newline), or is left empty.
    virtual std::list<float> readDegrees(std::string& warning) = 0;
};

} // namespace vantrics::tool

#endif
