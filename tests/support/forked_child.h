#pragma once
// A body run in a forked child of the test process, for cases whose subject
// ends the process (a fatal error, a fault report): what the child printed
// and how it ended. The child shares the test's state as it was at the fork,
// its threads apart: only the forking thread goes on in it. A lock another
// thread held at the fork stays held in the child; AddressSanitizer's
// allocator takes none of its own across a fork, so no other thread of the
// test may be starting or allocating then.

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <string>

namespace forked_child {

struct ChildRun {
    int status = -1;    // as waitpid gives it
    std::string output; // standard output and error, together
};

// Runs `body` in a child process and collects what it printed; a body that
// returns ends the child with status 0. No core file is left behind.
inline ChildRun run_in_child(const std::function<void()>& body) {
    ChildRun run;
    int pipe_ends[2];
    if (pipe(pipe_ends) != 0) return run;
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        close(pipe_ends[0]);
        dup2(pipe_ends[1], STDERR_FILENO);
        dup2(pipe_ends[1], STDOUT_FILENO);
        const rlimit no_core{0, 0};
        setrlimit(RLIMIT_CORE, &no_core);
        body();
        std::fflush(nullptr);
        _exit(0);
    }
    close(pipe_ends[1]);
    char buffer[512];
    ssize_t got;
    while ((got = read(pipe_ends[0], buffer, sizeof buffer)) > 0)
        run.output.append(buffer, static_cast<std::size_t>(got));
    close(pipe_ends[0]);
    if (pid > 0) waitpid(pid, &run.status, 0);
    return run;
}

inline bool exited_with(const ChildRun& run, int status) {
    return WIFEXITED(run.status) && WEXITSTATUS(run.status) == status;
}

} // namespace forked_child
