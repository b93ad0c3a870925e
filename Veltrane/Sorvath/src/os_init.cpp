// Starting the OS layer.

#include "sorvath/os_init.h"

#include "sorvath/controller_audio.h"
#include "sorvath/errors.h"
#include "sorvath/events.h"
#include "sorvath/renderer_context.h"
#include "sorvath/threads.h"
#include "sorvath/timers.h"

namespace sorvath {

void set_callbacks(const RspCallbacks& rsp, const RendererCallbacks& renderer, const AudioCallbacks& audio,
                   const InputCallbacks& input, const GfxCallbacks&, const EventsCallbacks& events,
                   const ErrorHandlingCallbacks& error_handling, const ThreadCallbacks& threads) {
    set_rsp_callbacks(rsp);
    set_renderer_callbacks(renderer);
    set_audio_callbacks(audio);
    set_input_callbacks(input);
    set_events_callbacks(events);
    set_error_callbacks(error_handling);
    set_thread_callbacks(threads);
}

void preinit(std::uint8_t* rdram, WindowHandle window) {
    // This thread's sends go straight into guest queues.
    mark_as_game_thread();
    init_events(rdram, window);
    start_timer_thread(rdram);
    init_audio();
    start_thread_cleanup();
}

} // namespace sorvath
