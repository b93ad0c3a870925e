// Guest threads on host threads, and the scheduler that passes the turn.
//
// The record's handle bytes (0x20..0x27) are guest-writable, so they hold an
// opaque number rather than a host pointer: every use looks the number up in
// the host-side slot table and checks that it belongs to that record. The
// look-up takes no lock, as every turn makes one.

#include "sorvath/threads.h"

#include "drummet/guest_faults.h"
#include "drummet/runtime.h"
#include "pellarin/gen_helpers.h"
#include "platform/fault_handler.h"
#include "platform/thread_name.h"
#include "platform/thread_sample.h"
#include "sorvath/errors.h"
#include "sorvath/message_queues.h"
#include "sorvath/thread_body.h"

// The semaphore header relies on macros of the queue headers that include it.
#include <concurrentqueue/blockingconcurrentqueue.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>
#include <unordered_map>
#include <vector>

namespace sorvath {

namespace {

constexpr const char* source_unit = "Veltrane/Sorvath/src/threads";

// Longer than any thread queue can be: every thread in one has a host thread
// of its own, and no host runs this many. A walk that gets this far is going
// round a cycle of the game's links.
constexpr std::uint32_t longest_queue = 0x10000;

// Where a handle leads: the run semaphore of one game thread. Slots are
// reused but never freed while the process runs, so a look-up that races
// with a thread's end still reaches live memory; a handle names one use of a
// slot, as its generation changes with every reuse. A slot fills its own
// cache lines: a thread spinning for its turn then shares none with another's.
//
// The slot's identity and its semaphore lie on separate lines. The identity
// changes only when the slot is reused, so the giver of a turn reads it from
// its own cache; on the semaphore's line, which the waiting thread spins on
// and every wait writes, that read would cost one more trip between cores
// before the signal could start.
struct ThreadSlot {
    alignas(64) std::atomic<std::uint64_t> handle{0}; // of the thread using the slot; 0 while free
    std::atomic<std::uint32_t> thread{0};             // its record
    std::uint32_t index = 0;
    alignas(64) moodycamel::LightweightSemaphore run; // one count per turn given
    // The record of the thread that gave the last turn, stored on the line
    // the signal takes over anyway. Only ever prefetched, never read through:
    // a hint that may be stale or null.
    std::atomic<const OSThread*> giver{nullptr};
};

// Handles are the slot's index in the low bits and the use's generation above.
constexpr int slot_index_bits = 16;
constexpr std::uint32_t slots_per_chunk = 256;
constexpr std::uint32_t slot_chunk_count = (1u << slot_index_bits) / slots_per_chunk;

// Slots grow by chunks that never move, so a look-up reads them while
// another thread adds one. Growing, assigning and releasing happen under the
// thread-list mutex; looking up needs no lock.
class SlotTable {
public:
    SlotTable() = default;
    SlotTable(const SlotTable&) = delete;
    SlotTable& operator=(const SlotTable&) = delete;
    ~SlotTable() {
        if (kept_) return;
        for (ThreadSlot* chunk : chunks_) delete[] chunk;
    }

    // The slot of `thread` that `handle` names, or null.
    ThreadSlot* find(std::uint64_t handle, std::uint32_t thread) const {
        const auto index = static_cast<std::uint32_t>(handle & ((1u << slot_index_bits) - 1));
        if (handle == 0 || index >= made_.load(std::memory_order_acquire)) return nullptr;
        ThreadSlot& slot = chunks_[index / slots_per_chunk][index % slots_per_chunk];
        if (slot.handle.load(std::memory_order_acquire) != handle ||
            slot.thread.load(std::memory_order_relaxed) != thread) {
            return nullptr;
        }
        return &slot;
    }

