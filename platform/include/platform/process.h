#pragma once
// Ending the process.

namespace platform {

// Flushes every C stream (and so the synchronised C++ streams), then ends the
// process with `status` without unwinding threads or running static
// destructors. Lines printed just before are kept even when output is a pipe.
[[noreturn]] void quick_exit(int status);

// As quick_exit, for a process that leaves threads at work (in a driver,
// say). A process is gone when its last thread is, and that thread also
// frees its memory; on a busy machine the last may be one of low priority
// (a driver's cache writer, say) that gets the processor so rarely that
// freeing would hold the end for many seconds. A small process that shares
// the memory and ends once this one is gone takes that work over, at the
// caller's priority, out of the way of whoever waits for this process. It
// holds none of the process's files: the moment the process is gone, its
// output pipes have ended and its file locks are free. The calling thread
// gives up its descriptors for that after the last flush, so handlers
// registered with at_quick_exit write nothing, and it blocks every signal.
// Each other thread still needs a turn to end: those of lower priority than
// the caller are raised to it first, where the process may raise priorities.
[[noreturn]] void quick_exit_leaving_memory_to_keeper(int status);

} // namespace platform
