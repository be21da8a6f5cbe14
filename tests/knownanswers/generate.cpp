// Writes the known sinograms of tests/knownanswers/sinograms.txt from the walk written out in
// tests/definedwalk.h, which shares no code with the library. Run once, when the cases below
// change, and commit its output:
//
//   cmake --build --preset default --target vantrics_known_answers
//   build/default/bin/vantrics_known_answers > tests/knownanswers/sinograms.txt
//
// The slices are small whole multiples of 1/64 drawn from std::mt19937's raw output, which
// every standard library gives alike; the file holds their bits anyway, so the tests never
// regenerate them.

#include <cstdint>
#include <iostream>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "definedwalk.h"
#include "definedwalkcases.h"

namespace {

using namespace vantrics::test::defined;

std::vector<float> sliceOf(std::int32_t width, std::uint32_t seed)
{
    std::mt19937 random(seed);
    std::vector<float> slice(static_cast<std::size_t>(width) * static_cast<std::size_t>(width));
    for (float& pixel : slice) {
        pixel = static_cast<float>(static_cast<std::int32_t>(random() % 2001u) - 1000) / 64.0f;
    }
    return slice;
}

// Angles where the rules of the walk turn: the axes and their float neighbours, the diagonal
// and the neighbours where the stepping axis flips, slopes on either side of 1e-6 and up to
// ten times it beside 180 degrees (where the first bin's range starts at W), and a NaN; then
// angles in thousandths of a degree drawn over two turns, whose rays cross the slice's edges
// and corners at every slope.
std::vector<float> anglesFor()
{
    std::mt19937 random(360);
    std::vector<float> drawn;
    for (int i = 0; i < 16; ++i) {
        drawn.push_back(static_cast<float>(static_cast<std::int32_t>(random() % 720000u) - 360000) / 1000.0f);
    }
    const auto columns = [](float degrees) { return setUp(degrees, 16).columnStepping; };
    const float flip = boundary(44.99f, 45.01f, columns);
    const auto steep = [](float degrees) { return std::fabs(static_cast<double>(setUp(degrees, 16).g)) > 1e-6; };
    const float flatEnds = boundary(180.0f, 180.01f, steep);
    std::vector<float> angles = {0.0f,
                                 std::nextafter(0.0f, 1.0f),
                                 30.0f,
                                 std::nextafter(45.0f, 0.0f),
                                 45.0f,
                                 std::nextafter(45.0f, 90.0f),
                                 std::nextafter(flip, 0.0f),
                                 flip,
                                 90.0f,
                                 std::nextafter(90.0f, 0.0f),
                                 135.5f,
                                 180.0f,
                                 std::nextafter(flatEnds, 0.0f),
                                 flatEnds,
                                 180.0f + 5e-6f / 0.017453292f,
                                 180.0f - 5e-6f / 0.017453292f,
                                 270.0f,
                                 -60.0f,
                                 std::numeric_limits<float>::quiet_NaN()};
    angles.insert(angles.end(), drawn.begin(), drawn.end());
    return angles;
}

} // namespace

int main()
{
    std::cout << "# Known sinograms of the two working projectors, written by vantrics_known_answers\n"
                 "# (tests/knownanswers/generate.cpp) from the walk of tests/definedwalk.h. Each case gives\n"
                 "# its width, its slice row by row, its angles in degrees, and the nearest and linear\n"
                 "# sinograms row by row (one row per angle); every float is the eight hex digits of its bits.\n";
    const struct {
        const char* label;
        std::int32_t width;
        std::uint32_t seed;
    } cases[] = {{"odd7", 7, 7}, {"even8", 8, 8}, {"wide33", 33, 33}};
    for (const auto& c : cases) {
        const Case input{c.label, c.width, sliceOf(c.width, c.seed), anglesFor()};
        std::cout << "case " << input.label << "\nwidth " << input.width << '\n';
        const auto perLine = static_cast<std::size_t>(input.width < 8 ? input.width : 8);
        writeWords(std::cout, "slice", input.slice, perLine);
        writeWords(std::cout, "angles", input.angles, 8);
        writeWords(std::cout, "nearest", project(input.slice, input.width, input.angles, Sampling::nearest),
                   perLine);
        writeWords(std::cout, "linear", project(input.slice, input.width, input.angles, Sampling::linear),
                   perLine);
    }
    return 0;
}
