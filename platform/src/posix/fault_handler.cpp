#include "platform/fault_handler.h"

#include "platform/process.h"

#include <execinfo.h>
#include <link.h>
#include <poll.h>
#include <pthread.h>
#include <semaphore.h>
#include <signal.h>
#include <sys/mman.h>
#include <time.h>
#include <ucontext.h>
#include <unistd.h>
#include <unwind.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <exception>
#include <iterator>
#include <mutex>
#include <thread>

namespace platform {

namespace {

constexpr int handled_signals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};
constexpr std::size_t handled_count = std::size(handled_signals);

// The x86-64 page-fault error code sets this bit for a write.
constexpr unsigned long long page_fault_write_bit = 2;

// How far under the lowest byte of a thread's stack a fault still counts as
// the stack running out: the guard pages, and some room for a frame large
// enough to step over them.
constexpr std::uintptr_t stack_overrun_reach = 256 * 1024;

// Frames unwound from a raised SIGABRT: the handler, the signal frame, the
// C library's raise and abort, assert's or terminate's few, and the caller.
constexpr int unwind_depth = 48;

// The code of a library mapped in memory, its first byte and one past its last.
struct CodeRange {
    std::uintptr_t begin = 0;
    std::uintptr_t end = 0;
};
// The C library, the C++ library and the unwinder.
constexpr std::size_t runtime_library_count = 3;

struct HandlerState {
    std::once_flag installed;
    bool install_result = false;
    FaultClaim claim = nullptr;
    FaultReport report = nullptr;
    pid_t installer = 0;             // a forked child has no reporting thread
    std::uintptr_t page_size = 4096; // read before any fault: sysconf is no signal-safe call
    // Found before any fault: the loader's look-ups take its lock.
    CodeRange runtime_libraries[runtime_library_count]{};
    struct sigaction previous[handled_count]{};
    sem_t report_ready;
    std::atomic<bool> claimed{false};
    // The report's deadline, in steady nanoseconds; 0 while none is set.
    std::atomic<std::int64_t> deadline{0};
    std::atomic<const char*> last_words{""};
    sem_t deadline_set;
};
HandlerState state;

// The calling thread's stack as its FaultStack found it; zero without one.
// Plain values of the executable's own thread storage, so the handler reads
// them without any allocation.
struct StackBounds {
    std::uintptr_t low = 0;   // lowest usable byte
    std::uintptr_t guard = 0; // bytes of guard the host keeps under it
};
thread_local StackBounds current_stack;
thread_local bool has_fault_stack = false;

bool under_current_stack(std::uintptr_t address) {
    const StackBounds bounds = current_stack;
    if (bounds.low == 0) return false;
    const std::uintptr_t page = state.page_size;
    const std::uintptr_t reach = bounds.guard + stack_overrun_reach;
    const std::uintptr_t from = bounds.low > reach ? bounds.low - reach : 0;
    // The last page too: some hosts count the guard as part of the stack.
    return address >= from && address < bounds.low + std::max(bounds.guard, page);
}

std::size_t signal_slot(int signal) {
    for (std::size_t slot = 0; slot < handled_count; ++slot) {
        if (handled_signals[slot] == signal) return slot;
    }
    return 0;
}

const char* signal_name(int signal) {
    switch (signal) {
    case SIGSEGV: return "SIGSEGV";
    case SIGBUS: return "SIGBUS";
    case SIGILL: return "SIGILL";
    case SIGFPE: return "SIGFPE";
    case SIGABRT: return "SIGABRT";
    default: return "a signal";
    }
}

// The host's reason for the fault, in the words of its manual; static text,
// as the handler may not allocate.
const char* fault_cause(int signal, int code) {
    switch (signal) {
    case SIGSEGV:
        switch (code) {
        case SEGV_MAPERR: return "address not mapped to object";
        case SEGV_ACCERR: return "invalid permissions for mapped object";
        default: return "invalid memory reference";
        }
    case SIGBUS:
        switch (code) {
        case BUS_ADRALN: return "invalid address alignment";
        case BUS_ADRERR: return "nonexistent physical address (a mapped file cut short?)";
        case BUS_OBJERR: return "object-specific hardware error";
        default: return "bus error";
        }
    case SIGILL:
        switch (code) {
        case ILL_ILLOPC: return "illegal opcode";
        case ILL_ILLOPN: return "illegal operand";
        case ILL_ILLADR: return "illegal addressing mode";
        case ILL_ILLTRP: return "illegal trap";
        case ILL_PRVOPC: return "privileged opcode";
        case ILL_PRVREG: return "privileged register";
        case ILL_COPROC: return "coprocessor error";
        case ILL_BADSTK: return "internal stack error";
        default: return "illegal instruction";
        }
    case SIGFPE:
        switch (code) {
        case FPE_INTDIV: return "integer divide by zero";
        case FPE_INTOVF: return "integer overflow";
        case FPE_FLTDIV: return "floating-point divide by zero";
        case FPE_FLTOVF: return "floating-point overflow";
        case FPE_FLTUND: return "floating-point underflow";
        case FPE_FLTRES: return "floating-point inexact result";
        case FPE_FLTINV: return "floating-point invalid operation";
        case FPE_FLTSUB: return "subscript out of range";
        default: return "arithmetic exception";
        }
    case SIGABRT:
        return "raised by the process: abort(), a failed assert or an uncaught exception";
    default:
        return "";
    }
}

// abort() raises SIGABRT with tgkill (SI_TKILL), kill() and raise() of old
// with SI_USER; either way the sender is this process.
bool raised_by_this_process(const siginfo_t* info) {
    return (info->si_code == SI_TKILL || info->si_code == SI_USER) && info->si_pid == getpid();
}

bool in_runtime_library(std::uintptr_t address) {
    return std::any_of(std::begin(state.runtime_libraries), std::end(state.runtime_libraries),
                       [&](const CodeRange& range) { return address >= range.begin && address < range.end; });
}

// The call that entered the C or C++ runtime on the way to a raised signal:
// the first return address past the interrupted instruction (the signal
// frame) that lies outside the runtime libraries, less one; 0 when the
// stack does not unwind that far. backtrace() is not async-signal-safe by
// the letter, for its first call loads the unwinder: the handler's
// installation makes that call.
std::uintptr_t runtime_caller(std::uintptr_t interrupted) {
    void* frames[unwind_depth];
    const int count = backtrace(frames, unwind_depth);
    int at = 0;
    while (at < count && reinterpret_cast<std::uintptr_t>(frames[at]) != interrupted)
        ++at;
    for (++at; at < count; ++at) {
        const auto returned_to = reinterpret_cast<std::uintptr_t>(frames[at]);
        if (returned_to != 0 && !in_runtime_library(returned_to - 1)) return returned_to - 1;
    }
    return 0;
}

std::int64_t steady_now_ns() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

// Writes `words` to standard error as far as it takes them without waiting:
// a pipe nobody drains must not hold up the end. A pipe that polls
// writable has a page free, which a write of at most a page fills without
// blocking.
void write_last_words(const char* words) {
    constexpr std::size_t page = 4096;
    for (std::size_t at = 0, length = std::strlen(words); at < length;) {
        pollfd output{STDERR_FILENO, POLLOUT, 0};
        if (poll(&output, 1, 0) != 1 || (output.revents & POLLOUT) == 0) return;
        const ssize_t count = ::write(STDERR_FILENO, words + at, std::min(length - at, page));
        if (count < 0 && errno == EINTR) continue;
        if (count <= 0) return;
        at += static_cast<std::size_t>(count);
    }
}

// Ends the process at the report's deadline. Made with the handler, so that
// a report that cannot make a thread (the allocator's lock held by the
// faulting thread) still has one; it only sleeps and, at the end, writes
// and exits, which take no lock.
void deadline_thread() {
    while (true) {
        while (sem_wait(&state.deadline_set) != 0) {
        }
        while (true) {
            const std::int64_t deadline = state.deadline.load();
            if (deadline == 0) break;
            if (steady_now_ns() >= deadline) {
                write_last_words(state.last_words.load());
                _exit(1);
            }
            // Woken early when the deadline moves or goes.
            const timespec until{static_cast<time_t>(deadline / 1000000000), static_cast<long>(deadline % 1000000000)};
            sem_clockwait(&state.deadline_set, CLOCK_MONOTONIC, &until);
        }
    }
}

// Hands the fault to the action that was there before this handler: the
// default one kills the process by this signal once the instruction runs
// again; a handler of someone else's sees the fault as if it were first.
void pass_on(int signal, siginfo_t* info, void* context) {
    const struct sigaction& previous = state.previous[signal_slot(signal)];
    if ((previous.sa_flags & SA_SIGINFO) != 0 && previous.sa_sigaction != nullptr) {
        previous.sa_sigaction(signal, info, context);
        return;
    }
    if (previous.sa_handler != SIG_DFL && previous.sa_handler != SIG_IGN && previous.sa_handler != nullptr) {
        previous.sa_handler(signal);
        return;
    }
    sigaction(signal, &previous, nullptr);
    // A signal sent by a process rather than raised by an instruction does
    // not come back by itself; it stays blocked until this handler returns.
    if (info->si_code <= 0) raise(signal);
}

void on_fault(int signal, siginfo_t* info, void* context) {
    const int saved_errno = errno;
    const auto* machine = &static_cast<const ucontext_t*>(context)->uc_mcontext;
    MemoryFault fault;
    fault.address = reinterpret_cast<std::uintptr_t>(info->si_addr);
    fault.instruction = static_cast<std::uintptr_t>(machine->gregs[REG_RIP]);
    fault.memory_access = signal == SIGSEGV || signal == SIGBUS;
    fault.raised = signal == SIGABRT && raised_by_this_process(info);
    if (fault.raised) {
        // It arrives inside the C library; the report is about its caller.
        if (const std::uintptr_t caller = runtime_caller(fault.instruction); caller != 0) fault.instruction = caller;
        fault.address = fault.instruction;
    }
    fault.write = fault.memory_access &&
                  (static_cast<unsigned long long>(machine->gregs[REG_ERR]) & page_fault_write_bit) != 0;
    fault.bus_error = signal == SIGBUS;
    fault.signal_name = signal_name(signal);
    fault.cause = fault_cause(signal, info->si_code);
    fault.stack_exhausted = fault.memory_access && under_current_stack(fault.address);

    // A signal another process sent is no fault of this one.
    const bool offered = signal == SIGABRT ? fault.raised : info->si_code > 0;
    if (offered && state.claim != nullptr && state.claim(fault)) {
        if (getpid() != state.installer) _exit(1);
        // The first claimed fault is reported; a thread faulting after it
        // stops here as well and waits for the end with the others.
        if (!state.claimed.exchange(true)) sem_post(&state.report_ready);
        while (true)
            pause();
    }
    pass_on(signal, info, context);
    errno = saved_errno;
}

void report_thread() {
    while (sem_wait(&state.report_ready) != 0) {
    }
    state.report();
    quick_exit(1);
}

// Loaded objects that hold one of `probes` are runtime libraries; each is
// taken as the span from its lowest to its highest loaded byte.
struct RuntimeSearch {
    std::uintptr_t probes[runtime_library_count]{};
    std::uintptr_t own_code = 0; // the object holding this handler is never the runtime
    std::size_t found = 0;
};

int find_runtime_library(dl_phdr_info* info, std::size_t, void* data) {
    auto& search = *static_cast<RuntimeSearch*>(data);
    CodeRange range{UINTPTR_MAX, 0};
    for (ElfW(Half) i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr)& header = info->dlpi_phdr[i];
        if (header.p_type != PT_LOAD) continue;
        range.begin = std::min<std::uintptr_t>(range.begin, info->dlpi_addr + header.p_vaddr);
        range.end = std::max<std::uintptr_t>(range.end, info->dlpi_addr + header.p_vaddr + header.p_memsz);
    }
    const auto holds = [&](std::uintptr_t address) { return address >= range.begin && address < range.end; };
    if (holds(search.own_code)) return 0;
    if (std::any_of(std::begin(search.probes), std::end(search.probes), holds) &&
        search.found < runtime_library_count) {
        state.runtime_libraries[search.found++] = range;
    }
    return 0;
}

