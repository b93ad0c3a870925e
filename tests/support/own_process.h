#pragma once
// Running a test case in a process of its own, for subjects that live once
// per process by design: the runtime's start and its exit request, the OS
// layer's threads, the game registry and export tables, the overlay manager,
// the game's one window.
//
// The case is run again by this binary on that case alone, as ctest runs it,
// so everything of the case happens there: its set-up, its body with every
// assertion, its tear-down, and any death test inside it. The case here then
// passes, fails or is skipped as it did there, and on failure shows what that
// run printed. gtest's own death tests cannot carry a case like this: a death
// test inside one is refused. A run of the binary that runs just this case,
// once, already is that process: the case runs in place.

#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

extern char** environ;

namespace own_process {

// Names the case that a run of this binary is for. The death tests of that
// case start the binary again and inherit it, so they run the case's body too.
inline constexpr const char* case_variable = "CV_OWN_PROCESS_CASE";

// "Suite.name", as --gtest_filter takes it; empty outside a case.
inline std::string current_case() {
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    if (info == nullptr) return {};
    return std::string(info->test_suite_name()) + "." + info->name();
}

// True when the current case has this process to itself: it is the case a
// run started by own_process::run is for, or the one case this run of the
// binary runs, once (as ctest runs each case).
inline bool case_alone() {
    if (const char* running = std::getenv(case_variable)) return current_case() == running;
    return ::testing::UnitTest::GetInstance()->test_to_run_count() == 1 && GTEST_FLAG_GET(repeat) == 1;
}

namespace detail {

// A run left behind by a killed test binary would go on unseen, holding its
// X server or its threads: it ends with the thread that started it. Set before
// any case runs, so a set-up that hangs is covered too.
inline const bool ends_with_its_starter = [] {
    if (std::getenv(case_variable) != nullptr) prctl(PR_SET_PDEATHSIG, SIGTERM);
    return true;
}();

struct Outcome {
    int status = -1; // as waitpid gives it; -1 when the run could not start
    std::string output;
};

inline std::vector<char*> pointers(std::vector<std::string>& strings) {
    std::vector<char*> list;
    for (std::string& s : strings) list.push_back(s.data());
    list.push_back(nullptr);
    return list;
}

// Runs this binary on `name` alone. Its output goes to a file rather than a
// pipe: a server the case fails to stop would hold a pipe open, and the wait
// with it.
inline Outcome run_alone(const std::string& name) {
    Outcome outcome;
    std::string log_path = (std::filesystem::temp_directory_path() / "cv_own_process_XXXXXX").string();
    const int log = mkstemp(log_path.data());
    if (log < 0) {
        outcome.output = "no file for the run's output";
        return outcome;
    }
    std::vector<std::string> argv{"/proc/self/exe", "--gtest_filter=" + name, "--gtest_also_run_disabled_tests",
                                  "--gtest_repeat=1", "--gtest_color=no"};
    std::vector<std::string> env;
    const std::string prefix = std::string(case_variable) + "=";
    for (char** entry = environ; *entry != nullptr; ++entry) {
        if (std::string(*entry).rfind(prefix, 0) != 0) env.emplace_back(*entry);
    }
    env.push_back(prefix + name);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, log, 1);
    posix_spawn_file_actions_adddup2(&actions, log, 2);
    pid_t pid = -1;
    std::fflush(nullptr);
    const int spawned = posix_spawn(&pid, argv[0].c_str(), &actions, nullptr, pointers(argv).data(),
                                    pointers(env).data());
    posix_spawn_file_actions_destroy(&actions);
    close(log);
    if (spawned == 0) {
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        outcome.status = status;
    }
    std::ifstream file(log_path, std::ios::binary);
    outcome.output.assign(std::istreambuf_iterator<char>(file), {});
    std::filesystem::remove(log_path);
    return outcome;
}

inline std::string describe(int status) {
    if (status == -1) return "it did not start";
    if (WIFEXITED(status)) return "exit status " + std::to_string(WEXITSTATUS(status));
    if (WIFSIGNALED(status)) return "killed by signal " + std::to_string(WTERMSIG(status));
    return "status " + std::to_string(status);
}

} // namespace detail

// Runs the current case in a process of its own; there, runs `body`.
template <typename Body>
void run(Body&& body) {
    if (case_alone()) {
        std::forward<Body>(body)();
        return;
    }
    const std::string name = current_case();
    const detail::Outcome outcome = detail::run_alone(name);
    const bool exited_0 = outcome.status != -1 && WIFEXITED(outcome.status) && WEXITSTATUS(outcome.status) == 0;
    // A run that exits 0 having run nothing must not pass for the case.
    if (exited_0 && outcome.output.find("[       OK ] " + name + " (") != std::string::npos) return;
    if (exited_0 && outcome.output.find("[  SKIPPED ] " + name + " (") != std::string::npos) {
        GTEST_SKIP() << "skipped in its own process:\n" << outcome.output;
    }
    ADD_FAILURE() << name << " failed in a process of its own (" << detail::describe(outcome.status)
                  << "); what it printed:\n"
                  << outcome.output;
}

// Base of fixtures whose every case runs in a process of its own, each case
// body wrapped in own_process::run. Their set-up and tear-down happen there
// only: this process never touches what they start.
class Test : public ::testing::Test {
protected:
    virtual void set_up() {}
    virtual void tear_down() {}

private:
    void SetUp() final {
        if (case_alone()) set_up();
    }
    void TearDown() final {
        if (case_alone()) tear_down();
    }
};

} // namespace own_process
