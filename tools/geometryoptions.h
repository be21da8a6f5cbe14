#ifndef VANTRICS_TOOLS_GEOMETRYOPTIONS_H
#define VANTRICS_TOOLS_GEOMETRYOPTIONS_H

// What vantrics-project and vantrics-reconstruct read alike from their general-geometry options
// (--detector-bins, --bin-width, --volume, --pixel-size, --volume-offset, --fan, --arc): the
// numbers, the pairs, the sizes and the one-line description of the geometry. Each tool keeps
// its own options, help and defaults (projectgeometry.h, reconstructgeometry.h). Every refusal
// is a UsageError naming the option and quoting what was typed.

#include <cstdint>
#include <string>
#include <utility>

#include "geometry/geometry.h"

namespace vantrics::tool::geometryoptions {

// The largest volume side and bin count the options take.
constexpr std::int64_t kMaxSize = std::int64_t{1} << 14;

// `text` as a finite number: "OPTION must be a finite number, not 'TEXT'" otherwise, or
// "OPTION <rule>, not 'TEXT'" with the rule given.
double finite(const std::string& text, const std::string& option,
              const std::string& rule = "must be a finite number");
// `text` as a finite number above 0: "OPTION must be a finite number above 0, not 'TEXT'".
double positive(const std::string& text, const std::string& option);
// "A<separator>B" split in two: "OPTION takes FORM, not 'TEXT'" without exactly one separator.
std::pair<std::string, std::string> pairOf(const std::string& text, char separator, const std::string& option,
                                           const std::string& form);
// --volume's COLSxROWS, each in [1, kMaxSize].
std::pair<std::uint64_t, std::uint64_t> volumeSize(const std::string& text);
// --detector-bins, when given (non-empty `text`), must be the sinograms' `bins`.
void checkBins(const std::string& text, std::uint64_t bins);
// --arc without --fan is refused.
void checkArc(bool arc, const std::string& fan);
// "fan beam (flat detector, SOD 500, ODD 250), 736 bins of 0.8, pixels of 0.5".
std::string describe(const Geometry& geometry);

} // namespace vantrics::tool::geometryoptions

#endif
