/*
 * Ties each array layout to its option name, its attribute text and the order of its dimensions,
 * so that parsing, naming and shaping agree on the same three layouts.
 */
#include "streamlayout.h"

#include "usageerror.h"

namespace vantrics::tool {

Axes parseAxes(const std::string& name, const char* option)
{
    if (name == "slices") {
        return Axes::Slices;
    }
    if (name == "sinograms") {
        return Axes::Sinograms;
    }
    if (name == "projections") {
        return Axes::Projections;
    }
    throw UsageError(std::string(option) + " must be slices, sinograms or projections, not '" + name + "'");
}

const char* axesName(Axes axes) noexcept
{
    switch (axes) {
    case Axes::Slices:
        return "slices";
    case Axes::Sinograms:
        return "sinograms";
    case Axes::Projections:
        return "projections";
    }
    return "";
}

const char* axesAttribute(Axes axes) noexcept
{
    switch (axes) {
    case Axes::Slices:
        return "z:y:x";
    case Axes::Sinograms:
        return "z:theta:x";
    case Axes::Projections:
        return "theta:y:x";
    }
    return "";
}

// Compares the whole text, case included, with what axesAttribute gives, so both directions share
// one spelling; `axes` is left untouched when nothing matches.
bool axesOfAttribute(const std::string& text, Axes& axes) noexcept
{
    // A new layout must be added to this list too, or its attribute is never recognised.
    for (const Axes candidate : {Axes::Slices, Axes::Sinograms, Axes::Projections}) {
        if (text == axesAttribute(candidate)) {
            axes = candidate;
            return true;
        }
    }
    return false;
}

void arrayDims(const StreamShape& shape, Axes axes, std::uint64_t dims[3]) noexcept
{
    // Items are the middle index here: 50 sinograms of 180 rows x 100 columns give {180, 50, 100},
    // against {50, 180, 100} otherwise.
    if (axes == Axes::Projections) {
        dims[0] = shape.rows;
        dims[1] = shape.count;
    } else {
        dims[0] = shape.count;
        dims[1] = shape.rows;
    }
    dims[2] = shape.columns;
}

} // namespace vantrics::tool
