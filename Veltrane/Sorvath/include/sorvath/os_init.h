#pragma once
// Starting the OS layer: installing the program's callback sets and starting
// the layer's threads before the game exists.

#include "sorvath/callbacks.h"

#include <cstdint>

namespace sorvath {

// Copies every set into the OS layer's own storage. The graphics set is
// accepted but not installed: start_runtime drives it itself.
void set_callbacks(const RspCallbacks& rsp, const RendererCallbacks& renderer, const AudioCallbacks& audio,
                   const InputCallbacks& input, const GfxCallbacks& gfx, const EventsCallbacks& events,
                   const ErrorHandlingCallbacks& error_handling, const ThreadCallbacks& threads);

// On the "Game Start Thread": marks it as a game thread and starts the OS
// layer's threads and the audio output.
void preinit(std::uint8_t* rdram, WindowHandle window);

} // namespace sorvath
