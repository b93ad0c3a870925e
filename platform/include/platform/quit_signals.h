#pragma once
// A request to quit from outside (Ctrl+C in a terminal, a desktop's or a
// launcher's SIGTERM) taken as a request the program reads, not as the end
// of the process: the main loop turns it into its usual shutdown, and a
// wait that the user may hold for as long as they like (a message box) asks
// it and gives up, on whichever thread it runs, the main one included.

namespace platform {

// Gives SIGINT and SIGTERM a handler that only records them; one that the
// process was started with ignored stays ignored. Call first thing in main,
// before any thread starts and before SDL starts (which would otherwise
// take the two signals for its own event queue, read only by the main loop).
void catch_quit_signals();

// True once SIGINT or SIGTERM has come since catch_quit_signals. Any thread.
bool quit_signal_received();

} // namespace platform
