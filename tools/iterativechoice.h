#ifndef VANTRICS_TOOLS_ITERATIVECHOICE_H
#define VANTRICS_TOOLS_ITERATIVECHOICE_H

#include <string>

#include "reconstruction/iterativeoptions.h"

namespace vantrics::tool {

// The iterative methods of vantrics-reconstruct's --method, and the options only some of them
// take: --subsets, --relaxation and --tv.
class IterativeChoice {
public:
    // The names --method accepts, for messages: "fbp, sirt, cgls, ...".
    static const char* names() noexcept;

    // Whether `method` names an iterative method; sets `kind` when it does.
    static bool parse(const std::string& method, IterativeKind& kind);

    // Sets options.subsets, the relaxation of the method and options.tvWeight from the options
    // given ("" where not given: each method's default; os-sart and os-em take 10 subsets).
    // Throws ToolError for a value the method cannot take, or an option it does not take.
    static void apply(const std::string& method, const std::string& subsets, const std::string& relaxation,
                      const std::string& tv, IterativeOptions& options);
};

} // namespace vantrics::tool

#endif
