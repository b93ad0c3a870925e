/*
 * Formats printf-style text into a std::string by measuring first and then writing in place.
 */
#include "app/string_util.h"

#include <cstdarg>
#include <cstdio>

namespace Plix {

std::string stringPrintf(const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    va_list measuring;
    // The measuring call uses up its list, so it gets a copy and the write keeps an unused one.
    va_copy(measuring, arguments);
    const int length = std::vsnprintf(nullptr, 0, format, measuring);
    va_end(measuring);
    std::string result;
    // A zero length or a negative one from a format error gives an empty string.
    if (length > 0) {
        // The terminator goes into the string's own spare byte.
        result.resize(static_cast<std::size_t>(length));
        std::vsnprintf(result.data(), result.size() + 1, format, arguments);
    }
    va_end(arguments);
    return result;
}

} // namespace Plix
