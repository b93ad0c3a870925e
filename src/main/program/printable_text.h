#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace cvrecomp {

// A text from the user's files or command line as a warning line shows it:
// at most `most` bytes of it (cut at a character boundary, then "..."), with
// every byte the terminal would act on, or that would end the line early,
// escaped: NUL as \0, tab, line feed and carriage return as \t, \n and \r,
// other control bytes and bytes that are no UTF-8 as \xNN, and the C1
// controls written in UTF-8 as \u0080 to \u009F. Other UTF-8 passes as is.
std::string printable_text(std::string_view text, std::size_t most);

} // namespace cvrecomp
