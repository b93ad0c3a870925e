/*
 * Sets the calling thread's name and priority through the platform layer, and converts UTF-8 to
 * UTF-16. decodeOne reads one code point and throws Utf8ConversionException on a bad lead or
 * continuation byte, a cut-off sequence, an overlong form, a surrogate or a value past U+10FFFF.
 * utf8ToWide loops over it and splits code points above U+FFFF into surrogate pairs.
 * setCurrentThreadName runs that conversion only so that an invalid name throws before it is cut
 * to the platform's length.
 */
#include "app/thread_util.h"

#include <algorithm>
#include <cerrno>
#include <iterator>

#include "platform/thread_name.h"
#include "platform/thread_priority.h"

namespace Plix {

namespace {

[[noreturn]] void invalidSequence() {
    throw Utf8ConversionException("Invalid UTF-8 sequence found in input string.", EILSEQ,
                                  Utf8ConversionException::fromUtf8ToUtf16);
}

// Decodes the code point at text[position] and moves past it.
char32_t decodeOne(std::string_view text, std::size_t& position) {
    const auto lead = static_cast<unsigned char>(text[position]);
    std::size_t length;
    char32_t codePoint;
    char32_t lowest;
    // Bytes 0x80–0xBF are continuation bytes and 0xF8 and up lead nothing, so the masks below
    // leave both to the error branch.
    if (lead < 0x80) {
        position += 1;
        return lead;
    } else if ((lead & 0xE0) == 0xC0) {
        length = 2, codePoint = lead & 0x1F, lowest = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3, codePoint = lead & 0x0F, lowest = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4, codePoint = lead & 0x07, lowest = 0x10000;
    } else {
        invalidSequence();
    }
    // The caller keeps position below size, so this subtraction cannot wrap.
    if (text.size() - position < length) invalidSequence();
    for (std::size_t i = 1; i < length; i++) {
        const auto next = static_cast<unsigned char>(text[position + i]);
        if ((next & 0xC0) != 0x80) invalidSequence();
        codePoint = codePoint << 6 | (next & 0x3F);
    }
    // lowest rejects overlong forms: C0 80 decodes to 0, which is below 0x80, and throws.
    if (codePoint < lowest || codePoint > 0x10FFFF || (codePoint >= 0xD800 && codePoint <= 0xDFFF)) {
        invalidSequence();
    }
    position += length;
    return codePoint;
}

} // namespace

std::u16string utf8ToWide(std::string_view text) {
    std::u16string wide;
    wide.reserve(text.size());
    std::size_t position = 0;
    while (position < text.size()) {
        const char32_t codePoint = decodeOne(text, position);
        if (codePoint >= 0x10000) {
            // For U+1F600, 0x1F600 − 0x10000 is 0xF600; its top ten bits 0x3D give 0xD83D and its
            // low ten bits 0x200 give 0xDE00.
            wide.push_back(static_cast<char16_t>(0xD800 + ((codePoint - 0x10000) >> 10)));
            wide.push_back(static_cast<char16_t>(0xDC00 + ((codePoint - 0x10000) & 0x3FF)));
        } else {
            wide.push_back(static_cast<char16_t>(codePoint));
        }
    }
    return wide;
}

void setCurrentThreadName(std::string_view name) {
    // The result is dropped; the call only throws on invalid UTF-8.
    utf8ToWide(name);
    std::size_t kept = std::min(name.size(), platform::max_thread_name_length);
    // Back up over continuation bytes so no character is cut in two.
    if (kept < name.size()) {
        // name[kept] is the first byte cut off; while it is a continuation byte, kept steps back
        // until the cut lands before the whole character's lead byte.
        while (kept > 0 && (static_cast<unsigned char>(name[kept]) & 0xC0) == 0x80)
            kept--;
    }
    platform::set_current_thread_name(name.substr(0, kept));
}

bool setCurrentThreadPriority(std::uint32_t level) {
    using platform::ThreadPriority;
    constexpr ThreadPriority levels[] = {ThreadPriority::idle,         ThreadPriority::lowest,
                                         ThreadPriority::below_normal, ThreadPriority::normal,
                                         ThreadPriority::above_normal, ThreadPriority::highest};
    // Levels 0 to 5 map from idle up to highest; any larger level falls back to normal.
    return platform::set_current_thread_priority(level < std::size(levels) ? levels[level] : ThreadPriority::normal);
}

} // namespace Plix
