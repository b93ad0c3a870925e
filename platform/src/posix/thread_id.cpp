/*
 * Gives the calling thread's kernel thread id, narrowed to 32 bits.
 */
#include "platform/thread_id.h"

#include <unistd.h>

namespace platform {

std::uint32_t current_thread_id() { return static_cast<std::uint32_t>(gettid()); }

} // namespace platform
