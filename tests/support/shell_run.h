#pragma once
// A shell command run to its end by a test, with what it printed.

#include <sys/wait.h>

#include <cstdio>
#include <string>

namespace x_test {

// What a shell command printed (standard output and error) and its exit
// status; -1 when it could not run or was ended by a signal.
struct ShellRun {
    int status = -1;
    std::string output;
};

inline ShellRun run_shell(const std::string& command) {
    ShellRun run;
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (pipe == nullptr) return run;
    char buffer[4096];
    while (std::fgets(buffer, sizeof buffer, pipe)) run.output += buffer;
    const int raw = pclose(pipe);
    run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    return run;
}

// Standard output and error of a shell command.
inline std::string command_output(const std::string& command) { return run_shell(command).output; }

} // namespace x_test
