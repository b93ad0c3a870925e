#pragma once
// Starting the OS layer: installing the program's callback sets and starting
// the layer's threads before the game exists.

#include "sorvath/callbacks.h"

#include <chrono>
#include <cstdint>

namespace sorvath {

// Copies every set into the OS layer's own storage. The graphics set is
// accepted but not installed: start_runtime drives it itself.
void set_callbacks(const RspCallbacks& rsp, const RendererCallbacks& renderer, const AudioCallbacks& audio,
                   const InputCallbacks& input, const GfxCallbacks& gfx, const EventsCallbacks& events,
                   const ErrorHandlingCallbacks& error_handling, const ThreadCallbacks& threads);

// On the "Game Start Thread": marks it as a game thread and starts the OS
// layer's threads and the audio output. False when it stopped short: exit
// was requested, or the start was given up (wait_for_preinit), before it
// was through; what it had not started by then it does not start, and a
// renderer that failed to set up meanwhile goes unreported. Then the game
// is not to be run either.
bool preinit(std::uint8_t* rdram, WindowHandle window);

// On the main thread, once exit is requested: waits until preinit has
// returned, or until `deadline`. True when it returned in time. False when
// it had not (still waiting for the "Gfx Thread" to make its renderer, say):
// the start is then given up, and from here on it starts nothing more.
// Either way the threads it started can be stopped as usual
// (stop_event_threads, stop_timer_thread, join_thread_cleanup); on false the
// "Game Start Thread" itself may still be inside preinit and must not be
// joined, and the "Gfx Thread" it waits for is still making the renderer.
bool wait_for_preinit(std::chrono::steady_clock::time_point deadline);

} // namespace sorvath
