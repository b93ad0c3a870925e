#pragma once
// Bounds on elapsed time in the tests of threads that keep or wait for time.
// A bound has to tell a fault apart from a slow run: on a loaded machine
// under ThreadSanitizer, starting or stopping a few hundred host threads
// alone takes seconds. So a wait for something that is bound to happen only
// guards against a hang, and a step that must be prompt is held to a bound
// that lies well above what such a machine needs, yet still below the wait
// of seconds (a deadline, a give-up) that the fault would add.

#include <chrono>

namespace time_margins {

// How long a test waits for something that comes unless the code hangs.
inline constexpr std::chrono::seconds hang{60};

// The most a prompt step (a stop, a shutdown, a join) may take. Below the
// runtime's five-second give-up on a guest thread that does not stop, so a
// stop that waits out a thread still fails.
inline constexpr std::chrono::seconds prompt{4};

} // namespace time_margins