// The C library, the C++ library and the unwinder, by a function each holds.
void find_runtime_libraries() {
    // Loads the unwinder that backtrace() asks for, so that it is mapped
    // when its range is taken and no handler's call has to load it.
    void* frames[2];
    backtrace(frames, 2);
    RuntimeSearch search;
    search.probes[0] = reinterpret_cast<std::uintptr_t>(&abort);
    search.probes[1] = reinterpret_cast<std::uintptr_t>(&std::terminate);
    search.probes[2] = reinterpret_cast<std::uintptr_t>(&_Unwind_Backtrace);
    search.own_code = reinterpret_cast<std::uintptr_t>(&find_runtime_libraries);
    dl_iterate_phdr(find_runtime_library, &search);
}

bool install(FaultClaim claim, FaultReport report) {
    if (sem_init(&state.report_ready, 0, 0) != 0 || sem_init(&state.deadline_set, 0, 0) != 0) return false;
    state.claim = claim;
    state.report = report;
    state.installer = getpid();
    state.page_size = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
    find_runtime_libraries();
    try {
        std::thread(report_thread).detach();
        std::thread(deadline_thread).detach();
    } catch (...) {
        return false;
    }
    struct sigaction action {};
    action.sa_sigaction = on_fault;
    // On the alternate stack: an exhausted stack has no room for the handler.
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    for (const int signal : handled_signals) {
        if (sigaction(signal, &action, &state.previous[signal_slot(signal)]) != 0) return false;
    }
    return true;
}

