#pragma once

#include <cstddef>
#include <string>

namespace cvrecomp {

// printf into a string of at most `most` - 1 characters (and at most 191):
// what a line shows of a value stays bounded, so an absurd one (1e300
// milliseconds) cannot make the line run on.
[[gnu::format(printf, 2, 3)]] std::string bounded_text(std::size_t most, const char* format, ...);

} // namespace cvrecomp
