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
// writes it to the given descriptor once it accepts connections.
class XServer {
public:
    XServer() {
        int ends[2];
        if (pipe(ends) != 0) return;
        fcntl(ends[0], F_SETFD, FD_CLOEXEC);
        std::vector<std::string> argv{"Xvfb", "-displayfd", std::to_string(ends[1]), "-screen", "0",
                                      "1920x1080x24", "-nolisten", "tcp"};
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

} // namespace x_test
