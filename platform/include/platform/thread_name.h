#pragma once
// Names of host threads as debuggers and process lists show them.

#include <cstddef>
#include <string>
#include <string_view>

namespace platform {

// Longest thread name the host keeps, in bytes, without the terminator.
inline constexpr std::size_t max_thread_name_length = 15;

// Names the calling thread. Longer names are cut to max_thread_name_length
// bytes ("Game Start Thread" becomes "Game Start Thre").
void set_current_thread_name(std::string_view name);

// The calling thread's name as the host keeps it.
std::string current_thread_name();

} // namespace platform
