/*
 * Turns option text into a checked int64 in one pass: the digits build an unsigned magnitude, the
 * sign is applied at the end, and every refusal is a UsageError naming the option.
 */
#include "integeroption.h"

#include <cstdint>

#include "usageerror.h"

namespace vantrics::tool {

std::int64_t IntegerOption::parse(const std::string& text, const std::string& option, std::int64_t low,
                                  std::int64_t high)
{
    std::size_t position = 0;
    const bool negative = !text.empty() && text[0] == '-';
    if (!text.empty() && (text[0] == '-' || text[0] == '+')) {
        position = 1;
    }
    if (position == text.size()) {
        throw UsageError(option + " must be a whole number in decimal digits, not '" + text + "'");
    }
    // Beyond 2^63 the digits no longer matter: no int64 bound admits the value.
    const std::uint64_t limit = std::uint64_t{1} << 63;
    std::uint64_t magnitude = 0;
    bool beyond = false;
    for (; position < text.size(); ++position) {
        const char c = text[position];
        if (c < '0' || c > '9') {
            throw UsageError(option + " must be a whole number in decimal digits, not '" + text + "'");
        }
        const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
        // Dividing the limit instead of multiplying the magnitude keeps the test itself from
        // overflowing: after 922337203685477580 a digit 8 gives exactly 2^63 and passes, while a 9
        // sets beyond. The scan goes on after that, so a later letter is still reported as not a
        // number.
        if (beyond || magnitude > (limit - digit) / 10) {
            beyond = true;
        } else {
            magnitude = magnitude * 10 + digit;
        }
    }
    beyond = beyond || (!negative && magnitude == limit);
    std::int64_t value = 0;
    if (!beyond) {
        // 2^63 has no positive int64 to negate, so -9223372036854775808 is mapped to INT64_MIN
        // directly.
        value = negative ? (magnitude == limit ? INT64_MIN : -static_cast<std::int64_t>(magnitude))
                         : static_cast<std::int64_t>(magnitude);
    }
    if (beyond || value < low || value > high) {
        throw UsageError(option + " must be from " + std::to_string(low) + " to " + std::to_string(high) +
                         ", not " + text);
    }
    return value;
}

} // namespace vantrics::tool
