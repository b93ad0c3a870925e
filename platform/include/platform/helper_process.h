#pragma once
// Helper programs for waits that are the user's: a message box stays open
// for as long as the user likes, and the program must still end when asked
// to meanwhile. Shown from a process of its own, a box is a wait the
// program can give up: it kills the helper and everything the helper
// started (a dialog program, say), which the program could not do to a box
// shown inside its own process. And the helper, a small single-threaded
// program, may fork for its dialog safely, where a fork from this process's
// many threads may leave the child stuck on a lock another thread held.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace platform {

enum class HelperEnd : std::uint8_t {
    exited,    // the helper ended by itself; `status` is its exit status
    failed,    // it could not be started, or a signal ended it
    withdrawn, // `give_up` said so first: the helper and its group were killed
};

struct HelperResult {
    HelperEnd end = HelperEnd::failed;
    int status = -1;
};

// Runs `program` with `arguments` (its name is not among them) and waits
// until it ends, asking `give_up` every few milliseconds whether to stop
// waiting. The helper runs in a process group of its own, with standard
// input on the null device, the caller's standard output and error, every
// signal at its default and none blocked; whatever is left of its group
// when it ends or is given up is killed, so nothing it started outlives the
// wait. The helper ends too when this process does (see
// end_with_starting_process). Callable from any thread; the calling thread
// must stay alive until this returns, which it does.
HelperResult run_helper_process(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                                const std::function<bool()>& give_up);

// For the helper's main, first thing: the helper and everything it starts
// end when the process that started it through run_helper_process ends (a
// kill included), or when the helper gets SIGTERM, SIGINT or SIGHUP.
void end_with_starting_process();

} // namespace platform
