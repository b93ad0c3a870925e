// Telling where a text stops being JSON. The JSON library says only that it
// does, or words a person cannot act on (the end of a token rather than its
// start, a column in bytes, "expected '}'" where ',' was as good), so the text
// is read again here, token by token, by the grammar of strict JSON, and the
// first token that does not fit is named with what would have.

#include "json_syntax_private.h"

#include "drummet/printable_text.h"

#include <nlohmann/json.hpp>

#include <cstdio>
#include <optional>
#include <string_view>
#include <vector>

namespace drummet {

namespace {

// The most of a token of the user's text, or of the library's words, that a
// message shows: enough to recognise it, not a flood.
constexpr std::size_t shown_token_size = 48;
constexpr std::size_t shown_library_text_size = 256;

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_word_start(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }
bool is_word_part(char c) { return is_word_start(c) || is_digit(c); }

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The size of the well-formed UTF-8 character at `at`, as the JSON library
// takes it in a string; 0 when none starts there.
std::size_t utf8_size(std::string_view text, std::size_t at) { return utf8_sequence_size(text.substr(at)); }

// The first thing wrong: where, and "expected ..., found ...".
struct Fault {
    std::size_t at = 0;
    std::string text;
};

enum class Kind { end, punctuation, string, number, literal, word, other };

struct Token {
    Kind kind = Kind::end;
    std::size_t start = 0;
    std::size_t end = 0;
};

// What the grammar allows next: `element` is a value after a ',' in a
// list, `key` a key after a ',' in an object (where a closing bracket would
// follow a trailing comma).
enum class Want { value, element, value_or_close, key, key_or_close, colon, comma_or_close, end };

struct Reader {
    std::string_view text;
    // Past a byte order mark, which the JSON library skips and an editor
    // does not show.
    std::size_t start = 0;

    std::string shown(std::size_t at, std::size_t end) const {
        return printable_text(text.substr(at, end - at), shown_token_size);
    }

    bool only_space_from(std::size_t at) const {
        for (std::size_t i = at; i < text.size(); i++) {
            if (!is_space(text[i])) return false;
        }
        return true;
    }

    // The one character at `at` as a message names it. Spaces that only
    // lead to the end are the end: what is missing is missing either way.
    std::string character_at(std::size_t at) const {
        if (only_space_from(at)) return "the end of the file";
        const std::size_t size = utf8_size(text, at);
        if (size == 0) return "the byte " + shown(at, at + 1);
        if (text[at] == '\'') return "\"'\"";
        return "'" + shown(at, at + size) + "'";
    }

    std::string position(std::size_t at) const {
        std::size_t line = 1;
        std::size_t column = 1;
        for (std::size_t i = start; i < at && i < text.size();) {
            if (text[i] == '\n') {
                line++;
                column = 1;
                i++;
                continue;
            }
            const std::size_t size = utf8_size(text, i);
            i += size == 0 ? 1 : size;
            column++;
        }
        return "line " + std::to_string(line) + ", column " + std::to_string(column);
    }

