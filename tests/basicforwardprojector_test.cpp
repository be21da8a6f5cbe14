#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <list>
#include <ostream>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

#include <gtest/gtest.h>

#include "base/core/timage.h"
#include "base/veskexception.h"
#include "logging/logger.h"
#include "projection/basicforwardprojector.h"
#include "projection/vantricexception.h"
#include "testsupport.h"

namespace {

using Image = vesk::base::TImage<float, 2>;
using Volume = vesk::base::TImage<float, 3>;
using vesk::logging::Logger;

// The class is a base for callers only: it cannot be created on its own, and, like every
// forward projector, it is never destroyed through a base pointer.
static_assert(std::is_abstract_v<BasicForwardProjector>);
static_assert(!std::has_virtual_destructor_v<BasicForwardProjector>);
static_assert(!std::is_destructible_v<BasicForwardProjector>);
static_assert(std::is_base_of_v<ForwardProjectorBase, BasicForwardProjector>);

// What a caller has to add to use the diagnostic projector: the volume project().
class DiagnosticProjector : public BasicForwardProjector {
public:
    using BasicForwardProjector::project;

    int project(Volume&, std::list<float>&, Volume&) override { return -1; }

    const std::string& loggerName() { return logger().name(); }
};

struct LoggedMessage {
    std::string loggerName;
    int level;
    std::string message;
    std::string detail;
};

// Routes every logger of the process into `messages` for the life of the object. A sink
// can be told to throw on its n-th message, as a failing logger would.
class CapturedLog {
public:
    CapturedLog()
        : previous_(Logger::setSink([this](const std::string& name, Logger::LogLevel level,
                                           const std::string& message, const std::string& detail) {
              messages.push_back({name, static_cast<int>(level), message, detail});
              if (messages.size() == throwOnMessage) {
                  throw std::runtime_error("sink failed");
              }
          }))
    {
    }
    ~CapturedLog() { Logger::setSink(previous_); }
    CapturedLog(const CapturedLog&) = delete;
    CapturedLog& operator=(const CapturedLog&) = delete;

    std::vector<std::string> texts() const
    {
        std::vector<std::string> result;
        for (const LoggedMessage& m : messages) {
            result.push_back(m.message);
        }
        return result;
    }

