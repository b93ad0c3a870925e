// The console clock and the "Timer Thread".

#include "drummet/guest_memory.h"
#include "guest_bounds.h"
#include "recomp.h"
#include "sorvath/clock.h"
#include "sorvath/message_queues.h"
#include "sorvath/timers.h"
#include "time_margins.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

constexpr std::uint32_t fired_queue = 0x80400000;
constexpr std::uint32_t fired_slots = 0x80410000;
constexpr std::uint32_t timer_records = 0x80500000;
constexpr std::uint64_t ticks_per_ms = 46875;

// The test's thread delivers what the timers post into one guest queue.
struct Timers : ::testing::Test {
    drummet::GuestMemory memory = drummet::GuestMemory::reserve();
    std::uint8_t* rdram = memory.rdram();

    void SetUp() override {
        ASSERT_TRUE(memory);
        queue() = {0, 0, 0, 0, 0x1000, static_cast<std::int32_t>(fired_slots)};
        sorvath::start_timer_thread(rdram);
    }
    void TearDown() override { sorvath::stop_timer_thread(); }

    OSMesgQueue& queue() { return *reinterpret_cast<OSMesgQueue*>(rdram + guest_offset(sign_extend_32(fired_queue))); }

    // Every message delivered so far, oldest first.
    std::vector<std::uint32_t> fired() {
        sorvath::deliver_external_messages(rdram);
        std::vector<std::uint32_t> messages;
        for (std::int32_t i = 0; i < queue().valid_count; ++i) {
            messages.push_back(mem_u32(rdram, sign_extend_32(fired_slots + 4 * static_cast<std::uint32_t>(i))));
        }
        return messages;
    }

    // Polls the fired messages until `count` have come, or only a hang could
    // explain the wait.
    std::vector<std::uint32_t> wait_for_fired(std::size_t count) {
        const auto deadline = std::chrono::steady_clock::now() + time_margins::hang;
        std::vector<std::uint32_t> messages = fired();
        while (messages.size() < count && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(1ms);
            messages = fired();
        }
        return messages;
    }

    // The "Timer Thread" rewrites these while the test reads them.
    std::uint64_t record_u64(std::uint32_t timer, std::uint32_t field) {
        auto* value = reinterpret_cast<std::uint64_t*>(rdram + guest_offset(sign_extend_32(timer + field)));
        return std::atomic_ref<std::uint64_t>(*value).load();
    }
};

TEST_F(Timers, timers_periodic_timer_never_fires_early) {
    // Countdown 0 takes the interval: first at 50 ms, then every 50 ms
    // counted from each firing.
    const std::uint64_t interval = 50 * ticks_per_ms;
    const std::uint64_t set_at = sorvath::get_count_ticks();
    ASSERT_EQ(sorvath::set_timer(rdram, timer_records, 0, interval, fired_queue, 0x77), 0);
    EXPECT_GE(record_u64(timer_records, sorvath::timer_field::expiry), set_at + interval);
    EXPECT_EQ(record_u64(timer_records, sorvath::timer_field::interval), interval);

    std::this_thread::sleep_for(20ms);
    EXPECT_TRUE(fired().empty()) << "fired before its countdown";
    std::this_thread::sleep_for(510ms);
    const std::vector<std::uint32_t> messages = fired();
    EXPECT_LE(messages.size(), 10u) << "fired more often than every interval";
    EXPECT_GE(messages.size(), 8u);
    for (std::uint32_t message : messages) EXPECT_EQ(message, 0x77u);
    EXPECT_GE(record_u64(timer_records, sorvath::timer_field::expiry), set_at + messages.size() * interval);
}

TEST_F(Timers, timers_zero_countdown_and_interval_fires_once_at_once) {
    sorvath::set_timer(rdram, timer_records, 0, 0, fired_queue, 0x11);
    std::this_thread::sleep_for(30ms);
    EXPECT_EQ(fired(), std::vector<std::uint32_t>{0x11});
}

TEST_F(Timers, timers_with_equal_expiry_fire_by_address) {
    // Three timers sharing one expiry, armed in no order well before it.
    const std::uint64_t expiry = sorvath::get_count_ticks() + 10 * ticks_per_ms;
    const std::uint32_t addresses[] = {timer_records + 0x40, timer_records + 0x80, timer_records};
    for (std::uint32_t timer : addresses) sorvath::arm_timer(timer, expiry, 0, fired_queue, timer);
    std::this_thread::sleep_for(40ms);
    EXPECT_EQ(fired(), (std::vector<std::uint32_t>{timer_records, timer_records + 0x40, timer_records + 0x80}));
}

