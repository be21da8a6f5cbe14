/*
 * Matches an option's value against a fixed list of names and aliases, turning an alias into its
 * choice's name and refusing anything else with the accepted spellings listed.
 */
#include "choiceoption.h"

#include "usageerror.h"

namespace vantrics::tool {

ChoiceOption::ChoiceOption(std::string option, std::vector<Choice> choices)
    : option_(std::move(option)),
      choices_(std::move(choices))
{
}

std::string ChoiceOption::typeName() const
{
    std::string text;
    for (const Choice& choice : choices_) {
        text += (text.empty() ? "" : "|") + choice.name;
        for (const std::string& alias : choice.aliases) {
            text += "|" + alias;
        }
    }
    return text;
}

// Matches exactly, case included. The result refers into choices_, so it must not outlive this
// object.
const std::string& ChoiceOption::parse(const std::string& value) const
{
    std::string list;
    for (std::size_t i = 0; i < choices_.size(); ++i) {
        const Choice& choice = choices_[i];
        if (choice.name == value) {
            return choice.name;
        }
        for (const std::string& alias : choice.aliases) {
            if (alias == value) {
                return choice.name;
            }
        }
        // Builds the refusal text while searching: a, b with alias c, and d give "a, b (or c) or
        // d".
        list += i == 0 ? "" : (i + 1 == choices_.size() ? " or " : ", ");
        list += choice.name;
        for (std::size_t a = 0; a < choice.aliases.size(); ++a) {
            list += (a == 0 ? " (or " : ", ") + choice.aliases[a] + (a + 1 == choice.aliases.size() ? ")" : "");
        }
    }
    throw UsageError(option_ + " must be " + list + ", not '" + value + "'");
}

} // namespace vantrics::tool
