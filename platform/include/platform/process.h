#pragma once
// Outliving the process's outputs, and ending the process.

namespace platform {

// Lets the process outlive its outputs. A write to a pipe whose reader has
// gone, or one past the file-size limit, fails with its error (EPIPE, EFBIG)
// instead of ending the process by its signal, so the game goes on and
// writes its saves when a launcher stops reading or `| head` has had its
// lines. Standard input, output and error that were closed at start are
// opened on the null device, so that no file opened later (a save, the
// lock) takes one of their numbers and receives the program's lines. The
// signals get a handler of their own rather than being ignored, so that a
// program started from here would still get their default. Call first
// thing in main, before any thread starts.
void outlive_lost_outputs();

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
