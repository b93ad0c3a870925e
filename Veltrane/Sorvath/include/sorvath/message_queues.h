#pragma once
// The game's message queues, and the messages host threads leave for them.
//
// Guest queues live in guest memory in the game's layout and are touched only
// by the game thread holding the turn. Host threads post QueuedMessages on the
// one external message queue instead; game threads move them into guest
// queues before every send, jam and receive and while they idle.

#include <array>
#include <cstdint>

// The game's message-queue record, as the host-order image of guest memory.
struct __attribute__((may_alias)) OSMesgQueue {
    std::int32_t receivers;   // head word of threads blocked on an empty queue
    std::int32_t senders;     // head word of threads blocked on a full queue
    std::int32_t valid_count; // messages held
    std::int32_t first;       // slot of the oldest message
    std::int32_t capacity;    // number of slots
    std::int32_t messages;    // guest address of the slot array
};

namespace sorvath {

// Event kinds of the OS layer's messages; each has a keep-when-full flag.
enum class EventKind : std::uint32_t { timer = 0, sp = 1, si = 2, ai = 3, vi = 4, pi = 5, dp = 6 };

// One flag per event kind, in kind order: timer, SP, SI, AI, VI, PI, DP. A set
// flag keeps a message whose queue is full and retries it at the next
// delivery; a clear one drops it.
using KeepWhenFullFlags = std::array<bool, 7>;

struct QueuedMessage {
    std::uint32_t mesg_queue = 0; // 0: the empty wake-up message
    std::uint32_t message = 0;
    std::uint8_t jam = 0;
    std::uint8_t keep_when_full = 0;
};

void set_keep_when_full_flags(const KeepWhenFullFlags& flags);

// The game's operations. A flag blocks only when it equals 1. Results: 0 done,
// -1 when the queue was full (send, jam) or empty (receive) and the call did
// not block. From a host thread that is not a game thread, send and jam post
// the message for later delivery (dropped if the queue is then full) and
// return 0. The record's fields may hold anything: a record, slot or
// destination word that is not wholly guest memory ends the program.
std::int32_t send_mesg(std::uint8_t* rdram, std::uint32_t queue, std::uint32_t message, std::int32_t flag);
std::int32_t jam_mesg(std::uint8_t* rdram, std::uint32_t queue, std::uint32_t message, std::int32_t flag);
// Game threads only. `message_address` 0 discards the message.
std::int32_t recv_mesg(std::uint8_t* rdram, std::uint32_t queue, std::uint32_t message_address, std::int32_t flag);

bool mesg_queue_put(std::uint8_t* rdram, std::uint32_t queue, std::uint32_t message, bool jam, bool block);
bool mesg_queue_take(std::uint8_t* rdram, std::uint32_t queue, std::uint32_t message_address, bool block);

// For the OS layer's host threads: posts an event message for `queue`.
void enqueue_external_message(std::uint32_t queue, std::uint32_t message, bool jam, EventKind kind);
// Wakes a game thread blocked in an external-message wait; posted only once
// the game threads are exiting.
void wake_external_queue();
// On a game thread holding the turn: delivers every waiting message.
void deliver_external_messages(std::uint8_t* rdram);
// Blocks until one external message arrives and handles it.
void wait_for_external_messages(std::uint8_t* rdram);
// As wait_for_external_messages, waiting at most `milliseconds`.
void wait_for_external_messages_timed(std::uint8_t* rdram, std::uint32_t milliseconds);

} // namespace sorvath
