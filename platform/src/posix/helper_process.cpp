#include "platform/helper_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <string_view>

extern char** environ;

namespace platform {

namespace {

// Names the process that started a helper, for the helper to check that it
// is still there once it has asked to follow it.
constexpr char starter_variable[] = "CV_HELPER_STARTED_BY";

// How often a wait asks whether to give up: a quit is seen well within the
// program's bounds, and the wait costs nothing meanwhile.
constexpr int give_up_interval_ms = 20;

class SpawnSetup {
public:
    SpawnSetup() {
        posix_spawn_file_actions_init(&actions);
        posix_spawnattr_init(&attributes);
    }
    ~SpawnSetup() {
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
};

// Reaps `pid`, whatever signals come meanwhile.
int reap(pid_t pid) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return status;
}

enum class Wait : std::uint8_t { ended, given_up, lost };

// Waits until `pid` has ended, without reaping it: while its zombie stays,
// its process group's number cannot go to anyone else, so killing the
// group cannot reach a stranger. `lost` when it is no child of ours any
// more (someone else reaped it): nothing of it may be touched then.
Wait wait_for_end(pid_t pid, const std::function<bool()>& give_up) {
    const int watch = static_cast<int>(syscall(SYS_pidfd_open, pid, 0u));
    Wait result = Wait::given_up;
    while (true) {
        siginfo_t info{};
        if (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
            if (errno == EINTR) continue;
            result = Wait::lost;
            break;
        }
        if (info.si_pid == pid) {
            result = Wait::ended;
            break;
        }
        if (give_up()) break;
        if (watch >= 0) {
            pollfd watched{watch, POLLIN, 0};
            poll(&watched, 1, give_up_interval_ms);
        } else {
            usleep(give_up_interval_ms * 1000);
        }
    }
    if (watch >= 0) close(watch);
    return result;
}

void end_group(int) { kill(0, SIGKILL); }

} // namespace

HelperResult run_helper_process(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                                const std::function<bool()>& give_up) {
    std::vector<std::string> strings;
    strings.push_back(program.string());
    strings.insert(strings.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& text : strings)
        argv.push_back(text.data());
    argv.push_back(nullptr);

    const std::string starter_prefix = std::string(starter_variable) + "=";
    std::string starter = starter_prefix + std::to_string(getpid());
    std::vector<char*> envp;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        // This process's own starter, were it a helper itself, is not the helper's.
        if (std::string_view(*entry).starts_with(starter_prefix)) continue;
        envp.push_back(*entry);
    }
    envp.push_back(starter.data());
    envp.push_back(nullptr);

    SpawnSetup setup;
    posix_spawn_file_actions_addopen(&setup.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    // A group of its own: the whole of it can be killed, and a terminal's
    // Ctrl+C reaches this process, which decides, rather than the dialog.
    sigset_t none;
    sigemptyset(&none);
    sigset_t every;
    sigfillset(&every);
    posix_spawnattr_setpgroup(&setup.attributes, 0);
    posix_spawnattr_setsigmask(&setup.attributes, &none);
    posix_spawnattr_setsigdefault(&setup.attributes, &every);
    posix_spawnattr_setflags(&setup.attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK |
                                                    POSIX_SPAWN_SETSIGDEF);

    // posix_spawn, not fork: the child runs nothing of this process's before
    // the new program, so no lock held by another thread can catch it.
    pid_t pid = -1;
    if (posix_spawn(&pid, argv[0], &setup.actions, &setup.attributes, argv.data(), envp.data()) != 0) return {};

    const Wait wait = wait_for_end(pid, give_up);
    if (wait == Wait::lost) return {};
    // What the helper started and left (or all of it, when given up).
    kill(-pid, SIGKILL);
    const int status = reap(pid);
    if (wait == Wait::given_up) return {HelperEnd::withdrawn, -1};
    if (WIFEXITED(status)) return {HelperEnd::exited, WEXITSTATUS(status)};
    return {};
}

void end_with_starting_process() {
    struct sigaction action {};
    action.sa_handler = end_group;
    sigemptyset(&action.sa_mask);
    for (const int signal : {SIGTERM, SIGINT, SIGHUP})
        sigaction(signal, &action, nullptr);
    // Sent when the thread that started this one ends, which the waiting
    // thread does only with its process.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    const char* starter = std::getenv(starter_variable);
    const bool follows = starter != nullptr;
    const pid_t starter_pid = follows ? static_cast<pid_t>(std::atol(starter)) : 0;
    unsetenv(starter_variable);
    // Gone before the request above could be made: nothing would send it.
    if (follows && getppid() != starter_pid) end_group(0);
}

} // namespace platform
