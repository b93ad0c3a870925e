#pragma once
// A private X server for window tests: an Xvfb that picks a free display
// number itself and reports it once it accepts connections, so several tests
// can start servers at once. Also the small process helpers they share.

#include "shell_run.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace x_test {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Reads what is there within the time left; false at end of file or timeout.
inline bool read_some(int fd, std::string& into, Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left <= 0ms) return false;
    pollfd watched{fd, POLLIN, 0};
    if (poll(&watched, 1, static_cast<int>(left.count())) <= 0) return false;
    char buffer[4096];
    const ssize_t got = read(fd, buffer, sizeof buffer);
    if (got <= 0) return false;
    into.append(buffer, static_cast<std::size_t>(got));
    return true;
}

inline std::vector<char*> c_strings(std::vector<std::string>& strings) {
    std::vector<char*> pointers;
    for (std::string& s : strings) pointers.push_back(s.data());
    pointers.push_back(nullptr);
    return pointers;
}

// `name` as execve takes it: found on PATH unless it names a path itself.
inline std::string find_program(const std::string& name) {
    if (name.find('/') != std::string::npos) return name;
    const char* path = std::getenv("PATH");
    std::string folders = path != nullptr ? path : "/usr/bin:/bin";
    for (std::size_t begin = 0; begin <= folders.size();) {
        std::size_t end = folders.find(':', begin);
        if (end == std::string::npos) end = folders.size();
        const std::string candidate = folders.substr(begin, end - begin) + "/" + name;
        if (access(candidate.c_str(), X_OK) == 0) return candidate;
        begin = end + 1;
    }
    return name;
}

// Starts a program in `folder` (empty: the test's own), its standard output
// and error on the given descriptors (-1: /dev/null), and returns its pid or -1. The kernel sends it `on_death`
// when the calling thread ends, however the test process ends: a failed
// case, a signal, an exit from Xlib's I/O error handler, SIGKILL. So a
// server or program never outlives the test that started it; the calling
// thread must live as long as the program is wanted (a test's main thread).
// posix_spawn cannot set this up in the child, so it is fork and exec, with
// only async-signal-safe calls between them.
inline pid_t spawn_bound(std::vector<std::string> argv, std::vector<std::string> env, int out_fd, int err_fd,
                         int on_death, const std::string& folder = {}) {
    const std::string program = find_program(argv[0]);
    const std::vector<char*> args = c_strings(argv);
    const std::vector<char*> variables = c_strings(env);
    const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    const int out = out_fd >= 0 ? out_fd : null;
    const int err = err_fd >= 0 ? err_fd : null;
    const pid_t starter = getpid();
    const pid_t pid = fork();
    if (pid == 0) {
        if (prctl(PR_SET_PDEATHSIG, on_death) != 0 || getppid() != starter) _exit(127);
        if (out >= 0) dup2(out, 1);
        if (err >= 0) dup2(err, 2);
        if (!folder.empty() && chdir(folder.c_str()) != 0) _exit(127);
        execve(program.c_str(), args.data(), variables.data());
        _exit(127);
    }
    if (null >= 0) close(null);
    return pid;
}

inline std::vector<std::string> current_environment() {
    std::vector<std::string> env;
    for (char** entry = environ; *entry != nullptr; ++entry) env.emplace_back(*entry);
    return env;
}

// An Xvfb of the test's own. It picks a free display number itself and
// writes it to the given descriptor once it accepts connections. It is bound
// to the thread that made it (see spawn_bound), and ends on SIGTERM, which
// lets it remove its lock file. It never resets: by default it does whenever
// its last client leaves, and refuses connections meanwhile, which a program
// started right after another one (or after an xwininfo) would meet.
class XServer {
public:
    XServer() {
        int ends[2];
        if (pipe(ends) != 0) return;
        fcntl(ends[0], F_SETFD, FD_CLOEXEC);
        std::vector<std::string> argv{"Xvfb", "-displayfd", std::to_string(ends[1]), "-screen", "0",
                                      "1920x1080x24", "-nolisten", "tcp", "-noreset"};
        pid_ = spawn_bound(argv, current_environment(), -1, -1, SIGTERM);
        close(ends[1]);
        std::string number;
        const auto deadline = Clock::now() + 30s;
        while (number.find('\n') == std::string::npos && read_some(ends[0], number, deadline)) {
        }
        close(ends[0]);
        if (pid_ > 0 && number.find('\n') != std::string::npos) display_ = ":" + number.substr(0, number.find('\n'));
    }
    ~XServer() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }
    XServer(const XServer&) = delete;
    XServer& operator=(const XServer&) = delete;

    // Empty when the server did not come up.
    const std::string& display() const { return display_; }
    std::string xwininfo(const std::string& arguments) const {
        return command_output("DISPLAY=" + display_ + " xwininfo " + arguments);
    }
    // The top-level windows named `title` that show on the screen, by
    // xwininfo's ids. A window its client has hidden or destroyed stays
    // listed, unmapped, until the request reaches the server.
    std::vector<std::string> shown_windows_named(const std::string& title) const {
        std::vector<std::string> shown;
        const std::string children = xwininfo("-root -children");
        const std::string named = " \"" + title + "\":";
        for (std::size_t at = children.find(named); at != std::string::npos; at = children.find(named, at + 1)) {
            const std::size_t start = children.find_first_not_of(' ', children.rfind('\n', at) + 1);
            const std::string window = children.substr(start, at - start);
            if (xwininfo("-id " + window).find("IsViewable") != std::string::npos) shown.push_back(window);
        }
        return shown;
    }

private:
    pid_t pid_ = -1;
    std::string display_;
};

// Points SDL and X clients of this process at `display`, whatever the
// developer's session offers beside it.
inline void use_display(const std::string& display) {
    setenv("DISPLAY", display.c_str(), 1);
    unsetenv("WAYLAND_DISPLAY");
    unsetenv("SDL_VIDEODRIVER");
}

} // namespace x_test
