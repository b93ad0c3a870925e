#pragma once
// Text of outside origin (a line of the user's config.toml, an environment
// variable, a path the user gave, a name read from guest memory) as a
// message may show it: no control byte can reach the terminal or the message
// box, nothing can end the line early, and no value floods it.

#include <cstddef>
#include <string>
#include <string_view>

namespace drummet {

// At most `most` bytes of `text` (cut at a character boundary, then "..."),
// with every byte the terminal would act on, or that would end the line
// early, escaped: NUL as \0, tab, line feed and carriage return as \t, \n
// and \r, other control bytes, DEL and bytes that are no UTF-8 as \xNN, and
// the C1 controls written in UTF-8 as \u0080 to \u009F. Other UTF-8 (a
// non-English folder name) passes as is. Applying it again to its result
// changes nothing, so a line made of shown parts can be passed through it
// whole.
std::string printable_text(std::string_view text, std::size_t most);

// The length of the well-formed UTF-8 character at the start of `text`: 1
// for ASCII; 0 when none starts there (an empty text, a byte that starts
// none, an overlong form, a surrogate, a value past U+10FFFF, a character
// cut short).
std::size_t utf8_sequence_size(std::string_view text);

} // namespace drummet
