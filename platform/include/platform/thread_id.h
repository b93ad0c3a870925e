#pragma once
// Host thread ids, as process lists and debuggers show them.

#include <cstdint>

namespace platform {

// The calling thread's id, unique among the live threads of the system.
std::uint32_t current_thread_id();

} // namespace platform
