#pragma once
// Guest threads on host threads. Every guest thread has a host thread of its
// own, but only the holder of the turn runs guest code: the turn passes by
// signalling the next thread's run semaphore and waiting on one's own. Which
// thread gets it is decided by a priority run queue whose links live in the
// game's own thread records.
//
// Thread arguments are 32-bit guest addresses of OSThread records; where 0 is
// allowed it names the calling thread.

#include "drummet/guest_range.h"
#include "recomp.h"
#include "sorvath/callbacks.h"

#include <cstdint>
#include <exception>
#include <string>
#include <string_view>

// The game's thread record in guest memory, as the OS layer sees it. Only
// these fields are read or written; the rest belongs to the game. The layout
// is the host-order image of guest memory, so the guest halfword `state` at
// 0x10 sits at host offset 0x12.
struct __attribute__((may_alias)) OSThread {
    std::int32_t next;     // 0x00: next thread in the queue it stands in; 0 ends it
    std::int32_t priority; // 0x04: larger runs first
    std::int32_t queue;    // 0x08: head-word address of its queue, -1 run queue, 0 none
    std::int32_t unused_0c;
    std::uint16_t unused_12;
    std::uint16_t state;     // guest 0x10: 0 created, 1 started
    std::int32_t id;         // 0x14
    std::int32_t unused_18[2];
    std::uint32_t handle[2]; // 0x20: the host's handle of the thread, 0 when it has none
    std::int32_t initial_sp; // 0x28
};
static_assert(offsetof(OSThread, state) == 0x12);
static_assert(offsetof(OSThread, handle) == 0x20);
static_assert(offsetof(OSThread, initial_sp) == 0x28);

namespace sorvath {

// Identity of the run queue; other queues are named by their head word's address.
inline constexpr std::int32_t run_queue_id = -1;

// Thrown inside a game thread to unwind it when it is destroyed or the program
// exits; only the game-thread body and the game start catch it.
struct thread_terminated : std::exception {};

// The record at guest address `thread`; one that is not wholly guest memory
// ends the program.
inline OSThread& thread_record(std::uint8_t* rdram, std::uint32_t thread) {
    return drummet::guest_record<OSThread>(
        rdram, {"Veltrane/Sorvath/include/sorvath/threads", __LINE__, "thread_record"}, "Thread record", thread);
}

// Initialises the record and starts its host thread; returns once that
// thread is ready. The thread runs no guest code until it gets the turn.
// Throws thread_terminated once the program is stopping.
void create_thread(std::uint8_t* rdram, std::uint32_t thread, std::int32_t id, std::uint32_t entry, std::uint32_t arg,
                   std::uint32_t sp, std::int32_t priority);
void start_thread(std::uint8_t* rdram, std::uint32_t thread);
// Never returns when it names the caller.
void destroy_thread(std::uint8_t* rdram, std::uint32_t thread);
void set_thread_priority(std::uint8_t* rdram, std::uint32_t thread, std::int32_t priority);
std::int32_t get_thread_priority(std::uint8_t* rdram, std::uint32_t thread);

void schedule_thread(std::uint8_t* rdram, std::uint32_t thread);
void preempt_if_higher_priority(std::uint8_t* rdram);
// The body of a thread that would loop forever (the game's idle thread).
[[noreturn]] void pause_self(std::uint8_t* rdram);
// Serves external messages for up to 1 ms, then lets a higher-priority thread run.
void yield_game_thread(std::uint8_t* rdram);
// Gives the turn to the head of the run queue and waits for the caller's
// next turn; throws "No threads left to run!\n" when the queue is empty.
void run_next_thread(std::uint8_t* rdram);
void switch_to_thread(std::uint8_t* rdram, std::uint32_t thread);

// The guest thread the calling host thread runs; 0 on other host threads.
std::uint32_t current_thread();
// The calling host thread's game-thread flag: set on game threads and on the
// "Game Start Thread", whose message sends go straight into guest queues.
bool is_game_thread();
void mark_as_game_thread();
// True once shutdown_game_threads has begun; every scheduling point then unwinds.
bool game_threads_exiting();

// Thread queues in guest memory, in descending priority; a newcomer stands in
// front of the first thread of lower or equal priority. The links are the
// game's: a queue whose links come back on themselves ends the program
// rather than the walk never ending.
void thread_queue_insert(std::uint8_t* rdram, std::int32_t queue, std::uint32_t thread);
// The caller makes sure the queue is not empty.
std::uint32_t thread_queue_pop(std::uint8_t* rdram, std::int32_t queue);
bool thread_queue_remove(std::uint8_t* rdram, std::int32_t queue, std::uint32_t thread);
bool thread_queue_empty(std::uint8_t* rdram, std::int32_t queue);
std::uint32_t thread_queue_peek(std::uint8_t* rdram, std::int32_t queue);

// Names the calling host thread (the host keeps at most 15 bytes of it).
void set_host_thread_name(std::string_view name);
// Accepts levels 0 to 4 and leaves the host priority alone; throws
// "Invalid thread priority!" above.
void set_host_thread_priority(int level);
std::string make_game_thread_name(const OSThread& thread);
void set_thread_callbacks(const ThreadCallbacks& callbacks);

void start_thread_cleanup();
void join_thread_cleanup();
// Stops every game thread, waking each for up to 5 seconds; true when all
// stopped. When some are still there after a quarter of a second, one
// "[Shutdown] Waiting up to N s ..." line says so at once. Threads that did
// not stop keep their host state allocated.
bool shutdown_game_threads();

} // namespace sorvath
