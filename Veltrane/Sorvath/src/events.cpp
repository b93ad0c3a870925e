// Event registrations, the double-buffered VI state and task submission.

#include "events_private.h"

#include "drummet/guest_range.h"

#include <cstring>

namespace sorvath {

namespace {
// Names this unit in the guest-range check sites here.
constexpr const char* source_unit = "Veltrane/Sorvath/src/events";
} // namespace

// Created on first use, and shared by the VI, Gfx and SP task threads and the game-facing calls.
EventsState& events_state() {
    static EventsState state;
    return state;
}

// The queue is drained by the "Gfx Thread" in handle_gfx_action.
void post_gfx_action(const GfxAction& action) { events_state().actions.enqueue(action); }

// A queue of 0 means no registration, and then nothing is sent; callers hold the events mutex.
void post_event(const EventRegistration& registration, EventKind kind) {
    if (registration.queue != 0) enqueue_external_message(registration.queue, registration.message, false, kind);
}

// Mirrors both framebuffers into atomics so that the getters below need no lock; the caller holds
// the mutex.
void publish_framebuffers(EventsState& state) {
    state.current_framebuffer.store(state.current().framebuffer, std::memory_order_relaxed);
    state.next_framebuffer.store(state.next_vi().framebuffer, std::memory_order_relaxed);
}

void set_event_message(std::uint32_t event, std::uint32_t queue, std::uint32_t message) {
    EventsState& state = events_state();
    std::lock_guard lock(state.mutex);
    EventRegistration* registration = nullptr;
    switch (event) {
    case event_sp: registration = &state.sp; break;
    case event_si: registration = &state.si; break;
    case event_ai: registration = &state.ai; break;
    case event_dp: registration = &state.dp; break;
    // An unknown event number is ignored.
    default: return;
    }
    *registration = {queue, message};
}

// Writes the pending state, which becomes current at the next retrace; vi_tick reloads its
// countdown from it only when the running count expires.
void vi_set_event(std::uint32_t queue, std::uint32_t message, std::uint32_t retrace_count) {
    EventsState& state = events_state();
    std::lock_guard lock(state.mutex);
    ViState& next = state.next_vi();
    next.mesg_queue = queue;
    next.message = message;
    next.retrace_count = retrace_count;
}

void vi_set_mode(std::uint8_t* rdram, std::uint32_t mode) {
    // The "VI Thread" reads the record at every retrace from now on.
    const auto* record =
        &drummet::guest_record<const ViMode>(rdram, {source_unit, __LINE__, "vi_set_mode"}, "VI mode record", mode);
    EventsState& state = events_state();
    std::lock_guard lock(state.mutex);
    // The pointer into guest memory is kept and read at every retrace; its range is checked only
    // here.
    state.next_vi().mode = record;
    // Control resets to the mode's value, dropping special features set on the pending state
    // before.
    state.next_vi().control = record->control;
}

void vi_set_next_framebuffer(std::uint32_t framebuffer) {
    EventsState& state = events_state();
    std::lock_guard lock(state.mutex);
    state.next_vi().framebuffer = framebuffer;
    publish_framebuffers(state);
}

void vi_set_black(std::uint8_t active) {
    EventsState& state = events_state();
    std::lock_guard lock(state.mutex);
    std::uint32_t& flags = state.next_vi().flags;
    // The flag affects only the horizontal start in compute_vi_registers.
    flags = active != 0 ? flags | vi_blank_flag : flags & ~vi_blank_flag;
}

// Bits are applied in order, so an on and its off together end off: 0x03 sets and then clears
// gamma.
void vi_set_special_features(std::uint32_t features) {
    EventsState& state = events_state();
    std::lock_guard lock(state.mutex);
    ViState& next = state.next_vi();
    std::uint32_t& control = next.control;
    if (features & 0x01) control |= 0x08;   // gamma on
    if (features & 0x02) control &= ~0x08u; // gamma off
    if (features & 0x04) control |= 0x04;   // gamma dither on
    if (features & 0x08) control &= ~0x04u; // gamma dither off
    if (features & 0x10) control |= 0x10;   // divot on
    if (features & 0x20) control &= ~0x10u; // divot off
    if (features & 0x40) control = (control & ~0x10300u) | 0x10000; // dither filter on
    if (features & 0x80) {                                          // dither filter off
        control &= ~0x10000u;
        if (next.mode != nullptr) control |= next.mode->control & 0x300;
    }
}

// Atomics written by publish_framebuffers, read here without the mutex.
std::uint32_t vi_get_next_framebuffer() { return events_state().next_framebuffer.load(std::memory_order_relaxed); }

std::uint32_t vi_get_current_framebuffer() {
    return events_state().current_framebuffer.load(std::memory_order_relaxed);
}

void submit_rsp_task(std::uint8_t* rdram, std::uint32_t task) {
    // Other tasks go by reference: the "SP Task Thread" reads the record later.
    const auto* record = &drummet::guest_record<const OSTask>(rdram, {source_unit, __LINE__, "submit_rsp_task"},
                                                              "Signal-processor task record", task);
    EventsState& state = events_state();
    // A graphics task is copied into the action for the "Gfx Thread"; any other goes to the "SP
    // Task Thread" as a pointer into guest memory.
    if (record->type == graphics_task_type) {
        SpTaskAction action;
        std::memcpy(&action.task, record, sizeof action.task);
        state.actions.enqueue(action);
    } else {
        state.tasks.enqueue(record);
    }
}

void send_si_message() {
    EventsState& state = events_state();
    std::lock_guard lock(state.mutex);
    post_event(state.si, EventKind::si);
}

// Returned by reference: the "Gfx Thread" overwrites it at each screen update.
const ViRegisters& get_vi_registers() { return events_state().presented_registers; }

std::uint32_t get_display_refresh_rate() { return events_state().refresh_rate.load(std::memory_order_relaxed); }

float get_resolution_scale() { return events_state().resolution_scale.load(std::memory_order_relaxed); }

void set_rsp_callbacks(const RspCallbacks& callbacks) { events_state().rsp_callbacks = callbacks; }

void set_events_callbacks(const EventsCallbacks& callbacks) { events_state().events_callbacks = callbacks; }

void invoke_rsp_init() {
    if (auto init = events_state().rsp_callbacks.init) init();
}

bool invoke_rsp_run_task(std::uint8_t* rdram, const OSTask* task) {
    auto run_task = events_state().rsp_callbacks.run_task;
    // A missing callback counts as failure, which ends the program on the "SP Task Thread".
    return run_task != nullptr && run_task(rdram, task);
}

} // namespace sorvath
