// The "VI Thread", the "Gfx Thread" and the "SP Task Thread".

#include "events_private.h"
#include "os_start_private.h"

#include "drummet/runtime.h"
#include "sorvath/clock.h"
#include "sorvath/controller_audio.h"
#include "sorvath/errors.h"
#include "sorvath/thread_body.h"
#include "sorvath/threads.h"

#include <chrono>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>

namespace sorvath {

namespace {

// 320 x 240 with 16-bit pixels: what the screen shows before the game sets a mode.
constexpr ViMode builtin_mode = {
    2, 0x311E, 0x140, 0x03E52239, 0x20D, 0xC15, 0x0C150C15, 0x006C02EC, 0x200, 0,
    {{0x280, 0x400, 0x002501FF, 0x000E0204, 2}, {0x280, 0x400, 0x002501FF, 0x000E0204, 2}},
};
// Two blank 320 x 240 16-bit images shown in turn before the game starts.
constexpr std::uint32_t builtin_framebuffers[2] = {0x80700000, 0x80725800};

// Each wait is bounded so that the loop checks exit_requested at least once a millisecond.
constexpr auto gfx_action_wait = std::chrono::milliseconds(1);

// A null mode yields zero mode fields, while control and origin still come from the state; only
// the first field record is used.
ViRegisters compute_vi_registers(const ViState& state) {
    static constexpr ViMode no_mode{};
    const ViMode& mode = state.mode != nullptr ? *state.mode : no_mode;
    const ViMode::Field& field = mode.fields[0];
    ViRegisters registers{};
    registers[vi_control] = state.control;
    registers[vi_origin] = virtual_to_physical(state.framebuffer) + field.origin;
    registers[vi_width] = mode.width;
    registers[vi_burst] = mode.burst;
    registers[vi_v_sync] = mode.v_sync;
    registers[vi_h_sync] = mode.h_sync;
    registers[vi_leap] = mode.leap;
    registers[vi_x_scale] = mode.x_scale;
    // Blanking is shown by a zero horizontal start.
    registers[vi_h_start] = (state.flags & vi_blank_flag) != 0 ? 0 : mode.h_start;
    registers[vi_v_start] = field.v_start;
    registers[vi_v_burst] = field.v_burst;
    registers[vi_v_intr] = field.v_intr;
    registers[vi_y_scale] = field.y_scale;
    registers[vi_v_current] = 0;
    return registers;
}

// One retrace, steps that run under the events mutex.
void vi_tick(EventsState& state, ViRegisters& last_registers, std::uint32_t& countdown, std::size_t& blank_image) {
    std::lock_guard lock(state.mutex);
    const bool started = drummet::is_game_started();
    // Before the game starts, the built-in mode is shown with the two blank images in turn,
    // flipping blank_image between 0 and 1.
    if (!started) {
        state.next_vi().mode = &builtin_mode;
        state.next_vi().framebuffer = builtin_framebuffers[blank_image];
        blank_image ^= 1;
    }
    // The update carries the registers worked out at the previous retrace, so what is presented
    // lags the state by one tick.
    state.actions.enqueue(ScreenUpdateAction{last_registers});
    last_registers = compute_vi_registers(state.next_vi());

    // The pending state becomes current, and the new pending state starts as a copy of it, so the
    // game's later changes build on what is shown.
    state.current_vi ^= 1;
    state.next_vi() = state.current();
    publish_framebuffers(state);

    if (started) {
        // countdown starts at 1, so the first started retrace posts; after that it reloads from
        // the current retrace_count.
        if (--countdown == 0) {
            const ViState& current = state.current();
            post_event({current.mesg_queue, current.message}, EventKind::vi);
            countdown = current.retrace_count;
        }
        // Once the game has started, the AI event is posted at every retrace.
        post_event(state.ai, EventKind::ai);
    }
}

void vi_thread_func() {
    run_thread_body([] {
        set_host_thread_name("VI Thread");
        set_host_thread_priority(4);
        EventsState& state = events_state();
        ViRegisters last_registers{};
        std::uint32_t countdown = 1;
        std::size_t blank_image = 0;
        std::int64_t tick = 0;
        const auto origin = std::chrono::steady_clock::time_point(std::chrono::nanoseconds(get_clock_origin()));
        while (!drummet::exit_requested()) {
            // Ticks are placed from the origin, not from the previous tick, so
            // they never drift; a late thread skips ticks rather than bursting.
            auto target = origin + std::chrono::microseconds(tick * 1'000'000 / 60);
            const auto now = std::chrono::steady_clock::now();
            // A target 2 s or more ahead is pulled back to now rather than slept toward.
            if (target - now >= std::chrono::seconds(2)) target = now;
            sleep_until(target);
            // The next tick comes from the elapsed time: 1.02 s elapsed gives 61 + 1 = 62, a
            // target of 1,033,333 µs past the origin.
            tick = 60 * get_elapsed_ns() / 1'000'000'000 + 1;

            vi_tick(state, last_registers, countdown, blank_image);
            // The callback runs after vi_tick has released the mutex.
            if (auto vi_callback = state.events_callbacks.vi_callback) vi_callback();
        }
    });
}

void handle_gfx_action(EventsState& state, RendererContext& context, GraphicsConfig& applied,
                       bool& present_early_enabled, GfxAction& action) {
    if (std::holds_alternative<UpdateConfigAction>(action)) {
        const GraphicsConfig next = get_graphics_config();
        // The config counts as applied only when the renderer accepts it; otherwise the next
        // UpdateConfigAction compares against the old one.
        if (context.update_config(applied, next)) applied = next;
    } else if (auto* update = std::get_if<ScreenUpdateAction>(&action)) {
        state.presented_registers = update->registers;
        context.update_screen();
        state.refresh_rate.store(context.get_display_refresh_rate(), std::memory_order_relaxed);
        state.resolution_scale.store(context.get_resolution_scale(), std::memory_order_relaxed);
    } else if (auto* task = std::get_if<SpTaskAction>(&action)) {
        // Present-early is switched on once, at the first task after the game starts.
        if (!present_early_enabled && drummet::is_game_started()) {
            context.enable_present_early();
            present_early_enabled = true;
        }
        {
            // SP is posted before the display list is sent and DP after it; each post holds the
            // mutex, as post_event needs.
            std::lock_guard lock(state.mutex);
            post_event(state.sp, EventKind::sp);
        }
        context.send_dl(task->task);
        std::lock_guard lock(state.mutex);
        post_event(state.dp, EventKind::dp);
    }
}

// The thread holds its own share of finished, so the signal stays alive after stop_event_threads
// detaches it and drops its copy.
void gfx_thread_func(std::uint8_t* rdram, moodycamel::LightweightSemaphore* ready, WindowHandle window,
                     std::shared_ptr<moodycamel::LightweightSemaphore> finished) {
    run_thread_body([&] {
        set_host_thread_name("Gfx Thread");
        set_host_thread_priority(1);
        EventsState& state = events_state();
        GraphicsConfig applied = get_graphics_config();

        std::unique_ptr<RendererContext> context = create_render_context(rdram, window, applied.developer_mode);
        state.graphics_api.store(context->get_graphics_api());
        // On failure the result is stored before ready is signalled, because init_events reads it
        // right after its wait.
        if (!context->is_valid()) {
            state.setup_result.store(context->get_setup_result());
            ready->signal();
            return;
        }
        // The init callbacks run before ready, so init_events cannot go on before the RSP side is
        // set up.
        if (auto gfx_init = state.events_callbacks.gfx_init_callback) gfx_init();
        invoke_rsp_init();
        ready->signal();

        bool present_early_enabled = false;
        while (!drummet::exit_requested()) {
            GfxAction action;
            if (state.actions.wait_dequeue_timed(action, gfx_action_wait)) {
                handle_gfx_action(state, *context, applied, present_early_enabled, action);
            }
        }
        // The context is shut down only after the runtime reports the renderer's shutdown.
        drummet::wait_for_renderer_shutdown();
        context->shutdown();
    });
    // Signalled after the body, including its early return on an invalid context.
    finished->signal();
}

void task_thread_func(std::uint8_t* rdram, moodycamel::LightweightSemaphore* ready) {
    run_thread_body([&] {
        set_host_thread_name("SP Task Thread");
        set_host_thread_priority(1);
        EventsState& state = events_state();
        ready->signal();
        while (true) {
            const OSTask* task = nullptr;
            state.tasks.wait_dequeue(task);
            // A null task is the stop request that stop_event_threads enqueues.
            if (task == nullptr) return;
            if (!invoke_rsp_run_task(rdram, task)) {
                // The fatal end's step runs before anything is printed, then the exit reports.
                begin_fatal_end();
                std::fprintf(stderr, "Failed to execute task type: %u\n", task->type);
                exit_with_error("Veltrane/Sorvath/src/events", 282, "task_thread_func", 1);
            }
            std::lock_guard lock(state.mutex);
            // A non-graphics task posts SP only once it has run.
            post_event(state.sp, EventKind::sp);
        }
    });
}

// True once the "Gfx Thread" has signalled its end; false when the deadline
// came first.
bool wait_for_gfx_thread(moodycamel::LightweightSemaphore& finished,
                         std::chrono::steady_clock::time_point deadline) {
    // A max deadline waits with no bound.
    if (deadline == std::chrono::steady_clock::time_point::max()) {
        finished.wait();
        return true;
    }
    const auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - std::chrono::steady_clock::now());
    // A deadline already past gets one non-blocking try.
    if (left.count() <= 0) return finished.tryWait();
    return finished.wait(left.count());
}

// Other results give an empty reason: init_events then reports nothing but still throws.
std::string setup_failure_reason(SetupResult result, std::int32_t api) {
    static const std::string driver_hint = "\nPlease make sure your GPU drivers and your OS are up to date.";
    switch (result) {
    case SetupResult::dynamic_libraries_not_found:
        return "Failed to load dynamic libraries. Make sure the DLLs are next to the recomp executable.";
    case SetupResult::graphics_api_not_supported:
        return get_graphics_api_name(api) + " is not supported on this platform. Please select a different graphics API.";
    case SetupResult::graphics_api_failure:
        return "Unable to initialize " + get_graphics_api_name(api) + "." + driver_hint;
    case SetupResult::graphics_device_not_found:
        return "Unable to find compatible graphics device." + driver_hint;
    default:
        return {};
    }
}

} // namespace

