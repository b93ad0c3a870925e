// The asker queues the signal to the thread with the request's id as its
// value; the handler, on the sampled thread, writes the interrupted
// instruction into the request's slot. A request that gives up frees its
// slot first, so a late handler finds the id gone and writes nothing: slots
// and ids are never shared between requests.

#include "platform/thread_sample.h"

#include <pthread.h>
#include <signal.h>
#include <ucontext.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <mutex>

namespace platform {

namespace {

// A slot's state: 0 while free, else the id of the request that holds it,
// with one of the two top bits once the handler has begun or finished. The
// signal's value is the id, with hold_bit for AfterSample::hold.
constexpr std::uint64_t writing_bit = std::uint64_t{1} << 62;
constexpr std::uint64_t answered_bit = std::uint64_t{1} << 63;
constexpr std::uint64_t hold_bit = std::uint64_t{1} << 61;
constexpr std::uint64_t id_mask = hold_bit - 1;
static_assert(std::atomic<std::uint64_t>::is_always_lock_free, "the handler may only touch lock-free atomics");

struct Slot {
    std::atomic<std::uint64_t> state{0};
    std::atomic<std::uintptr_t> instruction{0};
};
// More than the threads that ever ask at once; an id's slot is id % count.
constexpr std::size_t slot_count = 16;

struct Sampler {
    std::once_flag installed;
    int signal = 0; // 0: no signal could be had
    std::array<Slot, slot_count> slots;
    std::atomic<std::uint64_t> next_id{1};
};
Sampler sampler;

void on_sample(int, siginfo_t* info, void* context) {
    // Anyone may send the signal from outside; only this process's requests
    // are answered.
    if (info->si_code != SI_QUEUE || info->si_pid != getpid()) return;
    const std::uint64_t value = reinterpret_cast<std::uintptr_t>(info->si_value.sival_ptr);
    const std::uint64_t id = value & id_mask;
    Slot& slot = sampler.slots[id % slot_count];
    std::uint64_t expected = id;
    if (!slot.state.compare_exchange_strong(expected, id | writing_bit, std::memory_order_acquire)) return;
    const mcontext_t& machine = static_cast<const ucontext_t*>(context)->uc_mcontext;
    slot.instruction.store(static_cast<std::uintptr_t>(machine.gregs[REG_RIP]), std::memory_order_relaxed);
    slot.state.store(id | answered_bit, std::memory_order_release);
    // Held: the thread never returns to what it was running. Other signals
    // still reach it; after each it waits again.
    if ((value & hold_bit) != 0) {
        while (true)
            pause();
    }
}

// The first real-time signal, from the top, that nobody handles, blocks the
// default of or ignores; taken for good. 0 when there is none.
int take_free_signal() {
    for (int signal = SIGRTMAX; signal >= SIGRTMIN; --signal) {
        struct sigaction current {};
        if (sigaction(signal, nullptr, &current) != 0) continue;
        if ((current.sa_flags & SA_SIGINFO) != 0 || current.sa_handler != SIG_DFL) continue;
        struct sigaction action {};
        action.sa_sigaction = on_sample;
        // On the thread's alternate stack when it has one: a thread that will
        // not stop may be deep in a recursion.
        action.sa_flags = SA_SIGINFO | SA_RESTART | SA_ONSTACK;
        sigemptyset(&action.sa_mask);
        if (sigaction(signal, &action, nullptr) == 0) return signal;
    }
    return 0;
}

// A free slot, held under a new id; null when all are taken.
Slot* take_slot(std::uint64_t& id) {
    for (std::size_t tries = 0; tries < slot_count; ++tries) {
        id = sampler.next_id.fetch_add(1, std::memory_order_relaxed) & id_mask;
        if (id == 0) continue;
        Slot& slot = sampler.slots[id % slot_count];
        std::uint64_t free = 0;
        if (slot.state.compare_exchange_strong(free, id, std::memory_order_acq_rel)) return &slot;
    }
    return nullptr;
}

} // namespace

std::optional<std::uintptr_t> sample_thread_instruction(std::thread::native_handle_type thread,
                                                        std::chrono::milliseconds timeout, AfterSample after) {
    std::call_once(sampler.installed, [] { sampler.signal = take_free_signal(); });
    if (sampler.signal == 0 || thread == std::thread::native_handle_type{} || pthread_equal(thread, pthread_self())) {
        return std::nullopt;
    }
    std::uint64_t id = 0;
    Slot* slot = take_slot(id);
    if (slot == nullptr) return std::nullopt;
    sigval value{};
    value.sival_ptr =
        reinterpret_cast<void*>(static_cast<std::uintptr_t>(id | (after == AfterSample::hold ? hold_bit : 0)));
    // An ended thread has no kernel thread left to signal: ESRCH.
    if (pthread_sigqueue(thread, sampler.signal, value) != 0) {
        slot->state.store(0, std::memory_order_release);
        return std::nullopt;
    }
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (true) {
        if (slot->state.load(std::memory_order_acquire) == (id | answered_bit)) {
            const std::uintptr_t instruction = slot->instruction.load(std::memory_order_relaxed);
            slot->state.store(0, std::memory_order_release);
            return instruction;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            std::uint64_t unanswered = id;
            if (slot->state.compare_exchange_strong(unanswered, 0, std::memory_order_acq_rel)) return std::nullopt;
            // The handler has begun: it is a few instructions from done.
            std::this_thread::yield();
            continue;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
}

} // namespace platform