TEST_F(Timers, timers_rearming_an_armed_timer_moves_it) {
    // Re-arming rewrites the expiry in the record of a timer that stands in
    // the middle of the armed set. An order read from the records would keep
    // the timer in its old place, now with a far expiry, and hold back every
    // timer behind it. The first timer to fire tells that the thread has
    // taken all four in; the second is then the one it waits for, while the
    // re-armed one and the last stand in the set.
    const std::uint32_t moved = timer_records, last = timer_records + 0x40, waited_for = timer_records + 0x80,
                        first = timer_records + 0xC0;
    sorvath::set_timer(rdram, moved, 400 * ticks_per_ms, 0, fired_queue, 3);
    sorvath::set_timer(rdram, last, 500 * ticks_per_ms, 0, fired_queue, 5);
    sorvath::set_timer(rdram, waited_for, 300 * ticks_per_ms, 0, fired_queue, 2);
    sorvath::set_timer(rdram, first, 10 * ticks_per_ms, 0, fired_queue, 1);
    ASSERT_EQ(wait_for_fired(1), std::vector<std::uint32_t>{1});

    sorvath::set_timer(rdram, moved, 10'000 * ticks_per_ms, 0, fired_queue, 4);
    EXPECT_EQ(wait_for_fired(3), (std::vector<std::uint32_t>{1, 2, 5}));
}

TEST_F(Timers, timers_countdown_past_the_host_clock_never_fires) {
    // Countdowns are 64-bit guest values. One far past what the host clock
    // counts in nanoseconds is a timer that never comes; wrapped, it would
    // fire at once, ahead of a near timer armed after it.
    const std::uint32_t far = timer_records, near = timer_records + 0x40;
    for (const std::uint64_t countdown : {std::uint64_t{1} << 50, std::uint64_t{1} << 60, ~std::uint64_t{0} >> 2}) {
        sorvath::set_timer(rdram, far, countdown, 0, fired_queue, 9);
        sorvath::set_timer(rdram, near, 5 * ticks_per_ms, 0, fired_queue, 1);
        ASSERT_EQ(wait_for_fired(1), std::vector<std::uint32_t>{1}) << "countdown 0x" << std::hex << countdown;
        queue().valid_count = 0;
        queue().first = 0;
    }
}

TEST_F(Timers, timers_thread_stops_with_timers_armed) {
    sorvath::set_timer(rdram, timer_records, 10'000 * ticks_per_ms, 0, fired_queue, 1);
    std::this_thread::sleep_for(5ms);
    const auto begin = std::chrono::steady_clock::now();
    sorvath::stop_timer_thread();
    // Waiting for the armed timer would take ten seconds.
    EXPECT_LT(std::chrono::steady_clock::now() - begin, time_margins::prompt);
}

TEST(timers, time_offset_restarts_the_game_clock_only) {
    std::this_thread::sleep_for(2ms);
    const std::uint64_t count_before = sorvath::get_count_ticks();
    sorvath::set_time_ticks(0);
    const std::uint64_t time = sorvath::get_time_ticks();
    const std::uint64_t count_after = sorvath::get_count_ticks();
    EXPECT_LT(time, ticks_per_ms) << "the game clock starts again from 0";
    EXPECT_GE(count_after, count_before) << "the count is not affected";
    EXPECT_GE(count_after, 2 * ticks_per_ms);
    sorvath::set_time_ticks(0x0000000180000000);
    EXPECT_GE(sorvath::get_time_ticks(), 0x0000000180000000u);
    EXPECT_LT(sorvath::get_time_ticks(), 0x0000000180000000u + ticks_per_ms);
}

TEST(timers, count_ticks_follow_the_console_rate) {
    // 46.875 ticks per whole microsecond since the origin: a count read
    // between two elapsed-time reads lies between their conversions.
    const auto ticks_at = [](std::int64_t elapsed_ns) { return static_cast<std::uint64_t>(elapsed_ns / 1000) * 46875 / 1000; };
    for (int i = 0; i < 3; ++i) {
        std::this_thread::sleep_for(10ms);
        const std::int64_t before = sorvath::get_elapsed_ns();
        const std::uint64_t ticks = sorvath::get_count_ticks();
        const std::int64_t after = sorvath::get_elapsed_ns();
        EXPECT_GE(ticks, ticks_at(before));
        EXPECT_LE(ticks, ticks_at(after));
    }
}

// A timer record at a guest-supplied address: checked when the game arms it,
// and by the "Timer Thread" for one armed by address alone.
TEST_F(Timers, guest_bounds_timer_records) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    using namespace guest_bounds;
    constexpr const char* unit = "Veltrane/Sorvath/src/timers";
    constexpr std::uint64_t never = 3600 * 1000 * ticks_per_ms; // an hour: not within the case
    plant_canaries(rdram);

    // Legal: the record's last field is the window's last word.
    EXPECT_EQ(sorvath::set_timer(rdram, 0x9FFFFFE0, never, 0, fired_queue, 0x77), 0);
    EXPECT_EQ(mem_u32(rdram, sign_extend_32(0x9FFFFFFC)), 0x77u);
    EXPECT_EQ(mem_u32(rdram, sign_extend_32(0x9FFFFFF8)), fired_queue);
    EXPECT_EQ(canary_line(rdram, 0x1FFFFFE0, 0x20), "canaries intact");
    plant_canaries(rdram);

    struct Row {
        std::function<void()> run;
        const char* range;
        const char* function;
    };
    const Row rows[] = {
        {[&] { sorvath::set_timer(rdram, 0x9FFFFFE4, never, 0, fired_queue, 1); },
         "address 0x9FFFFFE4, size 0x00000020", "set_timer"},
        {[&] { sorvath::set_timer(rdram, 0x7FFFFFF8, never, 0, fired_queue, 1); },
         "address 0x7FFFFFF8, size 0x00000020", "set_timer"},
        {[&] { sorvath::set_timer(rdram, 0xFFFFFFE0, never, 0, fired_queue, 1); },
         "address 0xFFFFFFE0, size 0x00000020", "set_timer"},
        // Periodic and due at once: the thread rewrites the expiry when it fires.
        {[&] {
             sorvath::arm_timer(0xA0000000, 0, 1, fired_queue, 1);
             std::this_thread::sleep_for(10s);
         },
         "address 0xA0000000, size 0x00000020", "fire"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.range);
        EXPECT_EXIT(
            {
                report_canaries_at_exit(rdram);
                row.run();
            },
            ::testing::ExitedWithCode(1), refusal(outside("Timer record", row.range), row.function, unit));
    }
}

} // namespace
