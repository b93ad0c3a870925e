#pragma once
// Message text for the tool's errors: the pieces written one after another,
// numbers in decimal unless wrapped in hex().

#include <cstdint>
#include <sstream>
#include <string>

namespace mod_tool {

struct Hex {
    std::uint64_t value;
};
inline Hex hex(std::uint64_t value) { return {value}; }
inline std::ostream& operator<<(std::ostream& out, Hex h) {
    const auto flags = out.flags();
    out << std::hex << std::uppercase << h.value;
    out.flags(flags);
    return out;
}

template <typename... Pieces> std::string text(const Pieces&... pieces) {
    std::ostringstream out;
    (out << ... << pieces);
    return out.str();
}

} // namespace mod_tool
