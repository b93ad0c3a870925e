// Where the test game's report goes (standard output, unless a harness
// takes it) and whether the game draws on after it.

#include "testgame/testgame.h"

#include <atomic>
#include <cstdio>

namespace testgame {

namespace {

void print_report(const Report& report) {
    for (const Check& check : report.checks) {
        std::printf("[testgame] %s: %s\n", check.name.c_str(), check.passed ? "ok" : "FAILED");
    }
    std::fflush(stdout);
}

ReportCallback report_callback = print_report;
// Set by the program's thread, read by the game's.
std::atomic<bool> keep_drawing_on{false};

} // namespace

void set_report_callback(ReportCallback callback) { report_callback = callback; }

void send_report(const Report& report) { report_callback(report); }

void set_keep_drawing(bool on) { keep_drawing_on.store(on, std::memory_order_relaxed); }
bool keep_drawing() { return keep_drawing_on.load(std::memory_order_relaxed); }

} // namespace testgame
