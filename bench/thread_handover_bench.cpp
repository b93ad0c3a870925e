// What passing the turn between guest threads costs, next to the bare
// hand-over between two host threads through the same semaphore type.
// Each iteration makes `handovers` hand-overs; the program ends by printing
// the time of one hand-over of each kind and its ratio to the bare one.

#include "drummet/guest_memory.h"
#include "drummet/runtime.h"
#include "drummet/sections.h"
#include "ratio_reporter.h"
#include "sorvath/message_queues.h"
#include "sorvath/threads.h"

// The semaphore header relies on macros of the queue headers that include it.
#include <concurrentqueue/blockingconcurrentqueue.h>

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdio>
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

// --- Guest threads ------------------------------------------------------------
// All guest threads share one turn. Between runs every thread but the idle
// one waits in a receive, and the idle thread waits in pause_self for host
// messages; each run starts with a host message to the waiting thread that
// drives it, and ends with that thread signalling `run_done`.

enum GuestIndex { idle, turn_driver, turn_partner, ping, pong, host_fed, guest_count };

constexpr std::uint32_t thread_addr(int i) { return 0x80100000 + 0x100 * i; }
constexpr std::uint32_t entry_addr(int i) { return 0x80001000 + 0x10 * i; }
constexpr std::uint32_t stack_addr(int i) { return 0x80200000 + 0x10000 * i; }

// Queues of one slot each, as the game makes them.
enum QueueIndex { turn_start, partner_start, ping_start, to_pong, to_ping, to_host_fed, queue_count };
constexpr std::uint32_t queue_addr(int i) { return 0x80300000 + 0x40 * i; }
constexpr std::uint32_t received_word = 0x80310000;

moodycamel::LightweightSemaphore booted, run_done, host_fed_reply;

void wait_for(std::uint8_t* rdram, QueueIndex queue) { sorvath::recv_mesg(rdram, queue_addr(queue), received_word, 1); }

// The other thread of equal priority would not preempt: take it off the run
// queue, stand in line, and give it the turn.
void pass_turn(std::uint8_t* rdram) {
    const std::uint32_t other = sorvath::thread_queue_pop(rdram, sorvath::run_queue_id);
    sorvath::schedule_thread(rdram, sorvath::current_thread());
    sorvath::switch_to_thread(rdram, other);
}

// Read and written only by the holder of the turn.
bool partner_stop = false;

// Two guest threads of equal priority handing each other the turn through the
// run queue, as the game's threads do at every yield. The last hand-over
// sends the partner back to its receive.
void turn_driver_entry(std::uint8_t* rdram, GuestContext*) {
    while (true) {
        wait_for(rdram, turn_start);
        partner_stop = false;
        sorvath::send_mesg(rdram, queue_addr(partner_start), 0, 0);
        for (int i = 0; i < handovers / 2 - 1; ++i) pass_turn(rdram);
        partner_stop = true;
        pass_turn(rdram);
        run_done.signal();
    }
}

void turn_partner_entry(std::uint8_t* rdram, GuestContext*) {
    while (true) {
        wait_for(rdram, partner_start);
        while (!partner_stop) pass_turn(rdram);
    }
}

// Two guest threads of equal priority, each waking the other with a message
// and then blocking in its own receive: one message per hand-over.
void ping_entry(std::uint8_t* rdram, GuestContext*) {
    while (true) {
        wait_for(rdram, ping_start);
        for (int i = 0; i < handovers / 2; ++i) {
            sorvath::send_mesg(rdram, queue_addr(to_pong), static_cast<std::uint32_t>(i), 0);
            wait_for(rdram, to_ping);
        }
        run_done.signal();
    }
}

void pong_entry(std::uint8_t* rdram, GuestContext*) {
    while (true) {
        wait_for(rdram, to_pong);
        sorvath::send_mesg(rdram, queue_addr(to_ping), 0, 0);
    }
}

// Woken by a host thread's message, which the idle thread delivers; answers
// the host through a bare semaphore.
void host_fed_entry(std::uint8_t* rdram, GuestContext*) {
    while (true) {
        wait_for(rdram, to_host_fed);
        host_fed_reply.signal();
    }
}

