#include "sorvath/threads.h"

#include "platform/thread_name.h"

namespace sorvath {

static ThreadCallbacks thread_callbacks;
static thread_local bool game_thread_flag = false;

void set_thread_callbacks(const ThreadCallbacks& callbacks) { thread_callbacks = callbacks; }

void mark_as_game_thread() { game_thread_flag = true; }
bool is_game_thread() { return game_thread_flag; }

void set_host_thread_name(std::string_view name) { platform::set_current_thread_name(name); }

// No game thread exists yet besides the "Game Start Thread", which the
// runtime joins itself.
void start_thread_cleanup() {}
void join_thread_cleanup() {}
bool shutdown_game_threads() { return true; }

} // namespace sorvath
