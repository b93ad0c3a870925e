/*
 * Converts text between UTF-8 and UTF-16 and validates as it goes. Each ill-formed UTF-8 byte, and
 * each unpaired UTF-16 surrogate, becomes one U+FFFD. The two anonymous helpers encode a single
 * code point, while the public functions decode and check input and pass each code point to them.
 */
#include "d3d12_text.h"

#include <cstdint>

namespace Tarvis {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

void appendUtf16(std::u16string& out, char32_t code) {
    // Code points from 0x10000 up become a surrogate pair. For example, U+1F600 minus 0x10000 is
    // 0xF600, which gives 0xD83D and 0xDE00.
    if (code >= 0x10000) {
        code -= 0x10000;
        out.push_back(static_cast<char16_t>(0xD800 + (code >> 10)));
        out.push_back(static_cast<char16_t>(0xDC00 + (code & 0x3FF)));
    } else {
        out.push_back(static_cast<char16_t>(code));
    }
}

void appendUtf8(std::string& out, char32_t code) {
    // Example: U+00E9 takes the two-byte branch and comes out as 0xC3 0xA9.
    if (code < 0x80) {
        out.push_back(static_cast<char>(code));
    } else if (code < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (code >> 6)));
        out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else if (code < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (code >> 12)));
        out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (code >> 18)));
        out.push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    }
}

} // namespace

std::u16string utf8ToUtf16(std::string_view text) {
    std::u16string out;
    // One unit per byte is always enough: each UTF-8 form yields at most as many UTF-16 units as
    // it has bytes, and a bad byte yields one unit.
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const std::uint8_t lead = static_cast<std::uint8_t>(text[i]);
        std::size_t length = 0;
        char32_t code = 0;
        char32_t minimum = 0;
        if (lead < 0x80) {
            length = 1, code = lead;
        } else if (lead >= 0xC2 && lead < 0xE0) {
            length = 2, code = lead & 0x1F, minimum = 0x80;
        } else if (lead >= 0xE0 && lead < 0xF0) {
            length = 3, code = lead & 0x0F, minimum = 0x800;
        } else if (lead >= 0xF0 && lead < 0xF5) {
            length = 4, code = lead & 0x07, minimum = 0x10000;
        }
        // A sequence cut off by the end of the text fails here, before any continuation byte is
        // read.
        bool valid = length != 0 && i + length <= text.size();
        for (std::size_t k = 1; valid && k < length; k++) {
            const std::uint8_t next = static_cast<std::uint8_t>(text[i + k]);
            valid = (next & 0xC0) == 0x80;
            code = (code << 6) | (next & 0x3F);
        }
        // Rejects overlong forms through minimum (E0 80 80 decodes to 0, below 0x800), values past
        // U+10FFFF, and encoded surrogates.
        valid = valid && code >= minimum && code <= 0x10FFFF && !(code >= 0xD800 && code < 0xE000);
        if (!valid) {
            out.push_back(static_cast<char16_t>(kReplacement));
            // Advancing only one byte means each continuation byte of a bad sequence then gets its
            // own U+FFFD.
            i += 1;
            continue;
        }
        appendUtf16(out, code);
        i += length;
    }
    return out;
}

std::string utf16ToUtf8(std::u16string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); i++) {
        const char16_t unit = text[i];
        char32_t code = unit;
        // A high surrogate counts only when a low one follows it, and the pair is consumed
        // together.
        if (unit >= 0xD800 && unit < 0xDC00 && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] < 0xE000) {
            code = 0x10000 + ((char32_t(unit) - 0xD800) << 10) + (char32_t(text[i + 1]) - 0xDC00);
            i++;
        } else if (unit >= 0xD800 && unit < 0xE000) {
            // A lone low surrogate, or a high one with no low partner, becomes U+FFFD.
            code = kReplacement;
        }
        appendUtf8(out, code);
    }
    return out;
}

} // namespace Tarvis
