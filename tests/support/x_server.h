#pragma once
// A private X server for window tests: an Xvfb that picks a free display
// number itself and reports it once it accepts connections, so several tests
// can start servers at once. Also the small process helpers they share.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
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

// Standard output and error of a shell command.
inline std::string command_output(const std::string& command) {
    std::string output;
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (pipe == nullptr) return output;
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, pipe)) output += buffer;
    pclose(pipe);
    return output;
}

// An Xvfb of the test's own. It picks a free display number itself and
// writes it to the given descriptor once it accepts connections. It never
// resets: by default it does whenever its last client leaves, and refuses
// connections meanwhile, which a program started right after another one
// (or after an xwininfo) would meet.
class XServer {
public:
    XServer() {
        int ends[2];
        if (pipe(ends) != 0) return;
        fcntl(ends[0], F_SETFD, FD_CLOEXEC);
        std::vector<std::string> argv{"Xvfb", "-displayfd", std::to_string(ends[1]), "-screen", "0",
                                      "1920x1080x24", "-nolisten", "tcp", "-noreset"};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        if (posix_spawnp(&pid_, argv[0].c_str(), &actions, nullptr, c_strings(argv).data(), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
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

private:
    pid_t pid_ = -1;
    std::string display_;
};

// A started program whose standard output and error come back through one
// pipe; it runs in `folder` when one is given.
class Process {
public:
    Process(std::vector<std::string> argv, std::vector<std::string> env, const std::string& folder = {}) {
        int ends[2];
        if (pipe2(ends, O_CLOEXEC) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, ends[1], 1);
        posix_spawn_file_actions_adddup2(&actions, ends[1], 2);
        if (!folder.empty()) posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
        // A program name without a slash is looked up in the test's PATH.
        const int spawned =
            posix_spawnp(&pid_, argv[0].c_str(), &actions, nullptr, c_strings(argv).data(), c_strings(env).data());
        if (spawned != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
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
    pid_t pid_ = -1;
    int output_fd_ = -1;
    std::string output_;
};

} // namespace x_test
