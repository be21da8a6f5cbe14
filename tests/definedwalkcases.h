#ifndef VANTRICS_TESTS_DEFINEDWALKCASES_H
#define VANTRICS_TESTS_DEFINEDWALKCASES_H

// The slices and angles on which the projectors are held against the walk of definedwalk.h,
// and the file of known sinograms. Shared by the test program of the public projectors and
// the one that runs each CPU path by name, so both see the same cases.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <functional>
#include <iomanip>
#include <limits>
#include <list>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "definedwalk.h"
#include "testsupport.h"

namespace vantrics::test::defined {

struct Case {
    std::string label;
    std::int32_t width;
    std::vector<float> slice; // width x width, row by row
    std::vector<float> angles;
};

// Float order as integers, negative floats included (-0 and +0 share a key).
inline std::int64_t orderedKey(float x)
{
    const std::uint32_t bits = bitsOf(x);
    const auto magnitude = static_cast<std::int64_t>(bits & 0x7fffffffu);
    return (bits & 0x80000000u) != 0 ? -magnitude : magnitude;
}

inline float fromOrderedKey(std::int64_t key)
{
    const std::uint32_t bits =
        key < 0 ? 0x80000000u | static_cast<std::uint32_t>(-key) : static_cast<std::uint32_t>(key);
    float x = 0.0f;
    std::memcpy(&x, &bits, sizeof x);
    return x;
}

// The first float after `low`, going towards `high`, at which `holds` differs from holds(low),
// by bisection; holds(low) and holds(high) must differ.
template <class Predicate>
float boundary(float low, float high, Predicate holds)
{
    const bool atLow = holds(low);
    std::int64_t lowKey = orderedKey(low);
    std::int64_t highKey = orderedKey(high);
    while (highKey - lowKey > 1) {
        const std::int64_t middle = lowKey + (highKey - lowKey) / 2;
        (holds(fromOrderedKey(middle)) == atLow ? lowKey : highKey) = middle;
    }
    return fromOrderedKey(highKey);
}

inline void addNeighbours(std::vector<float>& angles, float centre, int count)
{
    angles.push_back(centre);
    float below = centre;
    float above = centre;
    for (int i = 0; i < count; ++i) {
        below = std::nextafter(below, -std::numeric_limits<float>::infinity());
        above = std::nextafter(above, std::numeric_limits<float>::infinity());
        angles.push_back(below);
        angles.push_back(above);
    }
}

// The angles where the walk changes its rules, found with this walk's own set-up.
inline std::vector<float> edgeAngles()
{
    constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
    constexpr float kInf = std::numeric_limits<float>::infinity();
    std::vector<float> angles = {// Off the axes and diagonals, in every quarter, and beyond one turn.
                                 10.0f, 22.5f, 30.0f, 60.0f, 67.5f, 80.0f, 100.0f, 120.0f, 150.0f, 200.0f, 250.0f,
                                 300.0f, 330.0f, -30.0f, -100.0f, 400.0f, 10000.3f,
                                 // Angles that are no angle, or far from any turn.
                                 kNaN, kInf, -kInf, 1e30f, 3.4e38f};
    // On and beside the axes, where the slope is about 0 and every step is walked.
    for (const float axis : {0.0f, -0.0f, 90.0f, 180.0f, 270.0f, 360.0f, -90.0f, -180.0f, 720.0f}) {
        addNeighbours(angles, axis, 3);
    }
    // The float neighbours of the diagonals, and the angles beside them where the stepping
    // axis flips: |sin| against 0.7071067811865476 in double.
    for (const float diagonal : {45.0f, 135.0f, 225.0f, 315.0f, -45.0f}) {
        addNeighbours(angles, diagonal, 4);
        const auto columns = [](float degrees) { return setUp(degrees, 16).columnStepping; };
        addNeighbours(angles, boundary(diagonal - 0.01f, diagonal + 0.01f, columns), 3);
    }
    // Beside each axis: the float neighbours of the angles where |slope| crosses 1e-6, and
    // slopes spread on either side of it, up to ten times it and beyond.
    const auto steep = [](float degrees) { return std::fabs(static_cast<double>(setUp(degrees, 16).g)) > 1e-6; };
    for (const float axis : {0.0f, 90.0f, 180.0f, 270.0f, 360.0f}) {
        for (const float side : {-1.0f, 1.0f}) {
            addNeighbours(angles, boundary(axis, axis + side * 0.01f, steep), 2);
            for (const float slope : {3e-7f, 9e-7f, 1.5e-6f, 2e-6f, 5e-6f, 9.5e-6f, 1.05e-5f, 3e-5f}) {
                angles.push_back(axis + side * (slope / 0.017453292f));
            }
        }
    }
    return angles;
}

inline std::vector<float> randomSlice(std::int32_t width, std::mt19937& random)
{
    std::uniform_real_distribution<float> value(-1.0f, 1.0f);
    std::vector<float> slice(static_cast<std::size_t>(width) * static_cast<std::size_t>(width));
    for (float& pixel : slice) {
        pixel = value(random);
    }
    return slice;
}

// Every width from 1 to 40, then wider ones at random, each with random angles over more than
// a turn either way.
inline std::vector<Case> randomCases()
{
    std::mt19937 random(20261221);
    std::vector<std::int32_t> widths;
    for (std::int32_t width = 1; width <= 40; ++width) {
        widths.push_back(width);
    }
    std::uniform_int_distribution<std::int32_t> wide(41, 300);
    for (int i = 0; i < 12; ++i) {
        widths.push_back(wide(random));
    }
    std::uniform_real_distribution<float> angle(-400.0f, 400.0f);
    std::vector<Case> cases;
    for (const std::int32_t width : widths) {
        Case c{"random, width " + std::to_string(width), width, randomSlice(width, random), {}};
        for (int i = 0; i < 24; ++i) {
            c.angles.push_back(angle(random));
        }
        cases.push_back(std::move(c));
    }
    return cases;
}

// The edge angles on odd and even widths, small and up to a few hundred pixels.
inline std::vector<Case> edgeCases()
{
    std::mt19937 random(45);
    const std::vector<float> angles = edgeAngles();
    std::vector<Case> cases;
    for (const std::int32_t width : {1, 2, 3, 4, 5, 7, 8, 15, 16, 17, 32, 33, 64, 100, 128, 255, 256, 257}) {
        cases.push_back(
            Case{"edge angles, width " + std::to_string(width), width, randomSlice(width, random), angles});
    }
    return cases;
}

// The known sinograms: for each case its slice and angles, and what the nearest and the
// linear walk give, every float written as the eight hex digits of its bits.
struct KnownAnswer {
    Case input;
    std::vector<float> nearest;
    std::vector<float> linear;
};

inline void writeWords(std::ostream& out, const char* heading, const std::vector<float>& values,
                       std::size_t perLine)
{
    out << heading << ' ' << values.size() << '\n';
    for (std::size_t i = 0; i < values.size(); ++i) {
        out << std::hex << std::setw(8) << std::setfill('0') << bitsOf(values[i]) << std::dec
            << ((i + 1) % perLine == 0 || i + 1 == values.size() ? '\n' : ' ');
    }
}

inline std::vector<float> readWords(std::istream& in, const std::string& heading)
{
    std::string word;
    std::size_t count = 0;
    if (!(in >> word >> count) || word != heading) {
        throw std::runtime_error("known answers: expected \"" + heading + "\", found \"" + word + "\"");
    }
    std::vector<float> values(count);
    for (float& value : values) {
        std::uint32_t bits = 0;
        if (!(in >> std::hex >> bits >> std::dec)) {
            throw std::runtime_error("known answers: too few words under \"" + heading + "\"");
        }
        std::memcpy(&value, &bits, sizeof value);
    }
    return values;
}

// Lines starting with '#' are comments.
inline std::vector<KnownAnswer> readKnownAnswers(const std::string& path)
{
    std::ifstream file(path);
    if (!file) {
        throw std::runtime_error("cannot open " + path);
    }
    std::stringstream body;
    for (std::string line; std::getline(file, line);) {
        if (line.empty() || line[0] != '#') {
            body << line << '\n';
        }
    }
    std::vector<KnownAnswer> answers;
    std::string word;
    while (body >> word) {
        if (word != "case") {
            throw std::runtime_error("known answers: expected \"case\", found \"" + word + "\"");
        }
        KnownAnswer answer;
        body >> answer.input.label;
        std::string widthWord;
        body >> widthWord >> answer.input.width;
        answer.input.slice = readWords(body, "slice");
        answer.input.angles = readWords(body, "angles");
        answer.nearest = readWords(body, "nearest");
        answer.linear = readWords(body, "linear");
        answers.push_back(std::move(answer));
    }
    return answers;
}

// Runs one projection of `slice` at `angles` into `sinogram` the way the caller wants tested.
using Projection = std::function<void(Sampling, Image& slice, std::list<float>& angles, Image& sinogram)>;

inline const char* samplingName(Sampling sampling)
{
    return sampling == Sampling::nearest ? "nearest" : "linear";
}

inline std::string describeFloat(float x)
{
    std::ostringstream text;
    text << std::setprecision(9) << x << " (0x" << std::hex << std::setw(8) << std::setfill('0') << bitsOf(x)
         << ")";
    return text.str();
}

// Empty when `projection` gives `expected` bit for bit (any NaN matching any NaN); otherwise
// where the first difference lies.
inline std::string differenceFrom(const std::vector<float>& expected, const Projection& projection,
                                  Sampling sampling, const Case& c)
{
    Image slice({static_cast<std::uint64_t>(c.width), static_cast<std::uint64_t>(c.width)});
    std::copy(c.slice.begin(), c.slice.end(), slice.pixels());
    std::list<float> angles(c.angles.begin(), c.angles.end());
    Image sinogram;
    projection(sampling, slice, angles, sinogram);
    const auto w = static_cast<std::size_t>(c.width);
    if (sinogram.dims()[0] != w || sinogram.dims()[1] != c.angles.size()) {
        return std::string(samplingName(sampling)) + ", " + c.label + ": sinogram of the wrong size";
    }
    for (std::size_t i = 0; i < expected.size(); ++i) {
        if (!sameBits(expected[i], sinogram.pixels()[i])) {
            std::ostringstream text;
            text << samplingName(sampling) << ", " << c.label << ", angle " << describeFloat(c.angles[i / w])
                 << ", bin " << i % w << ": " << describeFloat(sinogram.pixels()[i]) << ", defined "
                 << describeFloat(expected[i]);
            return text.str();
        }
    }
    return {};
}

// Both samplings of every case against this walk.
inline void expectDefinedResults(const Projection& projection, const std::vector<Case>& cases)
{
    for (const Case& c : cases) {
        for (const Sampling sampling : {Sampling::nearest, Sampling::linear}) {
            const std::vector<float> expected = project(c.slice, c.width, c.angles, sampling);
            const std::string difference = differenceFrom(expected, projection, sampling, c);
            ASSERT_EQ(difference, "");
        }
    }
}

// The known sinograms, against `projection` and against this walk, which must still give them.
inline void expectKnownAnswers(const Projection& projection)
{
    const std::vector<KnownAnswer> answers = readKnownAnswers(VANTRICS_KNOWN_ANSWERS);
    ASSERT_FALSE(answers.empty());
    for (const KnownAnswer& answer : answers) {
        for (const Sampling sampling : {Sampling::nearest, Sampling::linear}) {
            const std::vector<float>& known = sampling == Sampling::nearest ? answer.nearest : answer.linear;
            ASSERT_EQ(known.size(), answer.input.angles.size() * static_cast<std::size_t>(answer.input.width));
            EXPECT_EQ(differenceFrom(known, projection, sampling, answer.input), "");
            const std::vector<float> defined =
                project(answer.input.slice, answer.input.width, answer.input.angles, sampling);
            for (std::size_t i = 0; i < known.size(); ++i) {
                ASSERT_TRUE(sameBits(defined[i], known[i]))
                    << "the defined walk no longer gives the known " << samplingName(sampling) << " sinogram of "
                    << answer.input.label << " at element " << i;
            }
        }
    }
}

} // namespace vantrics::test::defined

#endif
