// Sampling where another thread runs: a thread in a loop of machine code
// placed at a known address is found inside that loop, however often and
// from however many threads it is asked; a thread asked to be held stays in
// the handler and runs its loop no more; a thread that answers nothing (the
// signal blocked) gives nothing once the time is up.

#include "platform/code_memory.h"
#include "platform/thread_sample.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

// void loop(const volatile int* stop, volatile std::uint64_t* turns):
//   0: inc qword [rsi]    48 FF 06
//   3: mov eax, [rdi]     8B 07
//   5: test eax, eax      85 C0
//   7: jz 0               74 F7
//   9: ret                C3
constexpr std::uint8_t loop_code[] = {0x48, 0xFF, 0x06, 0x8B, 0x07, 0x85, 0xC0, 0x74, 0xF7, 0xC3};
constexpr std::size_t loop_end = 9; // the ret: reached only once stopped
using LoopFunction = void(const volatile int* stop, volatile std::uint64_t* turns);

// A thread running the loop from its own page of code until stopped.
class LoopingThread {
public:
    LoopingThread() : memory_(platform::map_code_memory(sizeof loop_code)) {
        if (!memory_) return;
        std::memcpy(memory_.writable, loop_code, sizeof loop_code);
        auto* loop = reinterpret_cast<LoopFunction*>(const_cast<std::uint8_t*>(memory_.executable));
        thread_ = std::thread([this, loop] {
            started_.store(true);
            loop(&stop_, &turns_);
        });
        while (!started_.load() || turns_ == 0)
            std::this_thread::yield();
    }
    ~LoopingThread() {
        stop_ = 1;
        if (thread_.joinable()) thread_.join();
        if (memory_) platform::unmap_code_memory(memory_);
    }
    LoopingThread(const LoopingThread&) = delete;
    LoopingThread& operator=(const LoopingThread&) = delete;

    explicit operator bool() const { return static_cast<bool>(memory_); }
    std::thread::native_handle_type handle() { return thread_.native_handle(); }
    bool in_loop(std::uintptr_t instruction) const {
        const auto start = reinterpret_cast<std::uintptr_t>(memory_.executable);
        return instruction >= start && instruction < start + loop_end;
    }
    std::uint64_t turns() const { return turns_; }
    // A held thread never comes back to be joined; its code stays mapped.
    void leave_held() {
        thread_.detach();
        memory_ = {};
    }

private:
    platform::CodeMemory memory_;
    volatile int stop_ = 0;
    volatile std::uint64_t turns_ = 0;
    std::atomic<bool> started_{false};
    std::thread thread_;
};

TEST(thread_sample, a_looping_thread_is_found_in_its_loop_each_time_and_from_several_askers) {
    LoopingThread looping;
    ASSERT_TRUE(looping);
    // More requests than the sampler has slots, from four threads at once.
    std::atomic<int> inside{0}, outside{0}, unanswered{0};
    std::vector<std::thread> askers;
    for (int a = 0; a < 4; ++a) {
        askers.emplace_back([&] {
            for (int i = 0; i < 50; ++i) {
                const auto instruction = platform::sample_thread_instruction(looping.handle(), 10s);
                if (!instruction) {
                    ++unanswered;
                } else {
                    ++(looping.in_loop(*instruction) ? inside : outside);
                }
            }
        });
    }
    for (std::thread& asker : askers)
        asker.join();
    EXPECT_EQ(inside.load(), 200);
    EXPECT_EQ(outside.load(), 0);
    EXPECT_EQ(unanswered.load(), 0);
}

TEST(thread_sample, a_held_thread_answers_and_then_runs_its_code_no_more) {
    LoopingThread looping;
    ASSERT_TRUE(looping);
    const auto instruction = platform::sample_thread_instruction(looping.handle(), 10s, platform::AfterSample::hold);
    ASSERT_TRUE(instruction.has_value());
    EXPECT_TRUE(looping.in_loop(*instruction));
    const std::uint64_t turns = looping.turns();
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(looping.turns(), turns);
    looping.leave_held();
}

TEST(thread_sample, a_thread_that_blocks_the_signal_gives_nothing_once_the_time_is_up) {
    std::atomic<bool> blocked{false}, done{false};
    std::thread quiet([&] {
        sigset_t all;
        sigfillset(&all);
        pthread_sigmask(SIG_BLOCK, &all, nullptr);
        blocked.store(true);
        while (!done.load())
            std::this_thread::sleep_for(1ms);
    });
    while (!blocked.load())
        std::this_thread::yield();
    const auto asked = std::chrono::steady_clock::now();
    const auto instruction = platform::sample_thread_instruction(quiet.native_handle(), 200ms);
    const auto waited = std::chrono::steady_clock::now() - asked;
    done.store(true);
    quiet.join(); // the signal still pending when it ends is dropped with it
    EXPECT_FALSE(instruction.has_value());
    EXPECT_GE(waited, 200ms);
}

TEST(thread_sample, the_calling_thread_is_not_sampled) {
    EXPECT_FALSE(platform::sample_thread_instruction(pthread_self(), 1s).has_value());
}

} // namespace