std::size_t fault_stack_size() {
    const long asked = sysconf(_SC_SIGSTKSZ);
    return std::max<std::size_t>(64 * 1024, asked > 0 ? static_cast<std::size_t>(asked) : 0);
}

StackBounds find_current_stack() {
    StackBounds bounds;
    pthread_attr_t attributes;
    if (pthread_getattr_np(pthread_self(), &attributes) != 0) return bounds;
    void* address = nullptr;
    std::size_t size = 0;
    std::size_t guard = 0;
    if (pthread_attr_getstack(&attributes, &address, &size) == 0) {
        bounds.low = reinterpret_cast<std::uintptr_t>(address);
        if (pthread_attr_getguardsize(&attributes, &guard) == 0) bounds.guard = guard;
    }
    pthread_attr_destroy(&attributes);
    return bounds;
}

} // namespace

bool install_fault_handler(FaultClaim claim, FaultReport report) {
    std::call_once(state.installed, [&] { state.install_result = install(claim, report); });
    return state.install_result;
}

void arm_fault_report_deadline(int milliseconds, const char* last_words) {
    state.last_words.store(last_words != nullptr ? last_words : "");
    state.deadline.store(steady_now_ns() + std::int64_t{milliseconds} * 1000000);
    sem_post(&state.deadline_set);
}

