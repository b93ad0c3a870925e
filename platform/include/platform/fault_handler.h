#pragma once
// Faults that the program reports itself instead of dying without a word:
// memory accesses (SIGSEGV, SIGBUS), illegal instructions and arithmetic
// (SIGILL, SIGFPE), and SIGABRT raised by the process itself (abort(), a
// failed assert, an uncaught exception). A SIGABRT that another process
// sends is never offered to the claim: it keeps its default end.
//
// One process-wide handler looks at every fault. It asks the claim function
// whether the fault is one the program reports; an unclaimed fault goes back
// to the action that was installed before, so it ends the process as it
// would have without the handler. A claimed fault stops its thread for good
// and wakes a reporting thread made when the handler was installed: the
// report runs there, in the normal world, where it may take locks, write
// files and end the process. The faulting thread can do none of that safely,
// as it was cut off at an arbitrary instruction and, on an exhausted stack,
// has no room left. It may hold a lock the report needs (the allocator's, an
// output stream's): the report bounds its own time with a deadline.
//
// A thread that may fault on its own stack needs a FaultStack: without an
// alternate stack the handler has nowhere to run and the kernel kills the
// process.

#include <cstddef>
#include <cstdint>

namespace platform {

struct MemoryFault {
    // What the access touched; for an illegal instruction or arithmetic, the
    // instruction's address as the host gives it; for a raised SIGABRT, the
    // same as `instruction`.
    std::uintptr_t address = 0;
    // The faulting instruction. For a raised SIGABRT, which arrives inside
    // the C library, the call that entered the C or C++ runtime (libc,
    // libstdc++, libgcc_s) from outside it, as the stack unwinds from the
    // signal: its return address less one, a byte of the call instruction,
    // so that a call ending its function is named for that function. The
    // instruction the signal arrived at when the stack does not unwind that
    // far.
    std::uintptr_t instruction = 0;
    bool write = false;             // a write rather than a read or a fetch
    bool bus_error = false;         // SIGBUS rather than SIGSEGV
    bool memory_access = true;      // SIGSEGV or SIGBUS; false for SIGILL, SIGFPE and SIGABRT
    bool raised = false;            // SIGABRT that the process raised itself
    const char* signal_name = "";   // "SIGSEGV", "SIGBUS", "SIGILL", "SIGFPE" or "SIGABRT"
    const char* cause = "";         // the host's reason, "address not mapped" say; never null
    // The address lies just under the faulting thread's stack: the stack ran
    // out. Known only on threads that hold a FaultStack.
    bool stack_exhausted = false;
};

// Runs inside the signal handler, on the faulting thread: it may only do
// async-signal-safe work (no allocation, no lock, no stdio). True claims the
// fault for the report. For a raised SIGABRT the handler has unwound the
// stack before (glibc's backtrace(), loaded when the handler is installed):
// the one step of the handler that is not async-signal-safe by the letter.
using FaultClaim = bool (*)(const MemoryFault& fault);
// Runs on the reporting thread once, after the first claimed fault; meant
// to end the process. Should it return, the process ends with status 1.
using FaultReport = void (*)();

// Installs the handler for SIGSEGV, SIGBUS, SIGILL, SIGFPE and SIGABRT and
// starts the reporting thread. The first call in a process decides; later
// calls change nothing and return what the first did. False when the host
// refused the handler.
// A child made by fork has no reporting thread: a fault claimed there ends
// the child with status 1 and no report.
bool install_fault_handler(FaultClaim claim, FaultReport report);

// Bounds what is left of a claimed fault's report: unless the deadline is
// moved or disarmed first, the process ends with status 1 `milliseconds`
// from now, after `last_words` (kept by the caller until then; may be empty)
// has been written to standard error with a plain write, which needs no
// lock. For a report that would otherwise wait forever on a lock its
// faulting thread holds. A later call moves the deadline. Only after
// install_fault_handler; meant for the reporting thread.
void arm_fault_report_deadline(int milliseconds, const char* last_words);
// Lifts the deadline: for a wait that is the user's (a message box).
void disarm_fault_report_deadline();

// An alternate signal stack for the calling thread, and the bounds of its
// own stack, for as long as it lives. Made and destroyed on the same thread;
// a thread holds at most one at a time (a second one changes nothing).
class FaultStack {
public:
    FaultStack();
    ~FaultStack();
    FaultStack(const FaultStack&) = delete;
    FaultStack& operator=(const FaultStack&) = delete;

    // False when the host refused the stack: faults on an exhausted stack
    // then end the process unreported.
    explicit operator bool() const { return active_ || nested_; }

private:
    void* memory_ = nullptr; // the stack this object made; null when it uses one already there
    bool active_ = false;    // this object recorded the thread's stack bounds
    bool nested_ = false;
};

} // namespace platform
