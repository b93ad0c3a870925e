// Ending a process that leaves threads at work: the status comes through,
// what the process held (a file lock, an output pipe) is free the moment it
// is gone, the process that keeps its memory for the end is made, holds
// nothing else and ends too, and a thread of low priority beside busy
// processes does not hold the end.

#include "platform/process.h"

#include "busy_loops.h"
#include "temp_folder.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

// From the start of the end to the process gone, beside busy processes. Left
// in its class, the idle thread's turn to end came 1 to 17 s later here.
constexpr auto end_bound = 2s;

constexpr char last_words[] = "printed just before the end";

// A thread of the lowest priority, busy with memory of its own, left at work;
// what the process prints goes to `output`, unflushed.
[[noreturn]] void end_child(const char* lock_path, int output) {
    const int lock = open(lock_path, O_RDWR | O_CREAT, 0600);
    if (lock < 0 || flock(lock, LOCK_EX) != 0) _exit(90);
    if (dup2(output, STDOUT_FILENO) < 0) _exit(91);
    std::fputs(last_words, stdout);
    std::atomic<bool> working{false};
    std::thread([&working] {
        setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), 19);
        std::vector<unsigned char> memory(32u << 20);
        working.store(true);
        for (unsigned char value = 0;; ++value)
            for (std::size_t i = 0; i < memory.size(); i += 4096)
                memory[i] = value;
    }).detach();
    while (!working.load())
        std::this_thread::yield();
    platform::quick_exit_leaving_memory_to_keeper(3);
}

// The keeper ends once the process it kept is gone; being a child of no one
// who waits for it, it comes back to this process (a subreaper), and tells no
// one when it ends, so it is waited for with __WALL.
bool keeper_ended() {
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (std::chrono::steady_clock::now() < deadline) {
        if (waitpid(-1, nullptr, __WALL | WNOHANG) > 0) return true;
        std::this_thread::sleep_for(10ms);
    }
    return false;
}

TEST(process_exit, quick_exit_leaving_memory_to_keeper_ends_with_the_status_and_holds_nothing_after) {
    test_files::TempFolder folder{"cv_process_exit"};
    const std::string lock_path = (folder.path() / "lock").string();
    // The keeper outlives its maker's process: here it comes back to us.
    ASSERT_EQ(0, prctl(PR_SET_CHILD_SUBREAPER, 1));
    int output[2];
    ASSERT_EQ(0, pipe2(output, O_CLOEXEC));

    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) end_child(lock_path.c_str(), output[1]);
    close(output[1]);

    int status = 0;
    ASSERT_EQ(child, waitpid(child, &status, 0));
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(3, WEXITSTATUS(status));

    // The output went with the process too: what it printed is there, and
    // then the end, without a wait.
    std::string printed;
    bool ended = false;
    fcntl(output[0], F_SETFL, O_NONBLOCK);
    for (char buffer[256];;) {
        const ssize_t got = read(output[0], buffer, sizeof buffer);
        if (got <= 0) {
            ended = got == 0;
            break;
        }
        printed.append(buffer, static_cast<std::size_t>(got));
    }
    close(output[0]);
    EXPECT_EQ(printed, last_words);
    EXPECT_TRUE(ended) << "the output pipe was still open after the process ended";

    // The lock went with the process: the keeper kept no copy of it.
    const int lock = open(lock_path.c_str(), O_RDWR);
    ASSERT_GE(lock, 0);
    EXPECT_EQ(0, flock(lock, LOCK_EX | LOCK_NB)) << "the file is still locked after the process ended";
    close(lock);

    EXPECT_TRUE(keeper_ended()) << "no keeper, or one that never ended";
    prctl(PR_SET_CHILD_SUBREAPER, 0);
}

// True when this process may raise a thread's priority (CAP_SYS_NICE, or
// RLIMIT_NICE), as a thread of its own that lowers itself finds out.
bool may_raise_priorities() {
    bool raised = false;
    std::thread([&raised] {
        const id_t self = static_cast<id_t>(gettid());
        const int own = getpriority(PRIO_PROCESS, self);
        raised = setpriority(PRIO_PROCESS, self, own + 1) == 0 && setpriority(PRIO_PROCESS, self, own) == 0;
    }).join();
    return raised;
}

// On one processor with busy processes, a thread of the idle class, made so
// by the main thread while it spins, left at work. `told` hears when the
// end begins.
[[noreturn]] void end_child_beside_busy_processes(const cpu_set_t& processor, int told) {
    if (sched_setaffinity(0, sizeof processor, &processor) != 0) _exit(92);
    std::atomic<bool> working{false};
    std::thread spinning([&working] {
        working.store(true);
        volatile unsigned long turns = 0;
        while (true)
            turns = turns + 1;
    });
    while (!working.load())
        std::this_thread::yield();
    const sched_param none{};
    if (pthread_setschedparam(spinning.native_handle(), SCHED_IDLE, &none) != 0) _exit(93);
    spinning.detach();
    const char ending = 'e';
    if (write(told, &ending, 1) != 1) _exit(94);
    platform::quick_exit_leaving_memory_to_keeper(0);
}

// Each thread must have a turn to end. Beside busy processes, one of the
// idle class would get its turn only after seconds; it is raised to the
// caller's priority for it, and the process ends at once.
TEST(process_exit, a_thread_of_the_idle_class_does_not_hold_the_end_beside_busy_processes) {
    if (!may_raise_priorities()) GTEST_SKIP() << "this process may not raise priorities (no CAP_SYS_NICE)";
    ASSERT_EQ(0, prctl(PR_SET_CHILD_SUBREAPER, 1));
    const cpu_set_t processor = busy_test::last_processors(1);
    const busy_test::BusyLoops busy(processor, 8);
    ASSERT_EQ(busy.count(), 8);
    int told[2];
    ASSERT_EQ(0, pipe2(told, O_CLOEXEC));

    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) end_child_beside_busy_processes(processor, told[1]);
    close(told[1]);

    char ending = 0;
    const ssize_t heard = read(told[0], &ending, 1);
    const auto end_begun = std::chrono::steady_clock::now();
    close(told[0]);
    int status = 0;
    ASSERT_EQ(child, waitpid(child, &status, 0));
    const auto took = std::chrono::steady_clock::now() - end_begun;
    ASSERT_EQ(heard, 1) << "the child ended before its end began, status " << status;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    std::printf("[process_exit] ended %.3f s after its end began\n", std::chrono::duration<double>(took).count());
    EXPECT_LT(took, end_bound) << std::chrono::duration<double>(took).count() << " s";
    EXPECT_TRUE(keeper_ended()) << "no keeper, or one that never ended";
    prctl(PR_SET_CHILD_SUBREAPER, 0);
}

} // namespace
