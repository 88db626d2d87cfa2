#pragma once

#include <cctype>
#include <string>
#include <string_view>

namespace quorl::test {

// A test parameter's name made of a case's description: "a fetch that stalls" gives
// "AFetchThatStalls"; an apostrophe is dropped, other characters than letters and digits only start
// a new word.
inline std::string caseName(std::string_view description)
{
    std::string name;
    bool wordStart = true;
    for (const char c : description) {
        if (c == '\'')
            continue;
        if (!std::isalnum(static_cast<unsigned char>(c))) {
            wordStart = true;
            continue;
        }
        name += wordStart ? char(std::toupper(static_cast<unsigned char>(c))) : c;
        wordStart = false;
    }
    return name;
}

}  // namespace quorl::test
