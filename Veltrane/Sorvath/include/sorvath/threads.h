#pragma once
// Guest threads on host threads, one running at a time.

#include "sorvath/callbacks.h"

#include <exception>
#include <string_view>

namespace sorvath {

// Thrown inside a game thread to unwind it when it is destroyed or the program
// exits; only the game-thread body and the game start catch it.
struct thread_terminated : std::exception {};

void set_thread_callbacks(const ThreadCallbacks& callbacks);

// The calling host thread's game-thread flag: set on game threads and on the
// "Game Start Thread", whose message sends go straight into guest queues.
void mark_as_game_thread();
bool is_game_thread();

// Names the calling host thread (the host keeps at most 15 bytes of it).
void set_host_thread_name(std::string_view name);

void start_thread_cleanup();
void join_thread_cleanup();

// Stops every game thread, waiting up to 5 seconds; true when all stopped.
bool shutdown_game_threads();

} // namespace sorvath
