#pragma once
// The first line the program prints: which sources it was built from.

namespace cvrecomp {

// Prints "Corvane Recompiled - build <revision>" on standard output, with
// " (modified working tree)" appended when the build's sources differed from
// that revision, and flushes. Both were fixed when the build was configured.
void print_build_banner();

} // namespace cvrecomp
