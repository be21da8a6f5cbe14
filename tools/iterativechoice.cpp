/*
 * Maps a --method name to its IterativeKind through one table, and turns the texts of the
 * method-specific options into fields of IterativeOptions. An empty text leaves its field as the
 * caller had it, apart from the subset count of the two os- names. Text that is given must suit
 * the kind, parse as a number and lie in range, else a UsageError is thrown.
 */
#include "iterativechoice.h"

#include <cmath>
#include <cstddef>
#include <exception>

#include "integeroption.h"
#include "reconstruction/sart.h"
#include "usageerror.h"

namespace vantrics::tool {

namespace {

struct Name {
    const char* name;
    IterativeKind kind;
};

// sart and os-sart share a kind, as do mlem and os-em, so apply() has to look at the name itself
// to choose the default subsets. fbp is absent: parse() returns false for it although names()
// lists it.
constexpr Name kNames[] = {
    {"sirt", IterativeKind::Sirt},        {"cgls", IterativeKind::Cgls},      {"sart", IterativeKind::Sart},
    {"os-sart", IterativeKind::Sart},     {"mlem", IterativeKind::Mlem},      {"os-em", IterativeKind::Mlem},
    {"fista-tv", IterativeKind::FistaTv}, {"pdhg-tv", IterativeKind::PdhgTv},
};

double number(const std::string& text, const std::string& option)
{
    std::size_t used = 0;
    double value = 0.0;
    try {
        // stod stops at the first character it cannot use, so "1.5x" gives used = 3 of 4 and is
        // refused below. It accepts "nan" and "inf", which isfinite() turns away.
        value = std::stod(text, &used);
    } catch (const std::exception&) {
        used = 0;
    }
    if (used == 0 || used != text.size() || !std::isfinite(value)) {
        throw UsageError(option + " must be a finite number, not '" + text + "'");
    }
    return value;
}

} // namespace

const char* IterativeChoice::names() noexcept
{
    return "fbp, sirt, cgls, sart, os-sart, mlem, os-em, fista-tv or pdhg-tv";
}

bool IterativeChoice::parse(const std::string& method, IterativeKind& kind)
{
    for (const Name& n : kNames) {
        if (method == n.name) {
            kind = n.kind;
            return true;
        }
    }
    return false;
}

void IterativeChoice::apply(const std::string& method, const std::string& subsets, const std::string& relaxation,
                            const std::string& tv, IterativeOptions& options)
{
    IterativeKind kind = IterativeKind::Sirt;
    parse(method, kind);
    const bool ordered = kind == IterativeKind::Sart || kind == IterativeKind::Mlem;
    if (!subsets.empty()) {
        if (!ordered) {
            throw UsageError("--subsets is for sart, os-sart, mlem and os-em, not " + method);
        }
        options.subsets = static_cast<int>(IntegerOption::parse(subsets, "--subsets", 1, 1000000));
    } else if (method == "os-sart" || method == "os-em") {
        options.subsets = 10;
    }
    if (!relaxation.empty()) {
        const double value = number(relaxation, "--relaxation");
        if (kind == IterativeKind::Sirt) {
            if (!(value > 0.0 && value < 2.0)) {
                throw UsageError("--relaxation must lie in (0, 2) for sirt, not " + relaxation);
            }
            options.relaxation = static_cast<float>(value);
        } else if (kind == IterativeKind::Sart) {
            // The scaled step has to stay below 2, so the bound on the typed value is 2 /
            // kStepScale, the figure the message prints.
            if (!(value > 0.0 && Sart::kStepScale * value < 2.0)) {
                throw UsageError("--relaxation must lie in (0, " + std::to_string(2.0 / Sart::kStepScale) +
                                 ") for " + method + ", not " + relaxation);
            }
            options.sartRelaxation = static_cast<float>(value);
        } else {
            throw UsageError("--relaxation is for sirt, sart and os-sart, not " + method);
        }
    }
    if (!tv.empty()) {
        if (kind != IterativeKind::FistaTv && kind != IterativeKind::PdhgTv) {
            throw UsageError("--tv is for fista-tv and pdhg-tv, not " + method);
        }
        const double value = number(tv, "--tv");
        if (value < 0.0) {
            throw UsageError("--tv must be 0 or more, not " + tv);
        }
        options.tvWeight = static_cast<float>(value);
    }
}

} // namespace vantrics::tool
