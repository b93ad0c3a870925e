#pragma once
// A body run in a forked child that is killed for good (SIGKILL) as it is
// about to make its Nth system call, for cases that prove what a kill at any
// step leaves behind. A process changes files only through system calls, so
// killing it before each one in turn (N = 1, 2, ... until a run finishes)
// meets every state its files pass through, with no timing involved: the
// child is stepped from call to call with ptrace, and the call it was about
// to make never runs.

#include <signal.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>

namespace killed_at_syscall {

enum class Outcome {
    killed,   // the child was killed before its Nth system call
    finished, // the body returned (and the child exited 0) before that
    failed,   // the child could not be traced, or ended otherwise: `why`
};

struct Run {
    Outcome outcome = Outcome::failed;
    std::string why;
};

namespace detail {

inline pid_t wait_for(pid_t pid, int& status) {
    pid_t got;
    do {
        got = waitpid(pid, &status, __WALL);
    } while (got < 0 && errno == EINTR);
    return got;
}

inline std::string describe(int status) {
    if (WIFEXITED(status)) return "the child exited with status " + std::to_string(WEXITSTATUS(status));
    if (WIFSIGNALED(status)) return "the child was killed by signal " + std::to_string(WTERMSIG(status));
    return "the child stopped with status " + std::to_string(status);
}

inline Run failed(pid_t pid, std::string why) {
    kill(pid, SIGKILL);
    int status = 0;
    wait_for(pid, status);
    return {Outcome::failed, std::move(why)};
}

} // namespace detail

// Runs `body` in a child of this process and kills it at the entry of its
// `call`th system call (1: the first after the body begins). The body shares
// this process's state as it was at the fork, its threads apart. The
// child's output goes where this process's goes; no core file is left.
inline Run run_killed_at(const std::function<void()>& body, int call) {
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid < 0) return {Outcome::failed, std::string("fork failed: ") + std::strerror(errno)};
    if (pid == 0) {
        const rlimit no_core{0, 0};
        setrlimit(RLIMIT_CORE, &no_core);
        if (ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) _exit(125);
        raise(SIGSTOP);
        body();
        _exit(0);
    }
    int status = 0;
    if (detail::wait_for(pid, status) != pid) return detail::failed(pid, "waiting for the child failed");
    if (!WIFSTOPPED(status) || WSTOPSIG(status) != SIGSTOP) {
        return detail::failed(pid, "the child could not be traced: " + detail::describe(status));
    }
    // TRACESYSGOOD tells a system call stop from a SIGTRAP; EXITKILL ends the
    // child with this process, should the test die while it is stopped.
    if (ptrace(PTRACE_SETOPTIONS, pid, nullptr, PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL) != 0) {
        return detail::failed(pid, std::string("PTRACE_SETOPTIONS failed: ") + std::strerror(errno));
    }
    int entries = 0;
    int pass_on = 0; // a signal the child got, handed on as it goes on
    while (true) {
        if (ptrace(PTRACE_SYSCALL, pid, nullptr, pass_on) != 0) {
            return detail::failed(pid, std::string("PTRACE_SYSCALL failed: ") + std::strerror(errno));
        }
        pass_on = 0;
        if (detail::wait_for(pid, status) != pid) return detail::failed(pid, "waiting for the child failed");
        if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return {Outcome::finished, {}};
        if (!WIFSTOPPED(status)) return {Outcome::failed, detail::describe(status)};
        if (WSTOPSIG(status) != (SIGTRAP | 0x80)) {
            pass_on = WSTOPSIG(status);
            continue;
        }
        __ptrace_syscall_info info{};
        if (ptrace(PTRACE_GET_SYSCALL_INFO, pid, sizeof info, &info) <= 0) {
            return detail::failed(pid, std::string("PTRACE_GET_SYSCALL_INFO failed: ") + std::strerror(errno));
        }
        if (info.op != PTRACE_SYSCALL_INFO_ENTRY || ++entries < call) continue;
        kill(pid, SIGKILL);
        if (detail::wait_for(pid, status) != pid) return {Outcome::failed, "waiting for the killed child failed"};
        if (WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) return {Outcome::killed, {}};
        return {Outcome::failed, "after the kill, " + detail::describe(status)};
    }
}

} // namespace killed_at_syscall
