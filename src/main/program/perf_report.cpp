/*
 * Counts VIs and display lists in one process-wide PerfReport, built during static initialisation
 * from whether CV_PERF is set. When count_vi says a report is due, a rate line is printed to
 * standard error. The VI thread drives the clock, while display lists only bump an atomic counter
 * that is read at each report.
 */
#include "perf_report.h"

#include <cstdio>
#include <cstdlib>

namespace cvrecomp {

bool perf_report_requested() { return std::getenv("CV_PERF") != nullptr; }

std::optional<std::string> PerfReport::count_vi(std::chrono::steady_clock::time_point now) {
    if (!enabled_) return std::nullopt;
    if (!started_) {
        started_ = true;
        last_report_ = now;
    }
    const std::uint64_t v = ++vi_total_;
    // The first VI sets last_report_ to now, so elapsed is 0 then and the first line comes a full
    // second later.
    const double elapsed = std::chrono::duration<double>(now - last_report_).count();
    if (!(elapsed >= 1.0)) return std::nullopt;

    const std::uint64_t d = display_list_total_.load();
    char line[160];
    std::snprintf(line, sizeof line, "[perf] %6.2f VI/s  %6.2f frames/s  (total vi=%llu dl=%llu)\n",
                  static_cast<double>(v - vi_total_at_last_report_) / elapsed,
                  static_cast<double>(d - display_list_total_at_last_report_) / elapsed,
                  static_cast<unsigned long long>(v), static_cast<unsigned long long>(d));
    // Rates are deltas from these snapshots: 60 VIs and 30 lists over 1.0 s print 60.00 and 30.00.
    last_report_ = now;
    vi_total_at_last_report_ = v;
    display_list_total_at_last_report_ = d;
    return line;
}

void PerfReport::count_display_list() {
    if (enabled_) ++display_list_total_;
}

static PerfReport process_report{perf_report_requested()};

void perf_count_vi() {
    if (const auto line = process_report.count_vi(std::chrono::steady_clock::now())) {
        std::fputs(line->c_str(), stderr);
        std::fflush(stderr);
    }
}

void perf_count_display_list() { process_report.count_display_list(); }

} // namespace cvrecomp
