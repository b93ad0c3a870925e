// What a message shows of outside text: controls and broken UTF-8 escaped,
// readable UTF-8 kept, long values cut on a whole character after at most
// the bound's bytes of the text.

#include "drummet/printable_text.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct Case {
    const char* name;
    std::string text;
    std::size_t most;
    std::string shown;
};

// The UTF-8 bytes below are those of U+00E9 (C3 A9), U+20AC (E2 82 AC) and
// U+1F600 (F0 9F 98 80), per RFC 3629's encoding table.
const Case cases[] = {
    {"plain text stays", "abc 10.5", 64, "abc 10.5"},
    {"line ends and tab are named, other controls and DEL in hex", std::string("a\x1b[2Jb\n\t\r\x7f", 10), 64,
     "a\\x1B[2Jb\\n\\t\\r\\x7F"},
    {"a NUL is shown, not an end", std::string("a\0b", 3), 64, "a\\0b"},
    {"quote and backslash stay", "say \"x\\y\"", 64, "say \"x\\y\""},
    {"readable UTF-8 stays", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", 64,
     "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"},
    {"a C1 control is escaped",
     "a\xC2\x9B"
     "b",
     64, "a\\u009Bb"},
    {"a stray continuation byte is escaped",
     "a\x80"
     "b",
     64, "a\\x80b"},
    {"an overlong form is escaped", "\xC0\xAF", 64, "\\xC0\\xAF"},
    {"an encoded surrogate is escaped", "\xED\xA0\x80", 64, "\\xED\\xA0\\x80"},
    {"past U+10FFFF is escaped", "\xF4\x90\x80\x80", 64, "\\xF4\\x90\\x80\\x80"},
    {"a character cut by the end is escaped", "ab\xE2\x82", 64, "ab\\xE2\\x82"},
    {"exactly the bound fits", "0123456789", 10, "0123456789"},
    {"one past the bound is cut", "0123456789A", 10, "0123456789..."},
    {"a cut never splits a character",
     "01234567\xE2\x82\xAC"
     "9",
     10, "01234567..."},
    {"an escape counts as the one byte it stands for",
     "01234\x01"
     "6789A",
     10, "01234\\x016789..."},
};

// Shown text passed through again is unchanged, so a warning may escape its
// whole line after escaping its parts.
TEST(printable_text, showing_shown_text_changes_nothing) {
    for (const Case& c : cases) {
        const std::string shown = drummet::printable_text(c.text, c.most);
        EXPECT_EQ(drummet::printable_text(shown, shown.size()), shown) << c.name;
    }
}

TEST(printable_text, escapes_and_bounds_outside_text) {
    for (const Case& c : cases) {
        const std::string shown = drummet::printable_text(c.text, c.most);
        EXPECT_EQ(shown, c.shown) << c.name;
    }
}

} // namespace
