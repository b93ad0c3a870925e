#pragma once
// The performance report switched on by CV_PERF: once a second, the VIs and
// display lists per second since the last report, on standard error.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace cvrecomp {

// Whether CV_PERF is in the environment, whatever its value (empty counts).
// The report reads it once, before main.
bool perf_report_requested();

// The counters and the report rule, with the clock left to the caller.
class PerfReport {
public:
    explicit PerfReport(bool enabled) : enabled_(enabled) {}

    // One VI at `now`, on the "VI Thread" only. Returns the report line (with
    // its line end) when at least a second has passed since the last report;
    // the first VI starts the first second. Nothing at all when disabled.
    std::optional<std::string> count_vi(std::chrono::steady_clock::time_point now);
    // One display list; callable from any thread. Nothing when disabled.
    void count_display_list();

    std::uint64_t vi_total() const { return vi_total_.load(); }
    std::uint64_t display_list_total() const { return display_list_total_.load(); }

private:
    const bool enabled_;
    std::atomic<std::uint64_t> vi_total_{0};
    std::atomic<std::uint64_t> display_list_total_{0};
    bool started_ = false;
    std::chrono::steady_clock::time_point last_report_;
    std::uint64_t vi_total_at_last_report_ = 0;
    std::uint64_t display_list_total_at_last_report_ = 0;
};

// Called by game_vi_callback for every VI ("VI Thread"): prints the report
// line when one is due.
void perf_count_vi();
// Called by the renderer context for every display list it receives
// ("Gfx Thread").
void perf_count_display_list();

} // namespace cvrecomp
