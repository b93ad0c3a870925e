#include "platform/process.h"

#include <cstdio>
#include <cstdlib>

namespace platform {

void quick_exit(int status) {
    std::fflush(nullptr);
    std::quick_exit(status);
}

} // namespace platform
