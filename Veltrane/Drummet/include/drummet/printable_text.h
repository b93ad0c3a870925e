#pragma once
// Text of outside origin (an environment variable, a path the user gave, a
// name read from guest memory) as a message may show it: no control byte can
// reach the terminal or the message box, and no value floods the line.

#include <cstddef>
#include <string>
#include <string_view>

namespace drummet {

// `text` with each byte that is a control character, DEL, or not part of a
// well-formed UTF-8 character (C1 controls included) written as \xNN, and a
// backslash as \\ and a double quote as \", so that the text can stand
// between quotes. Printable UTF-8 (a non-English folder name) stays as it is.
// When the result would pass `most` bytes it ends, on a whole character or
// escape, with "..." within that bound.
std::string printable_text(std::string_view text, std::size_t most);

} // namespace drummet
