#include "sorvath/errors.h"

#include "platform/process.h"

#include <atomic>
#include <cstdio>
#include <string>

namespace sorvath {

static std::atomic<void (*)(const std::string&)> show_error_callback{nullptr};

void set_error_callbacks(const ErrorHandlingCallbacks& callbacks) {
    show_error_callback.store(callbacks.show_error);
}

void report_error(const char* text) {
    std::fprintf(stderr, "%s\n", text);
    if (auto show = show_error_callback.load()) show(text);
}

void exit_with_error(const char* file, int line, const char* function, int status) {
    // What the program printed just before comes out ahead of the exit line.
    std::fflush(stdout);
    std::fprintf(stderr, "Exiting with exit status '%i'. Function %s, at file %s:%i\n", status, function, file, line);
    platform::quick_exit(status);
}

} // namespace sorvath
