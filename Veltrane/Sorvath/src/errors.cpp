#include "sorvath/errors.h"

#include "platform/process.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

namespace sorvath {

namespace {

std::atomic<void (*)(const std::string&)> show_error_callback{nullptr};
std::atomic<void (*)()> fatal_end_step{nullptr};
std::atomic<bool> fatal_end_begun{false};
// The thread that took the first fatal end, while it runs the step.
thread_local bool ending_here = false;

// Only the first fatal end runs the step and ends the process; it does so
// within the step's bound, so any other waits for it rather than race it
// to the exit. The step comes before anything is printed: an output whose
// reader has gone, or that blocks, must not cost the saves.
void take_the_fatal_end() {
    if (ending_here) return;
    if (fatal_end_begun.exchange(true)) {
        while (true)
            std::this_thread::sleep_for(std::chrono::hours(1));
    }
    ending_here = true;
    if (auto step = fatal_end_step.load()) step();
}

} // namespace

void set_error_callbacks(const ErrorHandlingCallbacks& callbacks) {
    show_error_callback.store(callbacks.show_error);
}

void report_error(const char* text) {
    std::fprintf(stderr, "%s\n", text);
    show_error(text);
}

void show_error(const char* text) {
    // The fatal end's own report is still shown; any other would hold it up.
    if (fatal_end_begun.load() && !ending_here) return;
    if (auto show = show_error_callback.load()) show(text);
}

void set_fatal_end_step(void (*step)()) { fatal_end_step.store(step); }

void begin_fatal_end() { take_the_fatal_end(); }

void fatal_error(const char* text, const char* file, int line, const char* function, int status) {
    take_the_fatal_end();
    report_error(text);
    exit_with_error(file, line, function, status);
}

void exit_with_error(const char* file, int line, const char* function, int status) {
    take_the_fatal_end();
    // What the program printed just before comes out ahead of the exit line.
    std::fflush(stdout);
    std::fprintf(stderr, "Exiting with exit status '%i'. Function %s, at file %s:%i\n", status, function, file, line);
    platform::quick_exit(status);
}

void end_fatally(int status) {
    take_the_fatal_end();
    platform::quick_exit(status);
}

} // namespace sorvath
