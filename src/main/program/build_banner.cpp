/*
 * Prints the revision and a modified-tree note from two macros the build must define, then flushes
 * so the line comes out first.
 */
#include "build_banner.h"

#include <cstdio>

#if !defined(CV_BUILD_REVISION) || !defined(CV_BUILD_TREE_MODIFIED)
#error "the build must define CV_BUILD_REVISION and CV_BUILD_TREE_MODIFIED"
#endif

namespace cvrecomp {

void print_build_banner() {
    constexpr bool modified = CV_BUILD_TREE_MODIFIED != 0;
    std::printf("Corvane Recompiled - build %s%s\n", CV_BUILD_REVISION, modified ? " (modified working tree)" : "");
    std::fflush(stdout);
}

} // namespace cvrecomp
