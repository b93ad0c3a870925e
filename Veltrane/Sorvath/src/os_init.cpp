// Starting the OS layer.

#include "sorvath/os_init.h"

#include "os_start_private.h"

#include "drummet/runtime.h"
#include "sorvath/controller_audio.h"
#include "sorvath/errors.h"
#include "sorvath/events.h"
#include "sorvath/renderer_context.h"
#include "sorvath/threads.h"
#include "sorvath/timers.h"

#include <condition_variable>

namespace sorvath {

namespace {

// Between the start thread and the main thread's bounded wait for it.
struct StartGate {
    std::mutex mutex;
    std::condition_variable changed;
    bool returned = false; // preinit is through
    bool given_up = false; // the main thread stopped waiting for it
};
// Never destroyed: a start thread given up may still be in it as the process
// ends.
StartGate& gate = *new StartGate;

bool start_timer_audio_and_cleanup(std::uint8_t* rdram) {
    const auto step = claim_start_step();
    if (!step) return false;
    start_timer_thread(rdram);
    init_audio();
    start_thread_cleanup();
    return true;
}

} // namespace

std::unique_lock<std::mutex> claim_start_step() {
    std::unique_lock lock(gate.mutex);
    if (gate.given_up || drummet::exit_requested()) lock.unlock();
    return lock;
}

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

bool preinit(std::uint8_t* rdram, WindowHandle window) {
    // This thread's sends go straight into guest queues.
    mark_as_game_thread();
    const bool through = init_events(rdram, window) && start_timer_audio_and_cleanup(rdram);
    {
        std::lock_guard lock(gate.mutex);
        gate.returned = true;
    }
    gate.changed.notify_all();
    return through;
}

bool wait_for_preinit(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock lock(gate.mutex);
    if (gate.changed.wait_until(lock, deadline, [] { return gate.returned; })) return true;
    gate.given_up = true;
    return false;
}

} // namespace sorvath
