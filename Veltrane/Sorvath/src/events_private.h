#pragma once
// State shared by the event operations and the event threads.

#include "gfx_actions_private.h"
#include "sorvath/events.h"
#include "sorvath/message_queues.h"
#include "sorvath/renderer_context.h"

// The semaphore header relies on macros of the queue headers that include it.
#include <concurrentqueue/blockingconcurrentqueue.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>

namespace sorvath {

// The game's VI mode record: 20 words in guest memory, or the built-in one.
struct ViMode {
    std::uint32_t type;
    std::uint32_t control;
    std::uint32_t width;
    std::uint32_t burst;
    std::uint32_t v_sync;
    std::uint32_t h_sync;
    std::uint32_t leap;
    std::uint32_t h_start;
    std::uint32_t x_scale;
    std::uint32_t v_current;
    struct Field {
        std::uint32_t origin;
        std::uint32_t y_scale;
        std::uint32_t v_start;
        std::uint32_t v_burst;
        std::uint32_t v_intr;
    } fields[2];
} __attribute__((may_alias));
static_assert(sizeof(ViMode) == 0x50);

inline constexpr std::uint32_t vi_blank_flag = 0x20;

struct ViState {
    const ViMode* mode = nullptr;
    std::uint32_t framebuffer = 0;
    std::uint32_t mesg_queue = 0;
    std::uint32_t message = 0;
    std::uint32_t flags = 0;
    std::uint32_t control = 0;
    std::uint32_t retrace_count = 1;
};

struct EventRegistration {
    std::uint32_t queue = 0; // 0: not registered
    std::uint32_t message = 0;
};

struct EventsState {
    std::mutex mutex; // the events mutex: registrations, VI state, event posts
    EventRegistration sp, si, ai, dp;
    ViState vi[2];
    std::size_t current_vi = 0; // the other is next
    // The framebuffer getters read one value without the mutex.
    std::atomic<std::uint32_t> current_framebuffer{0};
    std::atomic<std::uint32_t> next_framebuffer{0};

    ViRegisters presented_registers{}; // written by the "Gfx Thread" only
    std::atomic<std::uint32_t> refresh_rate{60};
    std::atomic<float> resolution_scale{1.0f};

    RspCallbacks rsp_callbacks;
    EventsCallbacks events_callbacks;

    moodycamel::BlockingConcurrentQueue<GfxAction> actions{192};
    moodycamel::BlockingConcurrentQueue<const OSTask*> tasks{192}; // null ends the task thread
    std::atomic<SetupResult> setup_result{SetupResult::success};
    std::atomic<std::int32_t> graphics_api{0};
    std::thread gfx_thread, vi_thread, task_thread;
    // Signalled by the "Gfx Thread" as its last step, once its renderer
    // context is gone: what a bounded stop waits for instead of a join. Each
    // thread has its own, so a thread let go cannot answer for a later one.
    std::shared_ptr<moodycamel::LightweightSemaphore> gfx_finished;

    ViState& next_vi() { return vi[current_vi ^ 1]; }
    ViState& current() { return vi[current_vi]; }
};
EventsState& events_state();

// Under the events mutex: posts a registered event's message.
void post_event(const EventRegistration& registration, EventKind kind);
// Under the events mutex: keeps the lock-free framebuffer copies current.
void publish_framebuffers(EventsState& state);

} // namespace sorvath
