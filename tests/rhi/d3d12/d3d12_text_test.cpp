// UTF-8 and UTF-16 as adapter descriptions and object names cross between
// them, with the code units the Unicode standard gives for each character.

#include <gtest/gtest.h>

#include <string>

#include "d3d12_text.h"

namespace {

using namespace Tarvis;

TEST(d3d12_text, round_trips_and_replacements) {
    struct Row {
        const char* what;
        std::string utf8;
        std::u16string utf16;
    };
    const Row rows[] = {
        {"ASCII", "llvmpipe (LLVM 19.1.7, 256 bits)", u"llvmpipe (LLVM 19.1.7, 256 bits)"},
        {"two bytes", "\xC3\xA9", u"\u00E9"},
        {"three bytes", "\xE2\x82\xAC", u"\u20AC"},
        {"four bytes to a surrogate pair", "\xF0\x9F\x98\x80", std::u16string{char16_t(0xD83D), char16_t(0xDE00)}},
        {"empty", "", u""},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(utf8ToUtf16(row.utf8), row.utf16) << row.what;
        EXPECT_EQ(utf16ToUtf8(row.utf16), row.utf8) << row.what;
    }
    // Ill-formed input: one U+FFFD for each bad unit, the rest kept.
    EXPECT_EQ(utf8ToUtf16("a\x80z"), u"a\uFFFDz");
    EXPECT_EQ(utf8ToUtf16("\xC3"), u"\uFFFD");
    EXPECT_EQ(utf8ToUtf16("\xC0\xAF"), u"\uFFFD\uFFFD");           // overlong '/'
    EXPECT_EQ(utf8ToUtf16("\xED\xA0\x80"), u"\uFFFD\uFFFD\uFFFD"); // an encoded surrogate
    EXPECT_EQ(utf16ToUtf8(std::u16string{char16_t(0xD800), u'x'}), "\xEF\xBF\xBDx");
}

} // namespace