    // A slot for `thread` with a handle never given before. Caller holds the mutex.
    ThreadSlot& assign(std::uint32_t thread) {
        std::uint32_t index;
        if (!free_.empty()) {
            index = free_.back();
            free_.pop_back();
        } else {
            index = made_.load(std::memory_order_relaxed);
            if (index == slots_per_chunk * slot_chunk_count) throw std::runtime_error("Too many game threads");
            if (index % slots_per_chunk == 0) {
                chunks_[index / slots_per_chunk] = new ThreadSlot[slots_per_chunk];
                for (std::uint32_t i = 0; i < slots_per_chunk; ++i)
                    chunks_[index / slots_per_chunk][i].index = index + i;
            }
            made_.store(index + 1, std::memory_order_release);
        }
        ThreadSlot& slot = chunks_[index / slots_per_chunk][index % slots_per_chunk];
        // Wake-ups left over from the slot's last thread are no turns of this one.
        while (slot.run.tryWait()) {
        }
        slot.thread.store(thread, std::memory_order_relaxed);
        slot.handle.store((next_generation_++ << slot_index_bits) | index, std::memory_order_release);
        return slot;
    }

    // Caller holds the mutex, and the slot's thread has ended.
    void release(ThreadSlot& slot) {
        slot.handle.store(0, std::memory_order_release);
        free_.push_back(slot.index);
    }

