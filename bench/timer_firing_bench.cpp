// How late the "Timer Thread" delivers: 1000 one-shot timers with countdowns
// spread over 200 ms; for each, the time from its expiry to the moment its
// message reached a guest queue. Reported as median and worst, in microseconds.

#include "drummet/guest_memory.h"
#include "recomp.h"
#include "sorvath/clock.h"
#include "sorvath/message_queues.h"
#include "sorvath/timers.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>
#include <vector>

namespace {

constexpr int timer_count = 1000;
constexpr std::uint32_t queue_record = 0x80400000;
constexpr std::uint32_t queue_slots = 0x80410000;
constexpr std::uint32_t timer_records = 0x80500000;
// Integer division makes this 46, so a countdown of n microseconds becomes n * 46 ticks.
constexpr std::uint64_t ticks_per_us = 46875 / 1000;

void timer_firing_error(benchmark::State& state) {
    drummet::GuestMemory memory = drummet::GuestMemory::reserve();
    std::uint8_t* rdram = memory.rdram();
    auto& queue = *reinterpret_cast<OSMesgQueue*>(rdram + guest_offset(sign_extend_32(queue_record)));
    sorvath::start_timer_thread(rdram);

    std::vector<double> lateness_us;
    for (auto _ : state) {
        // Reset before each batch: empty, with room for all timer_count messages, so none is
        // dropped and slot k holds the k-th delivered message.
        queue = {0, 0, 0, 0, timer_count, static_cast<std::int32_t>(queue_slots)};
        // Fixed seed: every batch draws the same countdowns.
        std::mt19937 random(1);
        std::vector<std::int64_t> due_ns(timer_count);
        for (int i = 0; i < timer_count; ++i) {
            const std::uint64_t countdown = (1000 + random() % 200'000) * ticks_per_us;
            const std::int64_t set_at = sorvath::get_elapsed_ns();
            sorvath::set_timer(rdram, timer_records + 0x20 * static_cast<std::uint32_t>(i), countdown, 0, queue_record,
                               static_cast<std::uint32_t>(i));
            // Expiry is taken back from the tick countdown, not from the drawn microseconds: 1000
            // us gives 46000 ticks, then 46000 * 1000 / 46875 = 981 us, or 981000 ns.
            due_ns[i] = set_at + static_cast<std::int64_t>(countdown * 1000 / 46875) * 1000;
        }
        std::int32_t seen = 0;
        while (seen < timer_count) {
            // Lateness is read after this delivery, so it includes the delay of this polling loop.
            sorvath::deliver_external_messages(rdram);
            const std::int64_t now = sorvath::get_elapsed_ns();
            for (; seen < queue.valid_count; ++seen) {
                // The message is the timer's index, which picks its due time.
                const std::uint32_t which = mem_u32(rdram, sign_extend_32(queue_slots + 4 * static_cast<std::uint32_t>(seen)));
                lateness_us.push_back(static_cast<double>(now - due_ns[which]) / 1000.0);
            }
        }
    }
    sorvath::stop_timer_thread();

    std::sort(lateness_us.begin(), lateness_us.end());
    // With one batch of 1000, these pick sorted entries 500 and 990.
    state.counters["median_us"] = lateness_us[lateness_us.size() / 2];
    state.counters["p99_us"] = lateness_us[lateness_us.size() * 99 / 100];
    state.counters["worst_us"] = lateness_us.back();
    state.counters["earliest_us"] = lateness_us.front();
}
BENCHMARK(timer_firing_error)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace
