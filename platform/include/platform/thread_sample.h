#pragma once
// Where another thread of the process is running: the instruction it was at
// when asked, for naming the code of a thread that will not stop.
//
// The thread is interrupted by a signal that the platform keeps for this
// alone, whose handler writes the interrupted instruction where the asker
// waits for it. The signal is taken from those nobody else handles; when
// none is free, or the thread has the signal blocked, there is no answer.

#include <chrono>
#include <cstdint>
#include <optional>
#include <thread>

namespace platform {

// What the sampled thread does once it has answered: go on, or stay in the
// signal's handler for good, running nothing more of what it was running, so
// that the code and data it was using may be freed under it. For a thread
// that will not stop any other way, before the process ends.
enum class AfterSample { resume, hold };

// The instruction `thread` (not the caller, not joined or detached yet) was
// running when the signal reached it; nothing when it did not answer within
// `timeout`, has ended, or no signal could be had. Safe to call from several
// threads at once.
std::optional<std::uintptr_t> sample_thread_instruction(std::thread::native_handle_type thread,
                                                        std::chrono::milliseconds timeout,
                                                        AfterSample after = AfterSample::resume);

} // namespace platform
