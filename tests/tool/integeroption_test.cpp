// Integer options are decimal digits with an optional sign, checked against their bounds,
// and a refusal quotes the text as typed.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

#include "integeroption.h"
#include "toolerror.h"

namespace vantrics::tool::test {
namespace {

// Used as bounds, these leave the type itself as the only limit. The magnitude of kMin is one
// larger than kMax, so its digits cannot be gathered as a positive int64 and negated afterwards.
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();

TEST(IntegerOption, ReadsDecimalDigitsWithinTheBounds)
{
    const struct {
        const char* text;
        // Both bounds belong to the range: 1 is accepted where low and high are both 1.
        std::int64_t low, high, value;
    } cases[] = {
        {"0360", 1, 1000, 360}, // a leading zero is no octal prefix
        {"08", 1, 1000, 8},
        {"+7", 1, 1000, 7},
        {"-0", 0, 5, 0},
        {"1", 1, 1, 1},
        {"-3", -5, -1, -3},
        {"9223372036854775807", kMin, kMax, kMax},
        {"-9223372036854775808", kMin, kMax, kMin},
        {"00000000000000000000000000042", 0, 100, 42},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(IntegerOption::parse(c.text, "--n", c.low, c.high), c.value) << c.text;
    }
}

TEST(IntegerOption, RefusesOtherTextAndValuesOutOfRangeQuotingThemAsTyped)
{
    const struct {
        const char* text;
        std::int64_t low, high;
        // A part of the message. Text that is no number appears in quotes, a number out of range
        // without them. Digits too long for 64 bits must still be repeated in full, so they have
        // to come from the text and not from a parsed value.
        const char* message;
    } cases[] = {
        {"0x10", 1, 100, "--n must be a whole number in decimal digits, not '0x10'"},
        {"0b11", 1, 100, "not '0b11'"},
        {"1e3", 1, 10000, "not '1e3'"},
        {"1.0", 1, 100, "not '1.0'"},
        {"", 1, 100, "not ''"},
        {"+", 1, 100, "not '+'"},
        {"-", 1, 100, "not '-'"},
        {" 5", 1, 100, "not ' 5'"},
        {"5 ", 1, 100, "not '5 '"},
        {"--5", 1, 100, "not '--5'"},
        {"0", 1, 100, "--n must be from 1 to 100, not 0"},
        {"101", 1, 100, "--n must be from 1 to 100, not 101"},
        {"-1", 0, 100, "not -1"},
        {"-6", -5, -1, "not -6"},
        {"0", -5, -1, "not 0"},
        {"9223372036854775808", kMin, kMax, "not 9223372036854775808"},
        {"-9223372036854775809", kMin, kMax, "not -9223372036854775809"},
        {"18446744073709551617", 1, 100, "not 18446744073709551617"}, // 2^64 + 1 must not wrap to 1
        {"99999999999999999999999999", 1, 100, "not 99999999999999999999999999"},
    };
    // Failures here do not end the loop, so one run reports all the cases that go wrong.
    for (const auto& c : cases) {
        try {
            IntegerOption::parse(c.text, "--n", c.low, c.high);
            // Reached only when parse() returns, which means that it accepted the text. Without
            // this line such a case would pass unnoticed, because the message is checked only in
            // the handler.
            ADD_FAILURE() << "accepted '" << c.text << "'";
        } catch (const ToolError& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        }
    }
}

} // namespace
} // namespace vantrics::tool::test