bool init_events(std::uint8_t* rdram, WindowHandle window) {
    EventsState& state = events_state();
    // The semaphores live on this stack; both are waited on below, so the threads signal them
    // before this call returns.
    moodycamel::LightweightSemaphore gfx_ready, task_ready;
    {
        // Each start step is claimed; a quit in the meantime makes the claim fail and init_events
        // return false.
        const auto step = claim_start_step();
        if (!step) return false;
        state.gfx_finished = std::make_shared<moodycamel::LightweightSemaphore>();
        state.gfx_thread = std::thread(gfx_thread_func, rdram, &gfx_ready, window, state.gfx_finished);
        state.task_thread = std::thread(task_thread_func, rdram, &task_ready);
    }
    // Making the device may take many seconds (a software driver on a busy
    // machine); a quit meanwhile does not wait for it (wait_for_preinit).
    gfx_ready.wait();
    task_ready.wait();

    const SetupResult result = state.setup_result.load();
    {
        const auto step = claim_start_step();
        // Whoever quit meanwhile needs no VI, nor a word on a renderer that
        // failed.
        if (!step) return false;
        if (result == SetupResult::success) {
            state.vi_thread = std::thread(vi_thread_func);
            return true;
        }
    }
    const std::string reason = setup_failure_reason(result, state.graphics_api.load());
    if (!reason.empty()) report_error(("An error has been encountered on startup: " + reason).c_str());
    throw std::runtime_error("Failed to initialize the renderer");
}

bool stop_event_threads(std::chrono::steady_clock::time_point graphics_deadline) {
    EventsState& state = events_state();
    bool graphics_stopped = true;
    if (state.gfx_thread.joinable()) {
        graphics_stopped = wait_for_gfx_thread(*state.gfx_finished, graphics_deadline);
        if (graphics_stopped) {
            state.gfx_thread.join();
        } else {
            // It goes on with its own copy of the signal; nothing here
            // waits for it again.
            state.gfx_thread.detach();
        }
        state.gfx_finished.reset();
    }
    // The VI loop ends on exit_requested; this join waits for that.
    if (state.vi_thread.joinable()) state.vi_thread.join();
    if (state.task_thread.joinable()) {
        // The null task makes the task thread's loop return.
        state.tasks.enqueue(nullptr);
        state.task_thread.join();
    }
    // Only the graphics wait has a deadline; the VI and task joins wait as long as they take.
    return graphics_stopped;
}

} // namespace sorvath
