// What passing the turn between guest threads costs, next to the bare
// hand-over between two host threads through the same semaphore type.
// Each iteration makes `handovers` hand-overs; the program ends by printing
// the ratio of the two.

#include "drummet/guest_memory.h"
#include "drummet/runtime.h"
#include "drummet/sections.h"
#include "sorvath/threads.h"

// The semaphore header relies on macros of the queue headers that include it.
#include <concurrentqueue/blockingconcurrentqueue.h>

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <thread>

namespace {

constexpr int handovers = 2000;

// Two host threads bouncing one token through a pair of semaphores.
void raw_semaphore_handover(benchmark::State& state) {
    moodycamel::LightweightSemaphore to_second, to_first;
    std::atomic<bool> quit{false};
    std::thread second([&] {
        while (true) {
            to_second.wait();
            if (quit.load(std::memory_order_relaxed)) return;
            to_first.signal();
        }
    });
    for (auto _ : state) {
        for (int i = 0; i < handovers / 2; ++i) {
            to_second.signal();
            to_first.wait();
        }
    }
    quit = true;
    to_second.signal();
    second.join();
}
BENCHMARK(raw_semaphore_handover)->UseRealTime();

// Two guest threads of equal priority handing each other the turn through the
// run queue, as the game's threads do at every yield.
constexpr std::uint32_t first_thread = 0x80100000;
constexpr std::uint32_t second_thread = 0x80100100;
constexpr std::uint32_t first_entry = 0x80001000;
constexpr std::uint32_t second_entry = 0x80001010;

moodycamel::LightweightSemaphore go, done;
std::atomic<bool> quit_guests{false};

// The other thread of equal priority would not preempt: take it off the run
// queue, stand in line, and give it the turn.
void pass_turn(std::uint8_t* rdram) {
    const std::uint32_t other = sorvath::thread_queue_pop(rdram, sorvath::run_queue_id);
    sorvath::schedule_thread(rdram, sorvath::current_thread());
    sorvath::switch_to_thread(rdram, other);
}

void second_guest(std::uint8_t* rdram, GuestContext*) {
    while (true) pass_turn(rdram);
}

void first_guest(std::uint8_t* rdram, GuestContext*) {
    sorvath::create_thread(rdram, second_thread, 2, second_entry, 0, 0x80210000, 10);
    sorvath::start_thread(rdram, second_thread);
    while (true) {
        go.wait();
        if (quit_guests.load(std::memory_order_relaxed)) return;
        for (int i = 0; i < handovers / 2; ++i) pass_turn(rdram);
        done.signal();
    }
}

// The guest threads live for the whole program: the benchmark function runs
// several times, and stopped game threads cannot be started again.
struct GuestPair {
    drummet::GuestMemory memory = drummet::GuestMemory::reserve();

    GuestPair() {
        std::uint8_t* rdram = memory.rdram();
        drummet::add_loaded_function(first_entry, first_guest);
        drummet::add_loaded_function(second_entry, second_guest);
        sorvath::mark_as_game_thread();
        sorvath::create_thread(rdram, first_thread, 1, first_entry, 0, 0x80200000, 10);
        sorvath::start_thread(rdram, first_thread);
    }
    ~GuestPair() {
        quit_guests = true;
        go.signal();
        drummet::request_exit();
        sorvath::shutdown_game_threads();
    }
};
std::optional<GuestPair> guest_pair;

void guest_thread_handover(benchmark::State& state) {
    if (!guest_pair) guest_pair.emplace();
    for (auto _ : state) {
        go.signal();
        done.wait();
    }
}
BENCHMARK(guest_thread_handover)->UseRealTime();

// Prints the usual table and keeps each benchmark's time per iteration.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.run_type == Run::RT_Iteration) {
                nanoseconds_per_iteration[run.run_name.function_name] =
                    run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit) * 1e9;
            }
        }
    }
    std::map<std::string, double> nanoseconds_per_iteration;
};

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    guest_pair.reset();
    const auto& times = reporter.nanoseconds_per_iteration;
    const auto raw = times.find("raw_semaphore_handover");
    const auto guest = times.find("guest_thread_handover");
    if (raw != times.end() && guest != times.end() && raw->second > 0) {
        std::printf("one hand-over: raw %.0f ns, guest %.0f ns, guest / raw = %.2f\n", raw->second / handovers,
                    guest->second / handovers, guest->second / raw->second);
    }
    benchmark::Shutdown();
    return 0;
}