    // Threads that did not stop may still wait on their slots: none is freed.
    void keep_for_good() { kept_ = true; }

private:
    std::array<ThreadSlot*, slot_chunk_count> chunks_{};
    std::atomic<std::uint32_t> made_{0};
    std::vector<std::uint32_t> free_;
    std::uint64_t next_generation_ = 1;
    bool kept_ = false;
};

struct UltraThreadContext {
    std::uint64_t handle = 0;
    std::uint32_t thread = 0;
    const OSThread* record = nullptr; // the thread's record in guest memory
    ThreadSlot* slot = nullptr;
    std::thread host;
    moodycamel::LightweightSemaphore ready; // signalled once the host thread has named itself
};

struct ThreadRegistry {
    std::mutex mutex; // the thread-list mutex: contexts, slots, live list, finished list, exiting
    std::unordered_map<std::uint64_t, std::unique_ptr<UltraThreadContext>> contexts;
    SlotTable slots;
    std::vector<UltraThreadContext*> live;
    std::vector<UltraThreadContext*> finished_at_shutdown;
    std::atomic<bool> exiting{false};
    moodycamel::BlockingConcurrentQueue<UltraThreadContext*> cleanup_queue{192};
    std::thread cleanup_thread;
    ThreadCallbacks callbacks;
    // The run queue's head word. Only the holder of the turn touches it, and
    // the turn passes through a semaphore, which orders the accesses.
    guest_u32 run_queue_head = 0;
};
ThreadRegistry registry;

thread_local std::uint32_t current_guest_thread = 0;
thread_local UltraThreadContext* current_context = nullptr;
thread_local bool game_thread_flag = false;

constexpr auto shutdown_bound = std::chrono::seconds(5);
// Woken threads unwind within milliseconds, even on a busy machine; one still
// there after this is held (by a mod's hook that does not return, say), and
// the player is told at once that the quit waits for it.
constexpr auto shutdown_grace = std::chrono::milliseconds(250);
// How long a thread that would not stop has to say where it is: it only has
// to be scheduled once, however busy the machine.
constexpr auto stuck_thread_answer = std::chrono::milliseconds(2000);
constexpr auto cleanup_poll = std::chrono::milliseconds(10);

std::uint32_t resolve(std::uint32_t thread) { return thread == 0 ? current_guest_thread : thread; }

std::uint64_t read_handle(const OSThread& record) {
    std::uint64_t handle;
    std::memcpy(&handle, record.handle, sizeof handle);
    return handle;
}

void write_handle(OSThread& record, std::uint64_t handle) { std::memcpy(record.handle, &handle, sizeof handle); }

bool exiting() { return registry.exiting.load(std::memory_order_relaxed); }

// Gives the thread one turn. Only the holder of the turn gives it, and a
// thread waiting for its turn cannot end, so the slot is still the thread's.
void give_turn(std::uint8_t* rdram, std::uint32_t thread) {
    ThreadSlot* slot = registry.slots.find(read_handle(thread_record(rdram, thread)), thread);
    if (slot == nullptr) {
        char text[80];
        std::snprintf(text, sizeof text, "Thread 0x%08X has no host thread to run it\n", thread);
        throw std::runtime_error(text);
    }
    slot->giver.store(current_context != nullptr ? current_context->record : nullptr, std::memory_order_relaxed);
    slot->run.signal();
}

void wait_for_turn(std::uint8_t* rdram, UltraThreadContext* context) {
    ThreadSlot& slot = *context->slot;
    slot.run.wait();
    // The giver has just written the run queue's head and, as it went to
    // stand in a queue, its own record; the new holder of the turn reads
    // both next, after its own record. Asking for all three at once lets
    // their trips from the giver's core overlap instead of following each
    // other.
    __builtin_prefetch(&registry.run_queue_head);
    __builtin_prefetch(slot.giver.load(std::memory_order_relaxed));
    if (exiting() || read_handle(thread_record(rdram, current_guest_thread)) != context->handle) {
        throw thread_terminated{};
    }
}

guest_u32* queue_head(std::uint8_t* rdram, std::int32_t queue) {
    if (queue == run_queue_id) return &registry.run_queue_head;
    const auto address = static_cast<std::uint32_t>(queue);
    drummet::check_guest_range({source_unit, __LINE__, "queue_head"}, "Thread queue head", address, 4);
    drummet::check_guest_alignment({source_unit, __LINE__, "queue_head"}, "Thread queue head", address, 4);
    return &mem_u32(rdram, sign_extend_32(address));
}

[[noreturn]] void endless_queue(int line, const char* function, std::int32_t queue) {
    char text[120];
    if (queue == run_queue_id) {
        std::snprintf(text, sizeof text, "The run queue does not end: its links pass 0x%X threads", longest_queue);
    } else {
        std::snprintf(text, sizeof text, "Thread queue 0x%08X does not end: its links pass 0x%X threads",
                      static_cast<std::uint32_t>(queue), longest_queue);
    }
    fatal_error(text, source_unit, line, function, 1);
}

guest_u32* next_link(std::uint8_t* rdram, std::uint32_t thread) {
    return reinterpret_cast<guest_u32*>(&thread_record(rdram, thread).next);
}

void free_context(UltraThreadContext* context) {
    if (context->host.joinable()) context->host.join();
    std::lock_guard lock(registry.mutex);
    registry.slots.release(*context->slot);
    registry.contexts.erase(context->handle);
}

void game_thread_body(std::uint8_t* rdram, std::uint32_t thread, std::uint32_t entry, std::uint32_t arg,
                      UltraThreadContext* context) {
    run_thread_body([&] {
        // Guest code may exhaust this thread's stack; the fault report then
        // runs on a stack of its own.
        const platform::FaultStack fault_stack;
        // The console starts every thread with FCSR rounding to nearest; a
        // host thread would inherit its creator's mode, which guest code may
        // have changed.
        Pellarin::write_rounding_mode(0);
        current_guest_thread = thread;
        current_context = context;
        game_thread_flag = true;
        OSThread& record = thread_record(rdram, thread);
        context->record = &record;
        set_host_thread_name(make_game_thread_name(record));
        context->ready.signal();

        bool has_turn = false;
        try {
            wait_for_turn(rdram, context);
            has_turn = true;
        } catch (const thread_terminated&) {
        }
        // Only a thread that holds the turn may run guest code; at shutdown
        // the wake-up is not a turn.
        if (has_turn && read_handle(record) == context->handle) {
            try {
                drummet::run_game_thread_entry(rdram, sign_extend_32(entry),
                                               sign_extend_32(static_cast<std::uint32_t>(record.initial_sp)),
                                               sign_extend_32(arg));
            } catch (const thread_terminated&) {
            }
        }
        // Once the threads are exiting, a thread woken to unwind does not hold
        // the turn and leaves guest memory alone.
        if (!exiting() && read_handle(record) == context->handle) {
            write_handle(record, 0);
            if (thread_queue_empty(rdram, run_queue_id)) throw std::runtime_error("No threads left to run!\n");
            give_turn(rdram, thread_queue_pop(rdram, run_queue_id));
        }

        // Posted under the lock that shutdown sets its flag under: a stop
        // finds this thread either on the clean-up queue or in the finished
        // list, never in neither.
        std::lock_guard lock(registry.mutex);
        std::erase(registry.live, context);
        if (exiting()) {
            registry.finished_at_shutdown.push_back(context);
        } else {
            registry.cleanup_queue.enqueue(context);
        }
    });
}

// Names the code a thread that would not stop is running: a thread that
// never reaches a scheduling point is stuck in guest code (a mod's hook
// that never returns, say), which the fault report's watches know. Once
// asked, the thread is held where it is for good: the program's exit frees
// the generated code and the runtime state it was running on.
void report_stuck_thread(UltraThreadContext& context) {
    // Joinable, its handle is good even if it has just ended; a thread let
    // go by an earlier shutdown has none left.
    const std::optional<std::uintptr_t> instruction =
        context.host.joinable() ? platform::sample_thread_instruction(context.host.native_handle(), stuck_thread_answer,
                                                                      platform::AfterSample::hold)
                                : std::nullopt;
    if (!instruction) {
        std::fprintf(stderr, "[Shutdown] Game thread 0x%08X is stuck; it did not say where\n", context.thread);
        return;
    }
    const std::string code = drummet::describe_generated_code(reinterpret_cast<const void*>(*instruction));
    std::fprintf(stderr, "[Shutdown] Game thread 0x%08X is stuck at host instruction 0x%016jX: %s\n", context.thread,
                 static_cast<std::uintmax_t>(*instruction), code.c_str());
}

} // namespace

void create_thread(std::uint8_t* rdram, std::uint32_t thread, std::int32_t id, std::uint32_t entry, std::uint32_t arg,
                   std::uint32_t sp, std::int32_t priority) {
    OSThread& record = thread_record(rdram, thread);
    record.next = 0;
    record.queue = 0;
    record.priority = priority;
    record.id = id;
    record.state = 0;
    record.initial_sp = static_cast<std::int32_t>(sp - 16);
    write_handle(record, 0);

    auto owned = std::make_unique<UltraThreadContext>();
    UltraThreadContext* context = owned.get();
    context->thread = thread;
    {
        std::lock_guard lock(registry.mutex);
        if (exiting()) throw thread_terminated{};
        context->slot = &registry.slots.assign(thread);
        context->handle = context->slot->handle.load(std::memory_order_relaxed);
        write_handle(record, context->handle);
        try {
            context->host = std::thread(game_thread_body, rdram, thread, entry, arg, context);
        } catch (...) {
            write_handle(record, 0);
            registry.slots.release(*context->slot);
            throw;
        }
        registry.live.push_back(context);
        registry.contexts.emplace(context->handle, std::move(owned));
    }
    context->ready.wait();
}

void start_thread(std::uint8_t* rdram, std::uint32_t thread) {
    if (current_guest_thread != 0) {
        schedule_thread(rdram, thread);
        preempt_if_higher_priority(rdram);
    } else {
        // The game's entry function, before any game thread runs: the new
        // thread takes the turn at once and the caller carries on.
        thread_record(rdram, thread).state = 1;
        give_turn(rdram, thread);
    }
}

void destroy_thread(std::uint8_t* rdram, std::uint32_t thread) {
    thread = resolve(thread);
    if (thread == current_guest_thread) throw thread_terminated{};
    OSThread& record = thread_record(rdram, thread);
    if (record.state != 0) thread_queue_remove(rdram, record.queue, thread);
    const std::uint64_t handle = read_handle(record);
    if (handle == 0) return;
    write_handle(record, 0);
    // Woken without its handle, the thread unwinds in wait_for_turn.
    if (ThreadSlot* slot = registry.slots.find(handle, thread)) slot->run.signal();
}

void set_thread_priority(std::uint8_t* rdram, std::uint32_t thread, std::int32_t priority) {
    thread = resolve(thread);
    OSThread& record = thread_record(rdram, thread);
    if (record.priority == priority) return;
    record.priority = priority;
    if (thread != current_guest_thread && record.state != 0) {
        const std::int32_t queue = record.queue;
        // A thread that stands in no queue has no place to move to.
        if (thread_queue_remove(rdram, queue, thread)) thread_queue_insert(rdram, queue, thread);
    }
    preempt_if_higher_priority(rdram);
}

std::int32_t get_thread_priority(std::uint8_t* rdram, std::uint32_t thread) {
    return thread_record(rdram, resolve(thread)).priority;
}

void schedule_thread(std::uint8_t* rdram, std::uint32_t thread) {
    thread_queue_insert(rdram, run_queue_id, thread);
    thread_record(rdram, thread).state = 1;
}

// Moves the caller behind the head of the run queue and hands the head the turn.
static void yield_to_head(std::uint8_t* rdram) {
    const std::uint32_t head = thread_queue_pop(rdram, run_queue_id);
    schedule_thread(rdram, current_guest_thread);
    switch_to_thread(rdram, head);
}

void preempt_if_higher_priority(std::uint8_t* rdram) {
    if (exiting()) throw thread_terminated{};
    // The "Game Start Thread" runs no guest thread and is never preempted.
    if (current_guest_thread == 0 || thread_queue_empty(rdram, run_queue_id)) return;
    const std::uint32_t head = thread_queue_peek(rdram, run_queue_id);
    if (thread_record(rdram, head).priority <= thread_record(rdram, current_guest_thread).priority) return;
    yield_to_head(rdram);
}

void pause_self(std::uint8_t* rdram) {
    while (true) {
        wait_for_external_messages(rdram);
        if (exiting()) throw thread_terminated{};
        if (!thread_queue_empty(rdram, run_queue_id) &&
            thread_record(rdram, thread_queue_peek(rdram, run_queue_id)).priority >
                thread_record(rdram, current_guest_thread).priority) {
            yield_to_head(rdram);
        }
    }
}

void yield_game_thread(std::uint8_t* rdram) {
    wait_for_external_messages_timed(rdram, 1);
    preempt_if_higher_priority(rdram);
}

void run_next_thread(std::uint8_t* rdram) {
    if (thread_queue_empty(rdram, run_queue_id)) throw std::runtime_error("No threads left to run!\n");
    give_turn(rdram, thread_queue_pop(rdram, run_queue_id));
    wait_for_turn(rdram, current_context);
}

void switch_to_thread(std::uint8_t* rdram, std::uint32_t thread) {
    give_turn(rdram, thread);
    wait_for_turn(rdram, current_context);
}

std::uint32_t current_thread() { return current_guest_thread; }
bool is_game_thread() { return game_thread_flag; }
void mark_as_game_thread() { game_thread_flag = true; }
bool game_threads_exiting() { return exiting(); }

void thread_queue_insert(std::uint8_t* rdram, std::int32_t queue, std::uint32_t thread) {
    OSThread& record = thread_record(rdram, thread);
    guest_u32* word = queue_head(rdram, queue);
    for (std::uint32_t passed = 0; *word != 0 && thread_record(rdram, *word).priority > record.priority; ++passed) {
        if (passed == longest_queue) endless_queue(__LINE__, "thread_queue_insert", queue);
        word = next_link(rdram, *word);
    }
    record.next = static_cast<std::int32_t>(*word);
    record.queue = queue;
    *word = thread;
}

std::uint32_t thread_queue_pop(std::uint8_t* rdram, std::int32_t queue) {
    guest_u32* word = queue_head(rdram, queue);
    const std::uint32_t head = *word;
    OSThread& record = thread_record(rdram, head);
    *word = static_cast<std::uint32_t>(record.next);
    record.queue = 0;
    return head;
}

bool thread_queue_remove(std::uint8_t* rdram, std::int32_t queue, std::uint32_t thread) {
    if (queue == 0) return false;
    std::uint32_t passed = 0;
    for (guest_u32* word = queue_head(rdram, queue); *word != 0; word = next_link(rdram, *word)) {
        if (*word == thread) {
            *word = static_cast<std::uint32_t>(thread_record(rdram, thread).next);
            return true;
        }
        if (++passed == longest_queue) endless_queue(__LINE__, "thread_queue_remove", queue);
    }
    return false;
}

bool thread_queue_empty(std::uint8_t* rdram, std::int32_t queue) { return *queue_head(rdram, queue) == 0; }

std::uint32_t thread_queue_peek(std::uint8_t* rdram, std::int32_t queue) { return *queue_head(rdram, queue); }

void set_host_thread_name(std::string_view name) { platform::set_current_thread_name(name); }

void set_host_thread_priority(int level) {
    if (level < 0 || level > 4) throw std::runtime_error("Invalid thread priority!");
}

std::string make_game_thread_name(const OSThread& thread) {
    if (registry.callbacks.get_game_thread_name) return registry.callbacks.get_game_thread_name(thread);
    return "Game Thread " + std::to_string(thread.id);
}

void set_thread_callbacks(const ThreadCallbacks& callbacks) { registry.callbacks = callbacks; }

void start_thread_cleanup() {
    registry.cleanup_thread = std::thread([] {
        run_thread_body([] {
            while (!drummet::exit_requested()) {
                UltraThreadContext* context = nullptr;
                if (registry.cleanup_queue.wait_dequeue_timed(context, cleanup_poll)) free_context(context);
            }
        });
    });
}

void join_thread_cleanup() {
    if (registry.cleanup_thread.joinable()) registry.cleanup_thread.join();
}

bool shutdown_game_threads() {
    {
        std::lock_guard lock(registry.mutex);
        registry.exiting.store(true, std::memory_order_relaxed);
    }
    const auto t0 = std::chrono::steady_clock::now();
    std::vector<UltraThreadContext*> remaining;
    bool wait_told = false;
    while (true) {
        {
            std::lock_guard lock(registry.mutex);
            remaining = registry.live;
        }
        const auto now = std::chrono::steady_clock::now();
        if (remaining.empty() || now >= t0 + shutdown_bound) break;
        if (!wait_told && now >= t0 + shutdown_grace) {
            wait_told = true;
            const auto left = std::chrono::ceil<std::chrono::seconds>(t0 + shutdown_bound - now);
            std::fprintf(stderr, "[Shutdown] Waiting up to %lld s for %zu game thread(s) to stop\n",
                         static_cast<long long>(left.count()), remaining.size());
            std::fflush(stderr);
        }
        for (UltraThreadContext* context : remaining) {
            context->slot->run.signal();
            wake_external_queue();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }

    std::vector<UltraThreadContext*> finished;
    {
        std::lock_guard lock(registry.mutex);
        finished.swap(registry.finished_at_shutdown);
    }
    for (UltraThreadContext* context : finished) free_context(context);
    UltraThreadContext* queued = nullptr;
    while (registry.cleanup_queue.try_dequeue(queued)) free_context(queued);

    if (remaining.empty()) return true;
    std::fprintf(stderr, "[Shutdown] %zu game thread(s) could not be stopped; leaving their memory allocated\n",
                 remaining.size());
    for (UltraThreadContext* context : remaining) report_stuck_thread(*context);
    // Their host threads may still run: keep their contexts alive for good,
    // out of reach of the registry's destructor.
    std::lock_guard lock(registry.mutex);
    registry.slots.keep_for_good();
    for (UltraThreadContext* context : remaining) {
        auto found = registry.contexts.find(context->handle);
        if (found != registry.contexts.end()) {
            found->second->host.detach();
            found->second.release();
            registry.contexts.erase(found);
        }
    }
    return false;
}

} // namespace sorvath
