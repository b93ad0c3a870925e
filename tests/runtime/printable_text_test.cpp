// What a message shows of outside text: controls and broken UTF-8 escaped,
// readable UTF-8 kept, long values cut on a whole character.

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
    {"controls and DEL are escaped", std::string("a\x1b[2Jb\n\t\x7f", 9), 64, "a\\x1B[2Jb\\x0A\\x09\\x7F"},
    {"a NUL is shown, not an end", std::string("a\0b", 3), 64, "a\\x00b"},
    {"quote and backslash are escaped", "say \"x\\y\"", 64, "say \\\"x\\\\y\\\""},
    {"readable UTF-8 stays", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", 64,
     "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"},
    {"a C1 control is escaped",
     "a\xC2\x9B"
     "b",
     64, "a\\xC2\\x9Bb"},
    {"a stray continuation byte is escaped",
     "a\x80"
     "b",
     64, "a\\x80b"},
    {"an overlong form is escaped", "\xC0\xAF", 64, "\\xC0\\xAF"},
    {"an encoded surrogate is escaped", "\xED\xA0\x80", 64, "\\xED\\xA0\\x80"},
    {"past U+10FFFF is escaped", "\xF4\x90\x80\x80", 64, "\\xF4\\x90\\x80\\x80"},
    {"a character cut by the end is escaped", "ab\xE2\x82", 64, "ab\\xE2\\x82"},
    {"exactly the bound fits", "0123456789", 10, "0123456789"},
    {"one past the bound is cut", "0123456789A", 10, "0123456..."},
    {"a cut never splits a character",
     "012345\xE2\x82\xAC"
     "789",
     10, "012345..."},
    {"a cut never splits an escape",
     "01234\x01"
     "6789",
     10, "01234..."},
};

TEST(printable_text, escapes_and_bounds_outside_text) {
    for (const Case& c : cases) {
        const std::string shown = drummet::printable_text(c.text, c.most);
        EXPECT_EQ(shown, c.shown) << c.name;
        EXPECT_LE(shown.size(), c.most) << c.name;
    }
}

} // namespace
