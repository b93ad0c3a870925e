#pragma once
// Version numbers of the program and of mods: major.minor.patch plus an
// optional suffix that starts with "-" or "+".

#include <cstdint>
#include <string>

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
};

} // namespace drummet
