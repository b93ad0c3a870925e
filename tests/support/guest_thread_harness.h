#pragma once
// Running guest threads in a test: guest memory, threads whose entries are
// host functions, and the runtime's stop. The test's own thread plays the
// "Game Start Thread": it has the game-thread flag and runs no guest thread.
// The stop is for good (the exit request and the cleanup thread live once
// per process), so every case runs in a process of its own.

#include "drummet/guest_memory.h"
#include "own_process.h"
#include "drummet/runtime.h"
#include "drummet/sections.h"
#include "sorvath/threads.h"
#include "time_margins.h"

#include <gtest/gtest.h>

#include <chrono>
#include <semaphore>
#include <string>
#include <vector>

namespace guest_harness {

constexpr std::uint32_t thread_addr(int i) { return 0x80100000 + 0x100 * static_cast<std::uint32_t>(i); }
constexpr std::uint32_t stack_addr(int i) { return 0x80200000 + 0x1000 * static_cast<std::uint32_t>(i); }
constexpr std::uint32_t entry_addr(int i) { return 0x80001000 + 0x10 * static_cast<std::uint32_t>(i); }

inline std::uint8_t* rdram = nullptr;
// Written by the guest thread holding the turn; read by the test once every
// guest thread has been joined.
inline std::vector<std::string> events;
// Released by a scenario's last thread.
inline std::binary_semaphore scenario_done{0};

inline void note(std::string event) { events.push_back(std::move(event)); }

// A guest thread numbered `index` whose entry is `entry`.
inline void create(int index, std::int32_t priority, GuestFunction* entry) {
    drummet::add_loaded_function(entry_addr(index), entry);
    sorvath::create_thread(rdram, thread_addr(index), index, entry_addr(index), 0, stack_addr(index), priority);
}

struct GuestThreadsFixture : own_process::Test {
    drummet::GuestMemory memory;

    void set_up() override {
        memory = drummet::GuestMemory::reserve();
        ASSERT_TRUE(memory);
        rdram = memory.rdram();
        sorvath::mark_as_game_thread();
        sorvath::start_thread_cleanup();
    }

    // Every test stops its threads; stopping twice is harmless.
    void tear_down() override { stop(); }

    // Stops the game threads as the runtime does at exit.
    static bool stop() {
        drummet::request_exit();
        const bool all_stopped = sorvath::shutdown_game_threads();
        sorvath::join_thread_cleanup();
        return all_stopped;
    }

    // The stop of a scenario whose threads all reach a scheduling point: the
    // shutdown wakes them all, and waits out none of them. Both the scenario
    // and the stop of its threads may take seconds on a loaded machine.
    static void finish() {
        ASSERT_TRUE(scenario_done.try_acquire_for(time_margins::hang)) << "scenario did not finish";
        const auto begin = std::chrono::steady_clock::now();
        EXPECT_TRUE(stop());
        EXPECT_LT(std::chrono::steady_clock::now() - begin, time_margins::prompt) << "shutdown waited for a thread";
    }
};

} // namespace guest_harness