// Starts every other thread, each of which runs to its first receive, then
// idles as the game's idle thread does.
void idle_entry(std::uint8_t* rdram, GuestContext*) {
    for (int i = idle + 1; i < guest_count; ++i) {
        sorvath::create_thread(rdram, thread_addr(i), i, entry_addr(i), 0, stack_addr(i), 10);
        sorvath::start_thread(rdram, thread_addr(i));
    }
    booted.signal();
    sorvath::pause_self(rdram);
}

// The guest threads live for the whole program: the benchmark functions run
// several times, and stopped game threads cannot be started again.
struct GuestThreads {
    drummet::GuestMemory memory = drummet::GuestMemory::reserve();

    GuestThreads() {
        std::uint8_t* rdram = memory.rdram();
        for (int i = 0; i < queue_count; ++i) {
            auto& record = *reinterpret_cast<OSMesgQueue*>(rdram + guest_offset(sign_extend_32(queue_addr(i))));
            record = OSMesgQueue{0, 0, 0, 0, 1, static_cast<std::int32_t>(queue_addr(i) + 0x20)};
        }
        GuestFunction* const entries[guest_count] = {idle_entry, turn_driver_entry, turn_partner_entry,
                                                     ping_entry, pong_entry,        host_fed_entry};
        for (int i = 0; i < guest_count; ++i) drummet::add_loaded_function(entry_addr(i), entries[i]);
        sorvath::mark_as_game_thread();
        sorvath::create_thread(rdram, thread_addr(idle), idle, entry_addr(idle), 0, stack_addr(idle), 1);
        sorvath::start_thread(rdram, thread_addr(idle));
        booted.wait();
    }
    ~GuestThreads() {
        drummet::request_exit();
        sorvath::shutdown_game_threads();
    }

    // One run of the thread that waits on `start`, begun by a host message.
    static void run(QueueIndex start) {
        sorvath::enqueue_external_message(queue_addr(start), 0, false, sorvath::EventKind::si);
        run_done.wait();
    }
};
std::optional<GuestThreads> guest_threads;

void guest_thread_handover(benchmark::State& state) {
    if (!guest_threads) guest_threads.emplace();
    for (auto _ : state) GuestThreads::run(turn_start);
}
BENCHMARK(guest_thread_handover)->UseRealTime();

void guest_message_handover(benchmark::State& state) {
    if (!guest_threads) guest_threads.emplace();
    for (auto _ : state) GuestThreads::run(ping_start);
}
BENCHMARK(guest_message_handover)->UseRealTime();

// A round trip as in the bare hand-over, counted as two: the host's message
// to a guest thread blocked in its receive, and the guest's answer.
void host_message_handover(benchmark::State& state) {
    if (!guest_threads) guest_threads.emplace();
    for (auto _ : state) {
        for (int i = 0; i < handovers / 2; ++i) {
            sorvath::enqueue_external_message(queue_addr(to_host_fed), static_cast<std::uint32_t>(i), false,
                                              sorvath::EventKind::si);
            host_fed_reply.wait();
        }
    }
}
BENCHMARK(host_message_handover)->UseRealTime();

struct GuestVariant {
    const char* benchmark;
    const char* label;
};
constexpr GuestVariant guest_variants[] = {
    {"guest_thread_handover", "guest turn through the run queue"},
    {"guest_message_handover", "guest send to a guest in recv_mesg"},
    {"host_message_handover", "host message to a guest in recv_mesg"},
};

} // namespace

int main(int argc, char** argv) {
    bench::initializeRepeated(argc, argv, 9);
    bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    guest_threads.reset();
    const double raw = reporter.nanoseconds("raw_semaphore_handover");
    if (raw > 0) {
        std::printf("one hand-over: raw semaphore %.0f ns\n", raw / handovers);
        for (const GuestVariant& variant : guest_variants) {
            const double guest = reporter.nanoseconds(variant.benchmark);
            if (guest <= 0) continue;
            std::printf("one hand-over: %-38s %6.0f ns, guest / raw = %.2f\n", variant.label, guest / handovers,
                        guest / raw);
        }
    }
    benchmark::Shutdown();
    return 0;
}
