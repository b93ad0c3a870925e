#include "drummet/printable_text.h"

#include <cstdint>

namespace drummet {

namespace {

constexpr std::string_view ellipsis = "...";

// The length of the well-formed UTF-8 character of two or more bytes that
// starts `text`, 0 when there is none or it is a C1 control (U+0080 to
// U+009F), which some terminals obey.
std::size_t utf8_length(std::string_view text) {
    const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(text[i]); };
    const std::uint8_t lead = byte(0);
    std::size_t length = 0;
    std::uint32_t low = 0; // the smallest code point of that length: no overlong forms
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        low = 0xA0;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        low = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        low = 0x10000;
    } else {
        return 0;
    }
    if (text.size() < length) return 0;
    std::uint32_t code = lead & (0x7F >> length);
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(i) & 0xC0) != 0x80) return 0;
        code = code << 6 | (byte(i) & 0x3F);
    }
    if (code < low || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
    return length;
}

} // namespace

std::string printable_text(std::string_view text, std::size_t most) {
    std::string shown;
    std::size_t cut = 0; // the longest whole-piece prefix that leaves room for the ellipsis
    for (std::size_t at = 0; at < text.size();) {
        const auto byte = static_cast<std::uint8_t>(text[at]);
        std::string_view piece;
        char escape[4] = {'\\', static_cast<char>(byte), 0, 0};
        if (byte == '\\' || byte == '"') {
            piece = std::string_view(escape, 2);
        } else if (byte >= 0x20 && byte < 0x7F) {
            piece = text.substr(at, 1);
        } else if (const std::size_t length = byte >= 0x80 ? utf8_length(text.substr(at)) : 0; length > 0) {
            piece = text.substr(at, length);
        } else {
            constexpr char digits[] = "0123456789ABCDEF";
            escape[1] = 'x';
            escape[2] = digits[byte >> 4];
            escape[3] = digits[byte & 0xF];
            piece = std::string_view(escape, 4);
        }
        if (shown.size() + piece.size() > most) {
            shown.resize(cut);
            return shown + std::string(ellipsis.substr(0, most - cut));
        }
        shown += piece;
        if (shown.size() + ellipsis.size() <= most) cut = shown.size();
        at += piece.data() == escape ? 1 : piece.size();
    }
    return shown;
}

} // namespace drummet
