#pragma once
// Where and why a text that the JSON library refused is not JSON, told the
// way a person fixing the file by hand needs it.

#include <cstdint>
#include <span>
#include <string>

namespace drummet {

// "line 3, column 5: expected ',' or '}', found ']'": the place of the first
// thing in `text` that strict JSON (no comments) does not allow, what would
// have been allowed there and what is there instead, with every part taken
// from the text made printable. Lines count line feeds, columns count
// characters (a byte that is no UTF-8 counts as one), both from 1; a
// missing end is placed right after the last token, where what is missing
// belongs, so trailing blank lines or spaces do not move it. Only for a text
// the JSON library refused: should this reading find nothing wrong, the
// library's own words are given.
std::string describe_json_syntax_error(std::span<const std::uint8_t> text);

} // namespace drummet
