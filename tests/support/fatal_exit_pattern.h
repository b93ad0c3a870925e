#pragma once
// The death-test pattern of a fatal exit: the report, then the exit line that
// names the function and the source unit.

#include <string>
#include <string_view>

namespace test_support {

// An exact text as a death-test pattern.
inline std::string exactly(std::string_view text) {
    std::string pattern;
    for (char c : text) {
        if (std::string_view("\\^$.|?*+()[]{}").find(c) != std::string_view::npos) pattern += '\\';
        pattern += c;
    }
    return pattern;
}

// The whole output of a fatal exit; `after` is a pattern for the lines that
// follow the exit line.
inline std::string fatal_exit_pattern(std::string_view text, std::string_view function, std::string_view unit,
                                      std::string_view after = "") {
    return "^" + exactly(text) + "\nExiting with exit status '1'\\. Function " + exactly(function) + ", at file " +
           exactly(unit) + ":[0-9]+\n" + std::string(after) + "$";
}

} // namespace test_support