    std::optional<Fault> read_escape(std::size_t& at) const;
    std::optional<Fault> read_string(std::size_t start_at, Token& token) const;
    std::optional<Fault> read_number(std::size_t start_at, Token& token) const;
    std::optional<Fault> read_token(std::size_t at, Token& token) const;
    std::string describe(const Token& token) const;
};

// Four hex digits after "\u" at `at`, or -1.
int unicode_escape(std::string_view text, std::size_t at) {
    if (text.size() < at + 6 || text[at] != '\\' || text[at + 1] != 'u') return -1;
    int value = 0;
    for (std::size_t i = at + 2; i < at + 6; i++) {
        const int digit = hex_value(text[i]);
        if (digit < 0) return -1;
        value = value * 16 + digit;
    }
    return value;
}

// The escape at the backslash at `at`; `at` is moved past it.
std::optional<Fault> Reader::read_escape(std::size_t& at) const {
    const std::size_t backslash = at;
    if (at + 1 < text.size() && std::string_view("\"\\/bfnrt").find(text[at + 1]) != std::string_view::npos) {
        at += 2;
        return std::nullopt;
    }
    if (at + 1 >= text.size() || text[at + 1] != 'u') {
        // Most often a Windows path, its backslashes written as they are.
        const std::string found = character_at(at + 1);
        const char* hint = only_space_from(at + 1) ? "" : " (a backslash itself is written \\\\)";
        return Fault{backslash,
                     "expected one of \\\" \\\\ \\/ \\b \\f \\n \\r \\t \\u after '\\', found " + found + hint};
    }
    for (std::size_t i = at + 2; i < at + 6; i++) {
        if (i >= text.size() || hex_value(text[i]) < 0) {
            return Fault{backslash, "expected four hex digits after \\u, found " + character_at(i)};
        }
    }
    const int value = unicode_escape(text, at);
    const std::string written = shown(at, at + 6);
    at += 6;
    // A character past U+FFFF is written as a pair, one of D800 to DBFF and
    // one of DC00 to DFFF; the JSON library refuses either half alone.
    if (value >= 0xDC00 && value <= 0xDFFF) {
        return Fault{backslash,
                     "expected one of \\uD800 to \\uDBFF before " + written + ", the second half of a surrogate pair"};
    }
    if (value >= 0xD800 && value <= 0xDBFF) {
        const int second = unicode_escape(text, at);
        if (second >= 0xDC00 && second <= 0xDFFF) {
            at += 6;
            return std::nullopt;
        }
        const std::string found = second >= 0 ? shown(at, at + 6) : character_at(at);
        return Fault{backslash, "expected one of \\uDC00 to \\uDFFF after " + written +
                                    ", the first half of a surrogate pair, found " + found};
    }
    return std::nullopt;
}

std::optional<Fault> Reader::read_string(std::size_t start_at, Token& token) const {
    std::size_t at = start_at + 1;
    while (at < text.size()) {
        const char c = text[at];
        const auto byte = static_cast<std::uint8_t>(c);
        if (c == '"') {
            token = {Kind::string, start_at, at + 1};
            return std::nullopt;
        }
        if (c == '\\') {
            if (auto fault = read_escape(at)) return fault;
        } else if (c == '\n' || c == '\r') {
            return Fault{at, "expected '\"' to close the string, found the end of the line"};
        } else if (c == '\t') {
            return Fault{at, "expected '\"' or more of the string, found a tab (a string writes it as \\t)"};
        } else if (byte < 0x20) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04X", static_cast<unsigned>(byte));
            return Fault{at, "expected '\"' or more of the string, found the control character " + shown(at, at + 1) +
                                 " (a string writes it as " + escape + ")"};
        } else {
            const std::size_t size = utf8_size(text, at);
            if (size == 0) return Fault{at, "expected UTF-8 text, found " + character_at(at)};
            at += size;
        }
    }
    // A string left open runs to the end of the file: its start is what to
    // look at.
    return Fault{start_at, "expected '\"' to close the string that starts here, found the end of the file"};
}

std::optional<Fault> Reader::read_number(std::size_t start_at, Token& token) const {
    std::size_t at = start_at;
    const auto digits = [&] {
        while (at < text.size() && is_digit(text[at]))
            at++;
    };
    if (text[at] == '-') at++;
    if (at >= text.size() || !is_digit(text[at])) {
        return Fault{at, "expected a digit after '-', found " + character_at(at)};
    }
    if (text[at] == '0' && at + 1 < text.size() && is_digit(text[at + 1])) {
        std::size_t end = at;
        while (end < text.size() && is_digit(text[end]))
            end++;
        return Fault{start_at, "expected a number without a leading zero, found " + shown(start_at, end)};
    }
    digits();
    if (at < text.size() && text[at] == '.') {
        at++;
        if (at >= text.size() || !is_digit(text[at])) {
            return Fault{at, "expected a digit after '.', found " + character_at(at)};
        }
        digits();
    }
    if (at < text.size() && (text[at] == 'e' || text[at] == 'E')) {
        at++;
        if (at < text.size() && (text[at] == '+' || text[at] == '-')) at++;
        if (at >= text.size() || !is_digit(text[at])) {
            return Fault{at, "expected a digit in the exponent, found " + character_at(at)};
        }
        digits();
    }
    // Well formed, but the library keeps every number in a double or a
    // 64-bit integer, and refuses one that no double holds.
    const std::string_view number = text.substr(start_at, at - start_at);
    if (nlohmann::json::parse(number, nullptr, false).is_discarded()) {
        return Fault{start_at, "expected a number between -1.8e308 and 1.8e308, found " + shown(start_at, at)};
    }
    token = {Kind::number, start_at, at};
    return std::nullopt;
}

std::optional<Fault> Reader::read_token(std::size_t at, Token& token) const {
    if (at >= text.size()) {
        token = {Kind::end, at, at};
        return std::nullopt;
    }
    const char c = text[at];
    if (std::string_view("{}[]:,").find(c) != std::string_view::npos) {
        token = {Kind::punctuation, at, at + 1};
        return std::nullopt;
    }
    if (c == '"') return read_string(at, token);
    if (c == '-' || is_digit(c)) return read_number(at, token);
    if (is_word_start(c)) {
        std::size_t end = at;
        while (end < text.size() && is_word_part(text[end]))
            end++;
        const std::string_view word = text.substr(at, end - at);
        const bool literal = word == "true" || word == "false" || word == "null";
        token = {literal ? Kind::literal : Kind::word, at, end};
        return std::nullopt;
    }
    const std::size_t size = utf8_size(text, at);
    token = {Kind::other, at, at + (size == 0 ? 1 : size)};
    return std::nullopt;
}

std::string Reader::describe(const Token& token) const {
    switch (token.kind) {
    case Kind::end:
        return "the end of the file";
    case Kind::punctuation:
    case Kind::word:
        return "'" + shown(token.start, token.end) + "'";
    case Kind::string:
        return "the string " + shown(token.start, token.end);
    case Kind::number:
        return "the number " + shown(token.start, token.end);
    case Kind::literal:
        return shown(token.start, token.end);
    case Kind::other:
        break;
    }
    return character_at(token.start);
}

std::string expectation(Want want, char container) {
    switch (want) {
    case Want::value:
    case Want::element:
        return "a value";
    case Want::value_or_close:
        return "a value or ']'";
    case Want::key:
        return "a key in double quotes";
    case Want::key_or_close:
        return "a key in double quotes or '}'";
    case Want::colon:
        return "':'";
    case Want::comma_or_close:
        return container == '{' ? "',' or '}'" : "',' or ']'";
    case Want::end:
        break;
    }
    return "the end of the file";
}

// The mistakes of a person used to other formats, said in their words.
std::string hint(const Reader& reader, Want want, const Token& token) {
    const std::string_view text = reader.text.substr(token.start, token.end - token.start);
    if ((want == Want::key && text == "}") || (want == Want::element && text == "]")) {
        return " (JSON has no ',' before a closing '" + std::string(text) + "')";
    }
    if (token.kind == Kind::other && text == "/") return " (JSON has no comments)";
    if (token.kind == Kind::other && text == "'") return " (JSON strings take double quotes)";
    if (token.kind == Kind::word) {
        std::string lower(text);
        for (char& c : lower)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (lower == "true" || lower == "false" || lower == "null") {
            return " (JSON writes true, false and null in lower case)";
        }
    }
    return {};
}

Want after_value(const std::vector<char>& open) { return open.empty() ? Want::end : Want::comma_or_close; }

std::optional<Fault> find_fault(const Reader& reader) {
    const std::string_view text = reader.text;
    // The containers the reading is in, innermost last; kept here rather
    // than in a recursion, which a file of a million '[' would overflow.
    std::vector<char> open;
    Want want = Want::value;
    std::size_t at = reader.start;
    std::size_t last_end = reader.start;
    for (;;) {
        while (at < text.size() && is_space(text[at]))
            at++;
        Token token;
        if (auto fault = reader.read_token(at, token)) return fault;
        if (token.kind == Kind::end) token.start = token.end = last_end;
        const auto is = [&](char c) { return token.kind == Kind::punctuation && text[token.start] == c; };
        const bool scalar = token.kind == Kind::string || token.kind == Kind::number || token.kind == Kind::literal;
        bool fits = true;
        switch (want) {
        case Want::value:
        case Want::element:
        case Want::value_or_close:
            if (want == Want::value_or_close && is(']')) {
                open.pop_back();
                want = after_value(open);
            } else if (is('{')) {
                open.push_back('{');
                want = Want::key_or_close;
            } else if (is('[')) {
                open.push_back('[');
                want = Want::value_or_close;
            } else if (scalar) {
                want = after_value(open);
            } else {
                fits = false;
            }
            break;
        case Want::key:
        case Want::key_or_close:
            if (want == Want::key_or_close && is('}')) {
                open.pop_back();
                want = after_value(open);
            } else if (token.kind == Kind::string) {
                want = Want::colon;
            } else {
                fits = false;
            }
            break;
        case Want::colon:
            fits = is(':');
            if (fits) want = Want::value;
            break;
        case Want::comma_or_close:
            if (is(',')) {
                want = open.back() == '{' ? Want::key : Want::element;
            } else if (is(open.back() == '{' ? '}' : ']')) {
                open.pop_back();
                want = after_value(open);
            } else {
                fits = false;
            }
            break;
        case Want::end:
            if (token.kind == Kind::end) return std::nullopt;
            fits = false;
            break;
        }
        if (!fits) {
            const char container = open.empty() ? 0 : open.back();
            return Fault{token.start, "expected " + expectation(want, container) + ", found " + reader.describe(token) +
                                          hint(reader, want, token)};
        }
        at = last_end = token.end;
    }
}

// What the library itself says, without its tag ("[json.exception...] ").
std::string library_words(std::span<const std::uint8_t> text) {
    try {
        [[maybe_unused]] const nlohmann::json document = nlohmann::json::parse(text.begin(), text.end());
    } catch (const nlohmann::json::exception& error) {
        std::string_view words = error.what();
        if (words.starts_with("[json.exception.")) {
            const std::size_t tag_end = words.find("] ");
            if (tag_end != std::string_view::npos) words.remove_prefix(tag_end + 2);
        }
        return printable_text(words, shown_library_text_size);
    }
    return {};
}

} // namespace

std::string describe_json_syntax_error(std::span<const std::uint8_t> text) {
    Reader reader{{reinterpret_cast<const char*>(text.data()), text.size()}};
    if (reader.text.starts_with("\xEF\xBB\xBF")) reader.start = 3;
    const std::optional<Fault> fault = find_fault(reader);
    if (!fault) return library_words(text);
    return reader.position(fault->at) + ": " + fault->text;
}

} // namespace drummet
