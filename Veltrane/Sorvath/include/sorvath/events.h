#pragma once
// Events and the OS layer's VI, graphics and task threads.

#include "sorvath/callbacks.h"

#include <cstdint>

namespace sorvath {

void set_rsp_callbacks(const RspCallbacks& callbacks);
void set_events_callbacks(const EventsCallbacks& callbacks);

// Starts the "Gfx Thread", the "SP Task Thread" and the "VI Thread".
void init_events(std::uint8_t* rdram, WindowHandle window);
// Joins the threads init_events started; called once the exit flag is set.
void stop_event_threads();

} // namespace sorvath
