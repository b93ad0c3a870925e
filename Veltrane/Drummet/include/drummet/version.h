#pragma once
// Version numbers of the program and of mods: major.minor.patch plus an
// optional suffix that starts with "-" or "+".

#include <cstdint>
#include <string>
#include <string_view>

namespace drummet {

struct Version {
    std::uint32_t major = 0;
    std::uint32_t minor = 0;
    std::uint32_t patch = 0;
    std::string suffix;

    // "major.minor.patch" in decimal, then the suffix as it is.
    std::string to_string() const {
        return std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch) + suffix;
    }

    // Parses "major.minor.patch" with an optional suffix: each number is one
    // or more decimal digits (leading zeros allowed) up to 65535, and any
    // text after the patch must start with "-" or "+". On failure returns
    // false and leaves `out` as it was.
    static bool from_string(std::string_view text, Version& out);

    bool operator==(const Version&) const = default;
};

} // namespace drummet
