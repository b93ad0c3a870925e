// The "Timer Thread" and its ordered set of armed timers.
//
// What the thread needs of an armed timer travels with the arming and is kept
// here, in host memory: the game may re-arm a timer (rewriting its record)
// while it is armed, and the set must not be ordered by a value that can
// change under it, nor read memory a game thread is writing.

#include "sorvath/timers.h"

#include "drummet/guest_range.h"
#include "sorvath/clock.h"
#include "sorvath/message_queues.h"
#include "sorvath/thread_body.h"
#include "sorvath/threads.h"

#include <concurrentqueue/blockingconcurrentqueue.h>

#include <algorithm>
#include <atomic>
#include <limits>
#include <cstring>
#include <set>
#include <thread>
#include <unordered_map>

namespace sorvath {

namespace {

constexpr const char* source_unit = "Veltrane/Sorvath/src/timers";
// The bytes of a timer record up to the last field the OS layer uses.
constexpr std::uint32_t timer_extent = timer_field::message + 4;

struct ArmedTimer {
    std::uint64_t expiry;
    std::uint64_t interval;
    std::uint32_t mesg_queue;
    std::uint32_t message;
};

// An add carries the record's values as set_timer wrote them, so the thread
// never reads a record the game may be rewriting.
struct TimerAction {
    enum Kind : std::uint8_t { add, remove, stop } kind;
    std::uint32_t timer;
    ArmedTimer values;
};

struct TimerState {
    moodycamel::BlockingConcurrentQueue<TimerAction> actions{192};
    std::thread thread;
};
TimerState timers;

// The record's 64-bit fields are the OS layer's alone, but the "Timer Thread"
// rewrites the expiry of a periodic timer while a game thread may be
// re-arming it: both sides access them atomically. The game lays OSTimer out
// with its 64-bit fields aligned, as atomic access needs.
std::atomic_ref<std::uint64_t> timer_u64(std::uint8_t* rdram, std::uint32_t timer, std::uint32_t field) {
    auto* value = reinterpret_cast<std::uint64_t*>(rdram + guest_offset(sign_extend_32(timer + field)));
    return std::atomic_ref<std::uint64_t>(*value);
}

bool fields_aligned(std::uint32_t timer) { return (timer + timer_field::interval) % 8 == 0; }

void check_timer(const drummet::GuestCheckSite& site, std::uint32_t timer) {
    drummet::check_guest_range(site, "Timer record", timer, timer_extent);
}

void write_u64(std::uint8_t* rdram, std::uint32_t timer, std::uint32_t field, std::uint64_t value) {
    if (fields_aligned(timer)) {
        timer_u64(rdram, timer, field).store(value, std::memory_order_relaxed);
    } else {
        std::memcpy(rdram + guest_offset(sign_extend_32(timer + field)), &value, sizeof value);
    }
}

// The record may sit at any address the check accepts, as for the 64-bit
// fields: a typed store at an odd one would be undefined.
void write_u32(std::uint8_t* rdram, std::uint32_t timer, std::uint32_t field, std::uint32_t value) {
    std::memcpy(rdram + guest_offset(sign_extend_32(timer + field)), &value, sizeof value);
}

// Armed timers by expiry, then address; owned by the "Timer Thread" alone.
class ArmedSet {
public:
    void arm(std::uint32_t timer, const ArmedTimer& armed) {
        disarm(timer);
        order_.emplace(armed.expiry, timer);
        timers_[timer] = armed;
    }
    void disarm(std::uint32_t timer) {
        auto found = timers_.find(timer);
        if (found == timers_.end()) return;
        order_.erase({found->second.expiry, timer});
        timers_.erase(found);
    }
    bool empty() const { return order_.empty(); }
    std::pair<std::uint32_t, ArmedTimer> take_first() {
        const std::uint32_t timer = order_.begin()->second;
        const ArmedTimer armed = timers_.at(timer);
        disarm(timer);
        return {timer, armed};
    }

private:
    std::set<std::pair<std::uint64_t, std::uint32_t>> order_;
    std::unordered_map<std::uint32_t, ArmedTimer> timers_;
};

// False for the stop action.
bool apply(ArmedSet& armed, const TimerAction& action) {
    switch (action.kind) {
    case TimerAction::add: armed.arm(action.timer, action.values); return true;
    case TimerAction::remove: armed.disarm(action.timer); return true;
    case TimerAction::stop: return false;
    }
    return false;
}

// Nanoseconds on the steady clock's scale at which a tick count is reached.
std::int64_t tick_deadline_ns(std::uint64_t ticks) {
    // A countdown is a 64-bit guest value: a deadline past what the host
    // clock can name is one that never comes, not one that wrapped into the
    // past and fires at once.
    const auto microseconds = static_cast<unsigned __int128>(ticks) * 1000 / 46875;
    const __int128 deadline = get_clock_origin() + static_cast<__int128>(microseconds) * 1000;
    return static_cast<std::int64_t>(std::min<__int128>(deadline, std::numeric_limits<std::int64_t>::max()));
}

// From now until the tick count `ticks`; never wraps, whatever the clock's origin.
std::int64_t remaining_until_ns(std::uint64_t ticks) {
    const __int128 remaining = __int128{tick_deadline_ns(ticks)} - get_clock_origin() - get_elapsed_ns();
    return static_cast<std::int64_t>(std::min<__int128>(remaining, std::numeric_limits<std::int64_t>::max()));
}

void fire(std::uint8_t* rdram, ArmedSet& armed, std::uint32_t timer, ArmedTimer fired) {
    enqueue_external_message(fired.mesg_queue, fired.message, false, EventKind::timer);
    if (fired.interval != 0) {
        // arm_timer takes an address that nobody checked.
        check_timer({source_unit, __LINE__, "fire"}, timer);
        fired.expiry = get_count_ticks() + fired.interval;
        write_u64(rdram, timer, timer_field::expiry, fired.expiry);
        armed.arm(timer, fired);
    }
}

void timer_thread_func(std::uint8_t* rdram) {
    run_thread_body([rdram] {
        set_host_thread_name("Timer Thread");
        set_host_thread_priority(3);
        ArmedSet armed;
        TimerAction action;
        while (true) {
            while (timers.actions.try_dequeue(action)) {
                if (!apply(armed, action)) return;
            }
            while (armed.empty()) {
                timers.actions.wait_dequeue(action);
                if (!apply(armed, action)) return;
            }
            const auto [timer, first] = armed.take_first();
            const std::int64_t remaining_ns = remaining_until_ns(first.expiry);
            // Wait the whole remaining time, rounded up: a timer never fires
            // before its expiry.
            if (remaining_ns > 0 && timers.actions.wait_dequeue_timed(action, (remaining_ns + 999) / 1000)) {
                armed.arm(timer, first);
                if (!apply(armed, action)) return;
                continue;
            }
            fire(rdram, armed, timer, first);
        }
    });
}

} // namespace

std::int32_t set_timer(std::uint8_t* rdram, std::uint32_t timer, std::uint64_t countdown, std::uint64_t interval,
                       std::uint32_t mesg_queue, std::uint32_t message) {
    if (countdown == 0) countdown = interval;
    check_timer({source_unit, __LINE__, "set_timer"}, timer);
    const ArmedTimer values{get_count_ticks() + countdown, interval, mesg_queue, message};
    write_u64(rdram, timer, timer_field::expiry, values.expiry);
    write_u64(rdram, timer, timer_field::interval, values.interval);
    write_u32(rdram, timer, timer_field::mesg_queue, mesg_queue);
    write_u32(rdram, timer, timer_field::message, message);
    arm_timer(timer, values.expiry, interval, mesg_queue, message);
    return 0;
}

void arm_timer(std::uint32_t timer, std::uint64_t expiry, std::uint64_t interval, std::uint32_t mesg_queue,
               std::uint32_t message) {
    timers.actions.enqueue({TimerAction::add, timer, {expiry, interval, mesg_queue, message}});
}

void start_timer_thread(std::uint8_t* rdram) { timers.thread = std::thread(timer_thread_func, rdram); }

void stop_timer_thread() {
    if (!timers.thread.joinable()) return;
    timers.actions.enqueue({TimerAction::stop, 0, {}});
    timers.thread.join();
}

} // namespace sorvath
