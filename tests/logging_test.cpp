#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "base/veskexception.h"
#include "logging/logger.h"
#include "projection/vantricexception.h"

namespace {

using vesk::base::VeskException;
using vesk::logging::Logger;

struct Captured {
    std::string logger;
    Logger::LogLevel level;
    std::string message;
    std::string detail;
};

// Routes every message to a list for the life of the fixture.
class LoggerSink : public ::testing::Test {
protected:
    void SetUp() override
    {
        previous_ = Logger::setSink([this](const std::string& name, Logger::LogLevel level,
                                           const std::string& message, const std::string& detail) {
            captured_.push_back({name, level, message, detail});
        });
    }
    void TearDown() override { Logger::setSink(previous_); }

    std::vector<Captured> captured_;

private:
    Logger::Sink previous_;
};

TEST_F(LoggerSink, DeliversNameLevelAndBothTexts)
{
    Logger logger("NNForwardProjector");
    logger(Logger::LogLevel(2), "angle=0 cos(phi)=1", "");
    logger(Logger::Error, "failed", "while testing");

    ASSERT_EQ(captured_.size(), 2u);
    EXPECT_EQ(captured_[0].logger, "NNForwardProjector");
    EXPECT_EQ(captured_[0].level, Logger::Info);
    EXPECT_EQ(captured_[0].message, "angle=0 cos(phi)=1");
    EXPECT_EQ(captured_[1].level, Logger::Error);
    EXPECT_EQ(captured_[1].detail, "while testing");
}

TEST_F(LoggerSink, DestroyingALoggerWritesNothing)
{
    {
        Logger logger("quiet");
        EXPECT_EQ(logger.name(), "quiet");
    }
    EXPECT_TRUE(captured_.empty());
}

// Watches whether a sink's closure is still alive while the sink runs: the closure holds
// the only strong reference to a token, the test a weak one (not captured, so that reading
// it never touches a destroyed closure).
std::weak_ptr<int> closureToken;

TEST_F(LoggerSink, ASinkMayReplaceItselfWhileItRuns)
{
    std::vector<std::string> seen;
    // A one-shot sink: it restores the sink it replaced (the fixture's), then goes on
    // using what it captured. Its closure is larger than any small-object buffer.
    struct Heavy {
        std::string text = std::string(200, 'x');
    };
    Logger::Sink restore; // filled below
    {
        auto token = std::make_shared<int>(7);
        closureToken = token;
        Logger::Sink previous = Logger::setSink(
            [token, heavy = Heavy(), &restore, &seen](const std::string&, Logger::LogLevel,
                                                      const std::string& message, const std::string&) {
                Logger::setSink(restore);
                // Still alive: the call that runs this sink holds it.
                EXPECT_FALSE(closureToken.expired());
                EXPECT_EQ(*token, 7);
                EXPECT_EQ(heavy.text, std::string(200, 'x'));
                seen.push_back("once: " + message);
            });
        restore = previous;
    }
    Logger logger("one-shot");
    logger(Logger::Info, "first", "");
    EXPECT_TRUE(closureToken.expired()) << "the replaced sink outlived its last call";
    logger(Logger::Info, "second", "");
    EXPECT_EQ(seen, std::vector<std::string>{"once: first"});
    ASSERT_EQ(captured_.size(), 1u);
    EXPECT_EQ(captured_[0].message, "second");

    // A sink that installs a new one and then restores the empty default from inside it.
    Logger::setSink([&seen](const std::string&, Logger::LogLevel, const std::string& message, const std::string&) {
        Logger::setSink(
            [&seen](const std::string&, Logger::LogLevel, const std::string& inner, const std::string&) {
                seen.push_back("second sink: " + inner);
                Logger::setSink(Logger::Sink());
            });
        seen.push_back("first sink: " + message);
    });
    logger(Logger::Info, "a", "");
    logger(Logger::Info, "b", "");
    EXPECT_EQ(seen, (std::vector<std::string>{"once: first", "first sink: a", "second sink: b"}));
    EXPECT_FALSE(static_cast<bool>(Logger::setSink(Logger::Sink()))) << "the default is back";
}

TEST(LoggerFormat, DefaultLineCarriesNameLevelMessageAndDetail)
{
    EXPECT_EQ(Logger::formatLine("P", Logger::Info, "hello", ""), "[P] INFO: hello");
    EXPECT_EQ(Logger::formatLine("P", Logger::Warning, "hello", "why"), "[P] WARNING: hello (why)");
}

// Each level by its value, as written on standard error when no sink is installed: the value 2
// that the basic projector logs with is INFO.
TEST(LoggerFormat, DefaultLineNamesEveryLevel)
{
    const struct {
        int value;
        const char* line;
    } levels[] = {
        {0, "[P] TRACE: hello\n"},   {1, "[P] DEBUG: hello\n"}, {2, "[P] INFO: hello\n"},
        {3, "[P] WARNING: hello\n"}, {4, "[P] ERROR: hello\n"},
    };
    Logger logger("P");
    for (const auto& level : levels) {
        ::testing::internal::CaptureStderr();
        logger(Logger::LogLevel(level.value), "hello", "");
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), level.line) << "level " << level.value;
    }
}

TEST(Exceptions, VeskExceptionCarriesWhatItWasGiven)
{
    const VeskException plain("message only", "Plain");
    EXPECT_EQ(plain.message(), "message only");
    EXPECT_EQ(plain.name(), "Plain");
    EXPECT_FALSE(plain.hasLocation());
    EXPECT_EQ(plain.file(), "");
    EXPECT_EQ(plain.line(), 0u);
    EXPECT_STREQ(plain.what(), "Plain: message only");

    const VeskException located("bad", "base/core/timage.h", 42, "VeskException");
    EXPECT_TRUE(located.hasLocation());
    EXPECT_EQ(located.file(), "base/core/timage.h");
    EXPECT_EQ(located.line(), 42u);
    EXPECT_STREQ(located.what(), "VeskException: bad [base/core/timage.h:42]");

    const std::exception& asStandard = located;
    EXPECT_STREQ(asStandard.what(), located.what());
}

TEST(Exceptions, VantricExceptionIsCaughtByBothTypesWithItsName)
{
    // The message form carries no location, the located form the one its thrower passed.
    const VantricException messageForm("plain");
    EXPECT_FALSE(messageForm.hasLocation());
    const VantricException locatedForm("placed", "projection/x.cpp", 7);
    EXPECT_TRUE(locatedForm.hasLocation());
    EXPECT_EQ(locatedForm.file(), "projection/x.cpp");
    EXPECT_EQ(locatedForm.line(), 7u);

    for (const VantricException& thrown : {messageForm, locatedForm}) {
        try {
            throw thrown;
        } catch (const VeskException& error) {
            EXPECT_EQ(error.name(), "VantricException");
            EXPECT_NE(dynamic_cast<const VantricException*>(&error), nullptr);
        }
        try {
            throw thrown;
        } catch (const VantricException& error) {
            EXPECT_EQ(error.message(), thrown.message());
        }
    }

    // what() is the base's, built from the same values.
    const VeskException same("placed", "projection/x.cpp", 7, "VantricException");
    EXPECT_STREQ(locatedForm.what(), same.what());
}

} // namespace
