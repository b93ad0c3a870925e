#pragma once
// A program started by a test, its standard output and error read back
// through one pipe: for tests that run the real executable.

#include "x_server.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace x_test {

// A started program whose standard output and error come back through one
// pipe; it runs in `folder` when one is given. Bound to the test's thread with SIGKILL: the test may hold it stopped,
// and a stopped program would not act on SIGTERM.
class Process {
public:
    Process(std::vector<std::string> argv, std::vector<std::string> env, const std::string& folder = {}) {
        int ends[2];
        if (pipe2(ends, O_CLOEXEC) != 0) return;
        pid_ = spawn_bound(std::move(argv), std::move(env), ends[1], ends[1], SIGKILL, folder);
        close(ends[1]);
        output_fd_ = ends[0];
    }
    ~Process() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (output_fd_ >= 0) close(output_fd_);
    }
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    bool started() const { return pid_ > 0; }
    // -1 once the program has been waited for.
    pid_t pid() const { return pid_; }
    void signal(int number) const {
        if (pid_ > 0) kill(pid_, number);
    }
    const std::string& output() const { return output_; }

    // True once `text` has appeared in the output.
    bool wait_for(const std::string& text, Clock::time_point deadline) {
        while (output_.find(text) == std::string::npos) {
            if (!read_some(output_fd_, output_, deadline)) return false;
        }
        return true;
    }

    // Takes in what output comes within `time`, or until the output ends.
    void read_for(std::chrono::milliseconds time) {
        const auto deadline = Clock::now() + time;
        while (read_some(output_fd_, output_, deadline)) {
        }
    }

    // Reads the output until the process is gone, without taking its status
    // (wait_exit still does). True when it is gone by the deadline;
    // `output_ended` then says whether its output had ended by that moment:
    // every byte of it read, and the pipe at its end without a wait.
    bool wait_gone(Clock::time_point deadline, bool& output_ended) {
        output_ended = false;
        const int watch = static_cast<int>(syscall(SYS_pidfd_open, pid_, 0u));
        if (watch < 0) return false;
        bool gone = false;
        while (!gone && Clock::now() < deadline) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            pollfd watched[2] = {{watch, POLLIN, 0}, {output_fd_, POLLIN, 0}};
            poll(watched, output_ended ? 1 : 2, static_cast<int>(std::max(left.count(), 0L)));
            gone = (watched[0].revents & POLLIN) != 0;
            if (!gone && !output_ended && watched[1].revents != 0) output_ended = read_now(output_fd_, output_);
        }
        close(watch);
        if (gone && !output_ended) output_ended = read_now(output_fd_, output_);
        return gone;
    }

    // The exit status, once the process has ended and its output is read;
    // -1 when it was ended by a signal or is still running at the deadline.
    int wait_exit(Clock::time_point deadline) {
        while (read_some(output_fd_, output_, deadline)) {
        }
        int raw = 0;
        while (waitpid(pid_, &raw, WNOHANG) == 0) {
            if (Clock::now() >= deadline) return -1;
            std::this_thread::sleep_for(10ms);
        }
        pid_ = -1;
        return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    }

private:
    // Takes in what output is there, without waiting for more; true when the
    // output has ended (its every writer gone).
    static bool read_now(int fd, std::string& into) {
        while (true) {
            pollfd watched{fd, POLLIN, 0};
            if (poll(&watched, 1, 0) <= 0) return false;
            char buffer[4096];
            const ssize_t got = read(fd, buffer, sizeof buffer);
            if (got == 0) return true;
            if (got < 0) return false;
            into.append(buffer, static_cast<std::size_t>(got));
        }
    }

    pid_t pid_ = -1;
    int output_fd_ = -1;
    std::string output_;
};

// The test's own environment (the validation layer's settings included) for
// the program, on `display`, with silent audio and its data in the test's
// temporary folders.
inline std::vector<std::string> program_environment(const std::string& display, const std::string& data_folder,
                                                    const std::string& app_data_folder) {
    std::vector<std::string> env;
    for (std::string& variable : current_environment()) {
        const std::string name = variable.substr(0, variable.find('='));
        if (name == "DISPLAY" || name == "WAYLAND_DISPLAY" || name == "SDL_VIDEODRIVER" || name == "SDL_AUDIODRIVER" ||
            name == "CV_DATA_DIR" || name == "LOCALAPPDATA") {
            continue;
        }
        env.push_back(std::move(variable));
    }
    env.push_back("DISPLAY=" + display);
    env.push_back("SDL_AUDIODRIVER=dummy");
    env.push_back("CV_DATA_DIR=" + data_folder);
    env.push_back("LOCALAPPDATA=" + app_data_folder);
    return env;
}

// The same without a display: SDL's windowless video, silent audio, and the
// data folder and home of the test's own; the local application-data folder
// too unless `local_app_data` is empty (the home's share folder then stands
// in for it).
inline std::vector<std::string> headless_program_environment(const std::string& data_folder, const std::string& home,
                                                             const std::string& local_app_data) {
    std::vector<std::string> env;
    for (std::string& variable : current_environment()) {
        const std::string name = variable.substr(0, variable.find('='));
        if (name == "DISPLAY" || name == "WAYLAND_DISPLAY" || name == "SDL_VIDEODRIVER" || name == "SDL_AUDIODRIVER" ||
            name == "CV_DATA_DIR" || name == "HOME" || name == "LOCALAPPDATA" || name == "XDG_DATA_HOME") {
            continue;
        }
        env.push_back(std::move(variable));
    }
    env.push_back("SDL_VIDEODRIVER=dummy");
    env.push_back("SDL_AUDIODRIVER=dummy");
    env.push_back("CV_DATA_DIR=" + data_folder);
    env.push_back("HOME=" + home);
    if (!local_app_data.empty()) env.push_back("LOCALAPPDATA=" + local_app_data);
    return env;
}

} // namespace x_test
