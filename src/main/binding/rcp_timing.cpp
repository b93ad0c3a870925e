/*
 * Holds the game's scheduler after each graphics task so that tasks keep roughly the console's
 * pace. rcp_timing_task_start stamps each start and folds the gap since the previous start into a
 * running average. rcp_timing_task_done snapshots the aim words and fixes the budget once. It then
 * yields until the deadline (start plus budget), a half-second cap, or a recent wait-hook call
 * ends the hold. The wait hook records when the game is polling on its own. All shared values sit
 * in one static state of relaxed atomics, so no hook locks, and readers may see slightly old
 * values.
 */
#include "rcp_timing.h"

#include "config.h"
#include "renderer_binding.h"

#include "recomp.h"
#include "sorvath/threads.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>

namespace cvrecomp::renderer {

static constexpr const char* log_tag = "[timing]";

static constexpr double default_budget_ms = 36.5;
// A single hold lasts at most half a second from completion, even when the deadline lies further
// out.
static constexpr std::int64_t hold_cap_ns = 500'000'000;
// A wait-hook call this recent means the game is already waiting on its own.
static constexpr std::int64_t recent_wait_ns = 5'000'001;

// Written by the scheduler's game thread, read by the graphics thread and by
// other game threads; readers accept a slightly stale value.
struct TimingState {
    std::atomic<std::int64_t> previous_start_ns{0};
    std::atomic<double> average_interval_ms{0.0};
    std::atomic<std::int64_t> current_start_ns{0};
    std::atomic<std::int64_t> last_wait_ns{0};
    std::atomic<double> configured_budget_ms{0.0};
    std::atomic<double> override_budget_ms{-1.0}; // below 0: none
    std::once_flag budget_once;
    // A plain double is enough: std::call_once makes the write visible to every later caller.
    double effective_budget_ms = 0.0; // written once, under budget_once
};
static TimingState state;

static std::int64_t steady_now_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

TimingHost default_timing_host() { return {steady_now_ns, sorvath::yield_game_thread}; }

void set_rcp_frame_ms(double milliseconds) {
    state.configured_budget_ms.store(milliseconds, std::memory_order_relaxed);
}

void set_rcp_frame_ms_override(std::optional<double> milliseconds) {
    // The hold's arithmetic would overflow on a budget past the bound.
    const bool usable = milliseconds && *milliseconds >= 0.0 && *milliseconds <= largest_rcp_frame_ms;
    state.override_budget_ms.store(usable ? *milliseconds : -1.0, std::memory_order_relaxed);
}

double get_frame_interval_ms() { return state.average_interval_ms.load(std::memory_order_relaxed); }

void rcp_timing_task_start(const TimingHost& host) {
    const std::int64_t now = host.now_ns();
    // The exchange stores this start and fetches the previous one in one step. A 0 marks the first
    // task, so no interval is formed then.
    const std::int64_t previous = state.previous_start_ns.exchange(now, std::memory_order_relaxed);
    if (previous != 0) {
        const double interval = static_cast<double>(now - previous) / 1'000'000.0;
        // Gaps outside 1..250 ms are dropped. Accepted ones enter with weight 1/4: an average of
        // 33.3 and a new 50 give 12.5 + 24.975 = 37.475. The first accepted gap seeds the average
        // directly.
        if (interval >= 1.0 && interval <= 250.0) {
            const double average = state.average_interval_ms.load(std::memory_order_relaxed);
            state.average_interval_ms.store(average == 0.0 ? interval : 0.25 * interval + 0.75 * average,
                                            std::memory_order_relaxed);
        }
    }
    // rcp_timing_task_done counts its deadline from this value.
    state.current_start_ns.store(now, std::memory_order_relaxed);
}

double compute_rcp_frame_budget() {
    const double configured = state.configured_budget_ms.load(std::memory_order_relaxed);
    const double override_ms = state.override_budget_ms.load(std::memory_order_relaxed);
    // A configured value of 0 or below falls back to the default, so only the override can reach 0
    // and turn pacing off.
    const double budget = override_ms >= 0.0 ? override_ms : configured > 0.0 ? configured : default_budget_ms;
    if (budget > 0.0) {
        std::fprintf(stderr, "%s RCP graphics-task budget: %.3f ms (%.2f fps cap)\n", log_tag, budget, 1000.0 / budget);
    } else {
        std::fprintf(stderr, "%s RCP graphics-task budget: 0 ms (pacing off)\n", log_tag);
    }
    return budget;
}

static AimStateSnapshot read_aim_words(std::uint8_t* rdram) {
    return {mem_s32(rdram, sign_extend_32(0x8011D4BC)), mem_s32(rdram, sign_extend_32(0x8011D4CC)),
            mem_s32(rdram, sign_extend_32(0x8011D1CC)), mem_s32(rdram, sign_extend_32(0x800EBC00))};
}

void rcp_timing_task_done(std::uint8_t* rdram, const TimingHost& host) {
    store_aim_state_snapshot(read_aim_words(rdram));
    // Aim words are captured on every completion, before the budget check, so they keep updating
    // even with pacing off.
    std::call_once(state.budget_once, [] { state.effective_budget_ms = compute_rcp_frame_budget(); });
    const double budget = state.effective_budget_ms;
    if (budget <= 0.0) return;

    // Truncates to whole microseconds before scaling: 36.5 ms becomes 36,500 µs, then 36,500,000
    // ns.
    const std::int64_t budget_ns = static_cast<std::int64_t>(budget * 1000.0) * 1000;
    const std::int64_t deadline = state.current_start_ns.load(std::memory_order_relaxed) + budget_ns;
    const std::int64_t target = std::min(deadline, host.now_ns() + hold_cap_ns);
    while (true) {
        const std::int64_t now = host.now_ns();
        if (now >= target) return;
        // A wait-hook call within the last 5 ms ends the hold, because the game is already
        // yielding through that hook.
        if (now - state.last_wait_ns.load(std::memory_order_relaxed) < recent_wait_ns) return;
        host.yield(rdram);
    }
}

void rcp_timing_wait_hook(std::uint8_t* rdram, const TimingHost& host) {
    // Stamped before yielding, so a hold that checks during this yield already sees it.
    state.last_wait_ns.store(host.now_ns(), std::memory_order_relaxed);
    host.yield(rdram);
}

} // namespace cvrecomp::renderer
