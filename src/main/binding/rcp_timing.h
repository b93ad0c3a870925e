#pragma once
// Paces the game's scheduler the way the console's RCP did: the host renderer
// finishes a graphics task almost at once, so the scheduler is held after each
// task's completion until the task's budget has passed. The translated
// scheduler code calls the three hooks; the completion hook also captures the
// aim words for mouse aim and extended aim.

#include <cstdint>

namespace cvrecomp::renderer {

// What the hooks take from the host, replaceable so that a test can drive a
// clock of its own and see every yield.
struct TimingHost {
    std::int64_t (*now_ns)();             // a monotonic clock, in nanoseconds
    void (*yield)(std::uint8_t* rdram);   // lets other game threads run
};
// The steady clock and sorvath::yield_game_thread.
TimingHost default_timing_host();

// The averaged interval between graphics-task starts in milliseconds; 0 until
// two starts 1..250 ms apart have been seen. Any thread; may be slightly stale.
double get_frame_interval_ms();

// Before the scheduler submits a graphics task.
void rcp_timing_task_start(const TimingHost& host = default_timing_host());
// After the scheduler received a task's completion, before it forwards it:
// captures the aim words, then holds until the task's budget has passed, a
// wait-hook call was seen within the last 5 ms, or half a second at most.
void rcp_timing_task_done(std::uint8_t* rdram, const TimingHost& host = default_timing_host());
// Once per round of the game's polling wait.
void rcp_timing_wait_hook(std::uint8_t* rdram, const TimingHost& host = default_timing_host());

// The budget: the override (CV_RCP_FRAME_MS, checked by the program) when
// set, else the configured value, else 36.5 ms when that is not above 0;
// announced on standard error. 0 turns pacing off, and the line then claims
// no cap. The hooks compute it once, at the first completion; later calls
// change nothing there.
double compute_rcp_frame_budget();

} // namespace cvrecomp::renderer
