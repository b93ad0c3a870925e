// Where the test game's report goes: standard output, unless a harness
// takes it.

#include "testgame/testgame.h"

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

} // namespace

void set_report_callback(ReportCallback callback) { report_callback = callback; }

void send_report(const Report& report) { report_callback(report); }

} // namespace testgame
