// Ending a process that leaves threads at work: the status comes through,
// what the process held is free the moment it is gone, and the process that
// keeps its memory for the end is made, holds nothing else and ends too.

#include "platform/process.h"

#include "temp_folder.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

// A thread of the lowest priority, busy with memory of its own, left at work.
[[noreturn]] void end_child(const char* lock_path) {
    const int lock = open(lock_path, O_RDWR | O_CREAT, 0600);
    if (lock < 0 || flock(lock, LOCK_EX) != 0) _exit(90);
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

TEST(process_exit, quick_exit_leaving_memory_to_keeper_ends_with_the_status_and_holds_nothing_after) {
    test_files::TempFolder folder{"cv_process_exit"};
    const std::string lock_path = (folder.path() / "lock").string();
    // The keeper outlives its maker's process: here it comes back to us.
    ASSERT_EQ(0, prctl(PR_SET_CHILD_SUBREAPER, 1));

    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) end_child(lock_path.c_str());

    int status = 0;
    ASSERT_EQ(child, waitpid(child, &status, 0));
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(3, WEXITSTATUS(status));

    // The lock went with the process: the keeper kept no copy of it.
    const int lock = open(lock_path.c_str(), O_RDWR);
    ASSERT_GE(lock, 0);
    EXPECT_EQ(0, flock(lock, LOCK_EX | LOCK_NB)) << "the file is still locked after the process ended";
    close(lock);

    // The keeper was made and ends once the process is gone; it tells no one
    // when it ends, so it is waited for with __WALL.
    bool keeper_ended = false;
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (!keeper_ended && std::chrono::steady_clock::now() < deadline) {
        const pid_t ended = waitpid(-1, &status, __WALL | WNOHANG);
        if (ended > 0)
            keeper_ended = true;
        else
            std::this_thread::sleep_for(10ms);
    }
    EXPECT_TRUE(keeper_ended) << "no keeper, or one that never ended";
    prctl(PR_SET_CHILD_SUBREAPER, 0);
}

} // namespace
