#pragma once
// printf-style formatting into a string, for messages built on hot paths
// that should not pull in a formatting library's headers.

#include <string>

namespace Plix {

// The C library's snprintf rules; a formatting error gives the empty string.
std::string stringPrintf(const char* format, ...) __attribute__((format(printf, 1, 2)));

} // namespace Plix
