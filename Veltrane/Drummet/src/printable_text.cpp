/*
 * Turns arbitrary bytes into a readable string of bounded length. utf8_sequence_size checks
 * whether one well-formed UTF-8 sequence starts a view. printable_text walks the text and keeps
 * printable ASCII and valid sequences as they are. It escapes control bytes, stray bytes and C1
 * controls, and stops before the byte limit with "..." appended.
 */
#include "drummet/printable_text.h"

#include <cstdint>
#include <cstdio>

namespace drummet {

namespace {

std::string hex_escape(const char* form, unsigned value) {
    char text[8];
    std::snprintf(text, sizeof text, form, value);
    return text;
}

} // namespace

// Returns the length of the sequence, or 0 when it is malformed or cut short. The bounds on the
// second byte reject overlong forms (E0 80..9F, F0 80..8F), surrogates (ED A0..BF) and code points
// past U+10FFFF (F4 90..). For example E2 82 AC gives 3.
std::size_t utf8_sequence_size(std::string_view text) {
    if (text.empty()) return 0;
    const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(text[i]); };
    const std::uint8_t lead = byte(0);
    if (lead < 0x80) return 1;
    std::size_t size = 0;
    std::uint8_t low = 0x80;
    std::uint8_t high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        size = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        size = 3;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        size = 4;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        return 0;
    }
    if (text.size() < size) return 0;
    if (byte(1) < low || byte(1) > high) return 0;
    for (std::size_t i = 2; i < size; i++) {
        if (byte(i) < 0x80 || byte(i) > 0xBF) return 0;
    }
    return size;
}

std::string printable_text(std::string_view text, std::size_t most) {
    std::string shown;
    std::size_t at = 0;
    while (at < text.size()) {
        const auto byte = static_cast<std::uint8_t>(text[at]);
        std::size_t size = 1;
        std::string piece;
        if (byte == 0) {
            piece = "\\0";
        } else if (byte == '\t') {
            piece = "\\t";
        } else if (byte == '\n') {
            piece = "\\n";
        } else if (byte == '\r') {
            piece = "\\r";
        } else if (byte < 0x20 || byte == 0x7F) {
            piece = hex_escape("\\x%02X", byte);
        } else if (byte < 0x80) {
            piece.assign(1, text[at]);
        } else if ((size = utf8_sequence_size(text.substr(at))) == 0) {
            size = 1;
            piece = hex_escape("\\x%02X", byte);
        } else if (byte == 0xC2 && static_cast<std::uint8_t>(text[at + 1]) < 0xA0) {
            piece = hex_escape("\\u%04X", static_cast<std::uint8_t>(text[at + 1]));
        } else {
            piece.assign(text.substr(at, size));
        }
        // The limit counts input bytes, not output, and a whole sequence is dropped rather than
        // split. With most 5 and "abc" followed by E2 82 AC, at 3 plus size 3 exceeds 5, giving
        // "abc...".
        if (at + size > most) break;
        shown += piece;
        at += size;
    }
    if (at < text.size()) shown += "...";
    return shown;
}

} // namespace drummet
