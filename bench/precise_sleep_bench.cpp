// How late a 1 ms sleep returns: the renderer's precise sleep next to a plain
// std::this_thread::sleep_for, 1000 sleeps each, in one run. The counters are
// the overshoot past the deadline in microseconds (median and worst).

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <vector>

#include "app/precise_sleep.h"
#include "app/timestamp.h"

namespace {

constexpr std::int64_t sleepNanoseconds = 1'000'000;
constexpr int sleeps = 1000;

template <typename Sleep> void measureOvershoot(benchmark::State& state, Sleep sleep) {
    std::vector<double> overshoot;
    overshoot.reserve(sleeps);
    for (auto _ : state) {
        const std::int64_t deadline = Plix::currentTimestamp() + sleepNanoseconds;
        sleep(deadline);
        overshoot.push_back(static_cast<double>(Plix::currentTimestamp() - deadline) / 1000.0);
    }
    std::sort(overshoot.begin(), overshoot.end());
    state.counters["median_overshoot_us"] = overshoot[overshoot.size() / 2];
    state.counters["worst_overshoot_us"] = overshoot.back();
    state.counters["earliest_us"] = overshoot.front(); // negative would be an early return
}

void BM_PreciseSleep1ms(benchmark::State& state) {
    measureOvershoot(state, [](std::int64_t deadline) { Plix::preciseSleep(deadline); });
}

void BM_SleepFor1ms(benchmark::State& state) {
    measureOvershoot(state,
                     [](std::int64_t) { std::this_thread::sleep_for(std::chrono::nanoseconds(sleepNanoseconds)); });
}

} // namespace

BENCHMARK(BM_PreciseSleep1ms)->Iterations(sleeps)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SleepFor1ms)->Iterations(sleeps)->UseRealTime()->Unit(benchmark::kMicrosecond);
