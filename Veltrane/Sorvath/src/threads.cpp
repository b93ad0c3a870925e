// Guest threads on host threads, and the scheduler that passes the turn.
//
// The record's handle bytes (0x20..0x27) are guest-writable, so they hold an
// opaque number rather than a host pointer: every use looks the number up in
// the host-side table and checks that it belongs to that record.

#include "sorvath/threads.h"

#include "drummet/runtime.h"
#include "pellarin/gen_helpers.h"
#include "platform/thread_name.h"
#include "sorvath/errors.h"
#include "sorvath/message_queues.h"
#include "sorvath/thread_body.h"

// The semaphore header relies on macros of the queue headers that include it.
#include <concurrentqueue/blockingconcurrentqueue.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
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

struct UltraThreadContext {
    std::uint64_t handle = 0;
    std::uint32_t thread = 0;
    std::thread host;
    moodycamel::LightweightSemaphore run;   // one count per turn given
    moodycamel::LightweightSemaphore ready; // signalled once the host thread has named itself
};

struct ThreadRegistry {
    std::mutex mutex; // the thread-list mutex: contexts, live list, finished list, exiting
    std::unordered_map<std::uint64_t, std::unique_ptr<UltraThreadContext>> contexts;
    std::vector<UltraThreadContext*> live;
    std::vector<UltraThreadContext*> finished_at_shutdown;
    std::uint64_t next_handle = 1;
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
constexpr auto cleanup_poll = std::chrono::milliseconds(10);

std::uint32_t resolve(std::uint32_t thread) { return thread == 0 ? current_guest_thread : thread; }

std::uint64_t read_handle(const OSThread& record) {
    std::uint64_t handle;
    std::memcpy(&handle, record.handle, sizeof handle);
    return handle;
}

void write_handle(OSThread& record, std::uint64_t handle) { std::memcpy(record.handle, &handle, sizeof handle); }

bool exiting() { return registry.exiting.load(std::memory_order_relaxed); }

// The context a record's handle names, if it is that record's. Caller holds the mutex.
UltraThreadContext* find_context(std::uint64_t handle, std::uint32_t thread) {
    auto found = registry.contexts.find(handle);
    if (found == registry.contexts.end() || found->second->thread != thread) return nullptr;
    return found->second.get();
}

// Gives the thread one turn. The signal comes after the look-up's lock is
// released, or the woken thread would at once contend for it. The context
// cannot go away in between: a thread waiting for its turn cannot end.
void give_turn(std::uint8_t* rdram, std::uint32_t thread) {
    UltraThreadContext* context;
    {
        std::lock_guard lock(registry.mutex);
        context = find_context(read_handle(thread_record(rdram, thread)), thread);
    }
    if (context == nullptr) {
        char text[80];
        std::snprintf(text, sizeof text, "Thread 0x%08X has no host thread to run it\n", thread);
        throw std::runtime_error(text);
    }
    context->run.signal();
}

void wait_for_turn(std::uint8_t* rdram, UltraThreadContext* context) {
    context->run.wait();
    if (exiting() || read_handle(thread_record(rdram, current_guest_thread)) != context->handle) {
        throw thread_terminated{};
    }
}

guest_u32* queue_head(std::uint8_t* rdram, std::int32_t queue) {
    if (queue == run_queue_id) return &registry.run_queue_head;
    const auto address = static_cast<std::uint32_t>(queue);
    drummet::check_guest_range({source_unit, __LINE__, "queue_head"}, "Thread queue head", address, 4);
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
    report_error(text);
    exit_with_error(source_unit, line, function, 1);
}

guest_u32* next_link(std::uint8_t* rdram, std::uint32_t thread) {
    return reinterpret_cast<guest_u32*>(&thread_record(rdram, thread).next);
}

void free_context(UltraThreadContext* context) {
    if (context->host.joinable()) context->host.join();
    std::lock_guard lock(registry.mutex);
    registry.contexts.erase(context->handle);
}

void game_thread_body(std::uint8_t* rdram, std::uint32_t thread, std::uint32_t entry, std::uint32_t arg,
                      UltraThreadContext* context) {
    run_thread_body([&] {
        // The console starts every thread with FCSR rounding to nearest; a
        // host thread would inherit its creator's mode, which guest code may
        // have changed.
        Pellarin::write_rounding_mode(0);
        current_guest_thread = thread;
        current_context = context;
        game_thread_flag = true;
        OSThread& record = thread_record(rdram, thread);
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
        context->handle = registry.next_handle++;
        write_handle(record, context->handle);
        try {
            context->host = std::thread(game_thread_body, rdram, thread, entry, arg, context);
        } catch (...) {
            write_handle(record, 0);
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
    std::lock_guard lock(registry.mutex);
    if (UltraThreadContext* context = find_context(handle, thread)) context->run.signal();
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
    while (true) {
        {
            std::lock_guard lock(registry.mutex);
            remaining = registry.live;
        }
        if (remaining.empty() || std::chrono::steady_clock::now() >= t0 + shutdown_bound) break;
        for (UltraThreadContext* context : remaining) {
            context->run.signal();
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
    // Their host threads may still run: keep their contexts alive for good,
    // out of reach of the registry's destructor.
    std::lock_guard lock(registry.mutex);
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
