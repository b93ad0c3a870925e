#pragma once
// SIGINT and SIGTERM at their default for as long as the object lives, so
// that a program the test starts inherits them so: the program takes them
// as a quit only then, as from a terminal, and a test run started in the
// background of a shell has SIGINT ignored. What was there comes back after.

#include <signal.h>

namespace x_test {

class DefaultQuitSignals {
public:
    DefaultQuitSignals() {
        struct sigaction default_action {};
        default_action.sa_handler = SIG_DFL;
        sigemptyset(&default_action.sa_mask);
        sigaction(SIGINT, &default_action, &previous_sigint_);
        sigaction(SIGTERM, &default_action, &previous_sigterm_);
    }
    ~DefaultQuitSignals() {
        sigaction(SIGINT, &previous_sigint_, nullptr);
        sigaction(SIGTERM, &previous_sigterm_, nullptr);
    }
    DefaultQuitSignals(const DefaultQuitSignals&) = delete;
    DefaultQuitSignals& operator=(const DefaultQuitSignals&) = delete;

private:
    struct sigaction previous_sigint_ {};
    struct sigaction previous_sigterm_ {};
};

} // namespace x_test
