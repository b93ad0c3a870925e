#include "platform/quit_signals.h"

#include <signal.h>

#include <atomic>

namespace platform {

namespace {

std::atomic<bool> quit_received{false};
static_assert(std::atomic<bool>::is_always_lock_free, "set from a signal handler");

void record_quit(int) { quit_received.store(true); }

} // namespace

void catch_quit_signals() {
    struct sigaction action {};
    action.sa_handler = record_quit;
    // The rest of the program never sees the signal: a call it cut short
    // starts again.
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    for (const int signal : {SIGINT, SIGTERM}) {
        // A signal ignored from the start stays ignored, as a program started
        // in the background by a shell expects of Ctrl+C.
        struct sigaction inherited {};
        if (sigaction(signal, nullptr, &inherited) == 0 && inherited.sa_handler == SIG_IGN) continue;
        sigaction(signal, &action, nullptr);
    }
}

bool quit_signal_received() { return quit_received.load(); }

} // namespace platform