    std::vector<LoggedMessage> messages;
    std::size_t throwOnMessage = 0; // 0: never
private:
    Logger::Sink previous_;
};

Image filledImage(std::uint64_t columns, std::uint64_t rows, float value)
{
    Image image({columns, rows});
    image.fill(value);
    return image;
}

// True when every pixel of the buffer is +0.0f, bit for bit.
bool allPositiveZero(const Image& image)
{
    const float* pixels = image.pixels();
    for (std::uint64_t i = 0; i < image.elementCount(); ++i) {
        const float zero = 0.0f;
        if (std::memcmp(&pixels[i], &zero, sizeof zero) != 0) {
            return false;
        }
    }
    return true;
}

// ---------------------------------------------------------------------------------------
// The message of one angle.

struct PrintedForm {
    const char* label;
    float angle;
    const char* message;
};

void PrintTo(const PrintedForm& form, std::ostream* out)
{
    *out << form.label;
}

class BasicForwardProjectorMessage : public ::testing::TestWithParam<PrintedForm> {};

TEST_P(BasicForwardProjectorMessage, LogsAngleAndCosineAtLevelTwo)
{
    CapturedLog log;
    DiagnosticProjector projector;
    Image slice = filledImage(4, 4, 1.0f);
    Image sinogram;
    std::list<float> angles{GetParam().angle};

    EXPECT_EQ(projector.project(slice, angles, sinogram), 1);

    ASSERT_EQ(log.messages.size(), 1u);
    const LoggedMessage& logged = log.messages.front();
    EXPECT_EQ(logged.message, GetParam().message);
    EXPECT_EQ(logged.level, 2);
    EXPECT_EQ(logged.detail, "");
    EXPECT_EQ(logged.loggerName, "BasicForwardProjector");
}

INSTANTIATE_TEST_SUITE_P(PrintedForms, BasicForwardProjectorMessage,
                         ::testing::Values(PrintedForm{"Zero", 0.0f, "angle=0 cos(phi)=1"},
                                           // The float cosine lies just below 0.5.
                                           PrintedForm{"Sixty", 60.0f, "angle=60 cos(phi)=0.5"},
                                           PrintedForm{"HalfTurn", 180.0f, "angle=180 cos(phi)=-1"},
                                           // Not reduced to one turn.
                                           PrintedForm{"TwoTurns", 720.0f, "angle=720 cos(phi)=1"},
                                           PrintedForm{"MinusSixty", -60.0f, "angle=-60 cos(phi)=0.5"},
                                           // (pi * 90) / 180 in float lies 4.37e-8 above pi/2, so the cosine is a
                                           // tiny negative number, printed in exponent form.
                                           PrintedForm{"RightAngle", 90.0f, "angle=90 cos(phi)=-4.37114e-08"}),
                         [](const ::testing::TestParamInfo<PrintedForm>& info) {
                             return std::string(info.param.label);
                         });

TEST(BasicForwardProjectorMessages, AngleWithMoreThanSixDigitsPrintsRounded)
{
    CapturedLog log;
    DiagnosticProjector projector;
    Image slice = filledImage(2, 2, 0.0f);
    Image sinogram;
    std::list<float> angles{123.456789f};

    projector.project(slice, angles, sinogram);

    ASSERT_EQ(log.messages.size(), 1u);
    const std::string prefix = "angle=123.457 cos(phi)=";
    const std::string& message = log.messages.front().message;
    ASSERT_EQ(message.compare(0, prefix.size(), prefix), 0) << message;
    // cos(123.456787109375 degrees) = -0.551307906; six significant digits survive.
    const std::string cosine = message.substr(prefix.size());
    EXPECT_EQ(cosine.size(), std::string("-0.551308").size()) << cosine;
    EXPECT_NEAR(std::strtod(cosine.c_str(), nullptr), -0.5513079, 2e-6) << cosine;
}

TEST(BasicForwardProjectorMessages, OneMessagePerAngleInListOrderRepeatsIncluded)
{
    CapturedLog log;
    DiagnosticProjector projector;
    Image slice = filledImage(3, 3, 2.0f);
    Image sinogram;
    std::list<float> angles{180.0f, 60.0f, 60.0f, 0.0f, 60.0f};
    const std::list<float> before = angles;

    EXPECT_EQ(projector.project(slice, angles, sinogram), 5);

    EXPECT_EQ(log.texts(),
              (std::vector<std::string>{"angle=180 cos(phi)=-1", "angle=60 cos(phi)=0.5", "angle=60 cos(phi)=0.5",
                                        "angle=0 cos(phi)=1", "angle=60 cos(phi)=0.5"}));
    EXPECT_EQ(angles, before);
}

TEST(BasicForwardProjectorMessages, EmptyListLogsNothing)
{
    CapturedLog log;
    DiagnosticProjector projector;
    Image slice = filledImage(6, 6, 1.0f);
    Image sinogram = filledImage(2, 2, 5.0f);
    std::list<float> angles;

    EXPECT_EQ(projector.project(slice, angles, sinogram), 0);

    EXPECT_TRUE(log.messages.empty());
    EXPECT_EQ(sinogram.dims()[0], 6u);
    EXPECT_EQ(sinogram.dims()[1], 0u);
    EXPECT_EQ(sinogram.elementCount(), 0u);
}

// ---------------------------------------------------------------------------------------
// The sinogram it writes.

struct SinogramCase {
    const char* label;
    std::uint64_t sliceColumns;
    std::uint64_t sliceRows;
    std::vector<float> angles;
    std::uint64_t previousColumns; // size and contents of the sinogram before the call
    std::uint64_t previousRows;
    float previousValue;
};

void PrintTo(const SinogramCase& c, std::ostream* out)
{
    *out << c.label;
}

class BasicForwardProjectorSinogram : public ::testing::TestWithParam<SinogramCase> {};

TEST_P(BasicForwardProjectorSinogram, ZerosOfSliceWidthByAngleCount)
{
    const SinogramCase& c = GetParam();
    CapturedLog log;
    DiagnosticProjector projector;
    Image slice = filledImage(c.sliceColumns, c.sliceRows, 3.0f);
    Image sinogram = filledImage(c.previousColumns, c.previousRows, c.previousValue);
    std::list<float> angles(c.angles.begin(), c.angles.end());

    const int result = projector.project(slice, angles, sinogram);

    EXPECT_EQ(result, static_cast<int>(c.angles.size()));
    EXPECT_EQ(sinogram.dims()[0], c.sliceColumns);
    EXPECT_EQ(sinogram.dims()[1], c.angles.size());
    EXPECT_EQ(sinogram.elementCount(), c.sliceColumns * c.angles.size());
    EXPECT_TRUE(allPositiveZero(sinogram));
    // Every angle is logged, also when the rows have no pixels.
    EXPECT_EQ(log.messages.size(), c.angles.size());
}

const float kNaN = std::numeric_limits<float>::quiet_NaN();

INSTANTIATE_TEST_SUITE_P(SinogramSizes, BasicForwardProjectorSinogram,
                         ::testing::Values(
                             // Same pixel count: resize keeps the buffer, so only the row clearing removes the
                             // old values.
                             SinogramCase{"SameSizeOverNaN", 5, 5, {0.0f, 45.0f, 90.0f}, 5, 3, kNaN},
                             SinogramCase{"SamePixelCountOverNegativeZero", 4, 4, {10.0f, 20.0f}, 2, 4, -0.0f},
                             SinogramCase{"NewSizeOverOnes", 7, 7, {0.0f, 1.0f, 2.0f, 3.0f}, 3, 2, 1.0f},
                             // Only the slice width is read: its row count plays no part.
                             SinogramCase{"WidthOnlyIsRead", 6, 1, {30.0f, 60.0f}, 1, 1, 9.0f},
                             SinogramCase{"SliceWithoutColumns", 0, 0, {0.0f, 90.0f, 180.0f}, 2, 2, 4.0f}),
                         [](const ::testing::TestParamInfo<SinogramCase>& info) {
                             return std::string(info.param.label);
                         });

TEST(BasicForwardProjectorSinogramBuffer, ReusesBufferOfSamePixelCount)
{
    CapturedLog log;
    DiagnosticProjector projector;
    Image slice = filledImage(4, 4, 1.0f);
    Image sinogram = filledImage(4, 3, 8.0f);
    const float* before = sinogram.pixels();
    std::list<float> angles{0.0f, 60.0f, 120.0f};

    projector.project(slice, angles, sinogram);

    EXPECT_EQ(sinogram.pixels(), before);
    EXPECT_TRUE(allPositiveZero(sinogram));
}

TEST(BasicForwardProjectorSinogramBuffer, SlicePixelsPlayNoPart)
{
    CapturedLog log;
    DiagnosticProjector projector;
    Image ones = filledImage(5, 5, 1.0f);
    Image nans = filledImage(5, 5, kNaN);
    Image first;
    Image second;
    std::list<float> angles{15.0f, 75.0f};

    EXPECT_EQ(projector.project(ones, angles, first), 2);
    EXPECT_EQ(projector.project(nans, angles, second), 2);

    ASSERT_EQ(first.elementCount(), second.elementCount());
    EXPECT_EQ(std::memcmp(first.pixels(), second.pixels(), first.elementCount() * sizeof(float)), 0);
    ASSERT_EQ(log.messages.size(), 4u);
    EXPECT_EQ(log.messages[0].message, log.messages[2].message);
    EXPECT_EQ(log.messages[1].message, log.messages[3].message);
    // The slice itself is left alone.
    EXPECT_EQ(ones.pixels()[12], 1.0f);
}

// A row is cleared before its angle is logged: when the logger fails on the second angle,
// the first two rows are zero and the third still holds what was there.
TEST(BasicForwardProjectorSinogramBuffer, FailingLoggerLeavesRowsUpToCurrentAngleCleared)
{
    CapturedLog log;
    log.throwOnMessage = 2;
    DiagnosticProjector projector;
    Image slice = filledImage(3, 3, 1.0f);
    Image sinogram = filledImage(3, 3, 6.0f);
    std::list<float> angles{0.0f, 60.0f, 180.0f};

    EXPECT_THROW(projector.project(slice, angles, sinogram), std::runtime_error);

    ASSERT_EQ(log.messages.size(), 2u);
    const float* pixels = sinogram.pixels();
    for (int k = 0; k < 6; ++k) {
        EXPECT_EQ(pixels[k], 0.0f) << "pixel " << k;
    }
    for (int k = 6; k < 9; ++k) {
        EXPECT_EQ(pixels[k], 6.0f) << "pixel " << k;
    }
}

// ---------------------------------------------------------------------------------------
// Construction.

TEST(BasicForwardProjectorObject, NamedAfterItsClassWithEmptyMask)
{
    CapturedLog log;
    {
        DiagnosticProjector projector;
        EXPECT_EQ(projector.name(), "BasicForwardProjector");
        EXPECT_EQ(projector.loggerName(), "BasicForwardProjector");
        EXPECT_TRUE(projector.mask().empty());
    }
    // Creating and destroying the projector logs nothing.
    EXPECT_TRUE(log.messages.empty());
}

// ---------------------------------------------------------------------------------------
// Failures crossing the library boundary, as a caller linked against the shared libraries
// sees them.

// The image container's resize runs inside the library: a sinogram of 2^60 pixels cannot
// be allocated, and the refusal reaches the caller as VeskException, caught here by type,
// before anything is logged.
TEST(ExportedInterface, ResizeFailureInsideLibraryCaughtAsVeskException)
{
    CapturedLog log;
    DiagnosticProjector projector;
    // A slice of 2^60 columns and no rows holds no pixels.
    Image slice({std::uint64_t{1} << 60, 0});
    Image sinogram = filledImage(2, 2, 1.0f);
    std::list<float> angles{0.0f};

    vantrics::test::expectThrowWithMessage<vesk::base::VeskException>(
        [&] { projector.project(slice, angles, sinogram); }, "Failed to allocate 4611686018427387968 bytes",
        [](const vesk::base::VeskException& e) {
            EXPECT_EQ(dynamic_cast<const VantricException*>(&e), nullptr) << "resize throws VeskException itself";
            EXPECT_EQ(e.name(), "VeskException");
        });
    EXPECT_TRUE(log.messages.empty());
    EXPECT_EQ(sinogram.dims()[0], 2u);
    EXPECT_EQ(sinogram.dims()[1], 2u);
}

// buildMask, inherited from the forward base, throws VantricException from inside the
// library; a caller catches it both as itself and as VeskException.
TEST(ExportedInterface, MaskFailureInsideLibraryCaughtByBothTypes)
{
    DiagnosticProjector projector;
    const std::uint64_t dims[2] = {4, 5};

    const std::string message = "Input slice does not have same number of rows as columns";
    vantrics::test::expectThrowWithMessage<VantricException>([&] { projector.buildMask(dims); }, message);
    vantrics::test::expectThrowWithMessage<vesk::base::VeskException>(
        [&] { projector.buildMask(dims); }, message,
        [](const vesk::base::VeskException& e) {
            EXPECT_NE(dynamic_cast<const VantricException*>(&e), nullptr);
            EXPECT_EQ(e.name(), "VantricException");
            EXPECT_FALSE(e.hasLocation());
        });
    EXPECT_TRUE(projector.mask().empty());
}

} // namespace
