#pragma once
// Ending the process.

namespace platform {

// Flushes every C stream (and so the synchronised C++ streams), then ends the
// process with `status` without unwinding threads or running static
// destructors. Lines printed just before are kept even when output is a pipe.
[[noreturn]] void quick_exit(int status);

} // namespace platform
