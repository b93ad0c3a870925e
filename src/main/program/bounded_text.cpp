/*
 * Formats into a 192-byte stack buffer, which vsnprintf cuts to the smaller of `most` and that
 * size, terminator included.
 */
#include "bounded_text.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>

namespace cvrecomp {

std::string bounded_text(std::size_t most, const char* format, ...) {
    char text[192];
    std::va_list args;
    va_start(args, format);
    std::vsnprintf(text, std::min(most, sizeof text), format, args);
    va_end(args);
    return text;
}

} // namespace cvrecomp
