#ifndef VANTRICS_TOOLS_CHOICEOPTION_H
#define VANTRICS_TOOLS_CHOICEOPTION_H

#include <string>
#include <utility>
#include <vector>

namespace vantrics::tool {

// The values a text option takes, listed once for the help and for the check: each name,
// with the other spellings accepted for it ("nn" and "nearest" for one projector).
class ChoiceOption {
public:
    struct Choice {
        std::string name;
        std::vector<std::string> aliases;
    };

    ChoiceOption(std::string option, std::vector<Choice> choices);

    // "nn|nearest|linear", for the help's type column.
    std::string typeName() const;
    // The name `value` stands for. Throws UsageError "--projector must be nn (or nearest)
    // or linear, not 'cubic'" for a value that is none of them.
    const std::string& parse(const std::string& value) const;

private:
    std::string option_;
    std::vector<Choice> choices_;
};

} // namespace vantrics::tool

#endif
