// The text form of version numbers.

#include "drummet/version.h"

#include <utility>

namespace drummet {

namespace {

constexpr std::uint32_t max_field = 65535;

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// A whole field of decimal digits; false when empty, when anything else
// appears, or when the value exceeds the field's range.
bool parse_field(std::string_view digits, std::uint32_t& value) {
    if (digits.empty()) return false;
    std::uint32_t result = 0;
    for (char c : digits) {
        if (!is_digit(c)) return false;
        // Checked per digit, so arbitrarily many leading zeros cannot overflow.
        result = result * 10 + static_cast<std::uint32_t>(c - '0');
        if (result > max_field) return false;
    }
    value = result;
    return true;
}

} // namespace

bool Version::from_string(std::string_view text, Version& out) {
    const std::size_t first_dot = text.find('.');
    if (first_dot == std::string_view::npos || first_dot + 1 == text.size()) return false;
    const std::size_t second_dot = text.find('.', first_dot + 1);
    if (second_dot == std::string_view::npos) return false;

    Version parsed;
    if (!parse_field(text.substr(0, first_dot), parsed.major)) return false;
    if (!parse_field(text.substr(first_dot + 1, second_dot - first_dot - 1), parsed.minor)) return false;

    const std::string_view rest = text.substr(second_dot + 1);
    std::size_t patch_end = 0;
    while (patch_end < rest.size() && is_digit(rest[patch_end]))
        ++patch_end;
    if (!parse_field(rest.substr(0, patch_end), parsed.patch)) return false;

    const std::string_view suffix = rest.substr(patch_end);
    if (!suffix.empty() && suffix.front() != '-' && suffix.front() != '+') return false;
    parsed.suffix = suffix;
    out = std::move(parsed);
    return true;
}

} // namespace drummet