void disarm_fault_report_deadline() {
    state.deadline.store(0);
    sem_post(&state.deadline_set);
}

FaultStack::FaultStack() {
    if (has_fault_stack) {
        nested_ = true;
        return;
    }
    // An alternate stack that someone else gave the thread (a sanitizer's)
    // serves as well, and stays theirs.
    stack_t existing{};
    if (sigaltstack(nullptr, &existing) == 0 && (existing.ss_flags & SS_DISABLE) == 0) {
        active_ = true;
        current_stack = find_current_stack();
        has_fault_stack = true;
        return;
    }
    const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    const std::size_t size = fault_stack_size();
    // One inaccessible page under the stack: a handler that overruns it
    // faults instead of writing into a neighbour.
    void* block = mmap(nullptr, size + page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    if (block == MAP_FAILED) return;
    mprotect(block, page, PROT_NONE);
    stack_t stack{};
    stack.ss_sp = static_cast<char*>(block) + page;
    stack.ss_size = size;
    if (sigaltstack(&stack, nullptr) != 0) {
        munmap(block, size + page);
        return;
    }
    memory_ = block;
    active_ = true;
    current_stack = find_current_stack();
    has_fault_stack = true;
}

FaultStack::~FaultStack() {
    if (!active_) return;
    has_fault_stack = false;
    current_stack = {};
    if (memory_ == nullptr) return;
    stack_t off{};
    off.ss_flags = SS_DISABLE;
    sigaltstack(&off, nullptr);
    munmap(memory_, fault_stack_size() + static_cast<std::size_t>(sysconf(_SC_PAGESIZE)));
}

} // namespace platform
