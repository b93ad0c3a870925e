#include "sorvath/events.h"

namespace sorvath {

static RspCallbacks rsp_callbacks;
static EventsCallbacks events_callbacks;

void set_rsp_callbacks(const RspCallbacks& callbacks) { rsp_callbacks = callbacks; }
void set_events_callbacks(const EventsCallbacks& callbacks) { events_callbacks = callbacks; }

// No VI, graphics or task thread runs yet.
void init_events(std::uint8_t*, WindowHandle) {}
void stop_event_threads() {}

} // namespace sorvath
