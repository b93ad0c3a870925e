// The game's message queues and the external message queue through which host
// threads reach them.

#include "sorvath/message_queues.h"

#include "drummet/guest_range.h"
#include "sorvath/threads.h"

#include <concurrentqueue/blockingconcurrentqueue.h>

#include <atomic>
#include <deque>

namespace sorvath {

namespace {

constexpr const char* source_unit = "Veltrane/Sorvath/src/message_queues";

struct ExternalMessages {
    moodycamel::BlockingConcurrentQueue<QueuedMessage> queue{192};
    std::atomic<std::uint32_t> keep_when_full_mask{0};
    // Messages that met a full queue, oldest first. They stay out of the
    // concurrent queue: taken back from there, they would compete with
    // newer posts of other threads and lose their order. Only the holder of
    // the turn touches the list, so the turn orders its uses.
    std::deque<QueuedMessage> kept;
};
ExternalMessages external;

OSMesgQueue& queue_record(std::uint8_t* rdram, std::uint32_t queue) {
    return drummet::guest_record<OSMesgQueue>(rdram, {source_unit, __LINE__, "queue_record"}, "Message queue record",
                                              queue);
}

// Slot index arithmetic of the game's queues. A queue with no slots has no
// index; it always counts as full and as empty, so this is never asked of one.
std::int32_t wrap(std::int64_t index, std::int32_t capacity) {
    return capacity > 0 ? static_cast<std::int32_t>(index % capacity) : 0;
}

// The record's fields are the game's and may hold anything: the slot's
// address is formed in the guest's own 32-bit arithmetic, so a corrupt index
// or array address wraps inside the address space, where the check refuses it.
guest_u32& slot(std::uint8_t* rdram, const OSMesgQueue& record, std::int32_t index) {
    const std::uint32_t address = static_cast<std::uint32_t>(record.messages) + 4u * static_cast<std::uint32_t>(index);
    drummet::check_guest_range({source_unit, __LINE__, "message_slot"}, "Message queue slot", address, 4);
    drummet::check_guest_alignment({source_unit, __LINE__, "message_slot"}, "Message queue slot", address, 4);
    return mem_u32(rdram, sign_extend_32(address));
}

std::int32_t senders_id(std::uint32_t queue) { return static_cast<std::int32_t>(queue + 4); }

// Puts a message into a queue with room and wakes its first receiver.
void insert_message(std::uint8_t* rdram, std::uint32_t queue, std::uint32_t message, bool jam) {
    OSMesgQueue& record = queue_record(rdram, queue);
    std::int32_t index;
    if (jam) {
        record.first = wrap(std::int64_t{record.first} + record.capacity - 1, record.capacity);
        index = record.first;
    } else {
        index = wrap(std::int64_t{record.first} + record.valid_count, record.capacity);
    }
    slot(rdram, record, index) = message;
    record.valid_count += 1;
    const auto receivers = static_cast<std::int32_t>(queue);
    if (!thread_queue_empty(rdram, receivers)) schedule_thread(rdram, thread_queue_pop(rdram, receivers));
}

bool is_full(const OSMesgQueue& record) { return record.valid_count >= record.capacity; }

// Delivers one posted message; true when it met a full queue and is to be kept.
bool deliver(std::uint8_t* rdram, const QueuedMessage& message) {
    if (message.mesg_queue == 0) return false; // a wake-up carries nothing
    if (!is_full(queue_record(rdram, message.mesg_queue))) {
        insert_message(rdram, message.mesg_queue, message.message, message.jam != 0);
        return false;
    }
    return message.keep_when_full != 0;
}

void handle_one(std::uint8_t* rdram, const QueuedMessage& message) {
    if (game_threads_exiting()) throw thread_terminated{};
    if (deliver(rdram, message)) external.kept.push_back(message);
}

// Tries the kept messages again, in their order; true when one went in.
bool retry_kept(std::uint8_t* rdram) {
    bool delivered = false;
    for (std::size_t pending = external.kept.size(); pending > 0; --pending) {
        const QueuedMessage message = external.kept.front();
        external.kept.pop_front();
        if (game_threads_exiting()) throw thread_terminated{};
        if (deliver(rdram, message)) {
            external.kept.push_back(message);
        } else {
            delivered = true;
        }
    }
    return delivered;
}

std::int32_t put_from_any_thread(std::uint8_t* rdram, std::uint32_t queue, std::uint32_t message, bool jam,
                                 std::int32_t flag) {
    if (!is_game_thread()) {
        external.queue.enqueue(QueuedMessage{queue, message, static_cast<std::uint8_t>(jam), 0});
        return 0;
    }
    deliver_external_messages(rdram);
    const bool sent = mesg_queue_put(rdram, queue, message, jam, flag == 1);
    preempt_if_higher_priority(rdram);
    return sent ? 0 : -1;
}

} // namespace

void set_keep_when_full_flags(const KeepWhenFullFlags& flags) {
    std::uint32_t mask = 0;
    for (std::size_t kind = 0; kind < flags.size(); ++kind) {
        if (flags[kind]) mask |= 1u << kind;
    }
    external.keep_when_full_mask.store(mask, std::memory_order_relaxed);
}

std::int32_t send_mesg(std::uint8_t* rdram, std::uint32_t queue, std::uint32_t message, std::int32_t flag) {
    return put_from_any_thread(rdram, queue, message, false, flag);
}

std::int32_t jam_mesg(std::uint8_t* rdram, std::uint32_t queue, std::uint32_t message, std::int32_t flag) {
    return put_from_any_thread(rdram, queue, message, true, flag);
}

std::int32_t recv_mesg(std::uint8_t* rdram, std::uint32_t queue, std::uint32_t message_address, std::int32_t flag) {
    deliver_external_messages(rdram);
    const bool received = mesg_queue_take(rdram, queue, message_address, flag == 1);
    preempt_if_higher_priority(rdram);
    return received ? 0 : -1;
}

bool mesg_queue_put(std::uint8_t* rdram, std::uint32_t queue, std::uint32_t message, bool jam, bool block) {
    while (is_full(queue_record(rdram, queue))) {
        if (!block) return false;
        thread_queue_insert(rdram, senders_id(queue), current_thread());
        run_next_thread(rdram);
    }
    insert_message(rdram, queue, message, jam);
    return true;
}

bool mesg_queue_take(std::uint8_t* rdram, std::uint32_t queue, std::uint32_t message_address, bool block) {
    while (queue_record(rdram, queue).valid_count <= 0) {
        if (!block) return false;
        thread_queue_insert(rdram, static_cast<std::int32_t>(queue), current_thread());
        run_next_thread(rdram);
    }
    OSMesgQueue& record = queue_record(rdram, queue);
    if (message_address != 0) {
        drummet::check_guest_range({source_unit, __LINE__, "mesg_queue_take"}, "Received message's destination",
                                   message_address, 4);
        drummet::check_guest_alignment({source_unit, __LINE__, "mesg_queue_take"}, "Received message's destination",
                                       message_address, 4);
        mem_u32(rdram, sign_extend_32(message_address)) = slot(rdram, record, record.first);
    }
    record.first = wrap(std::int64_t{record.first} + 1, record.capacity);
    record.valid_count -= 1;
    if (!thread_queue_empty(rdram, senders_id(queue))) schedule_thread(rdram, thread_queue_pop(rdram, senders_id(queue)));
    return true;
}

void enqueue_external_message(std::uint32_t queue, std::uint32_t message, bool jam, EventKind kind) {
    const std::uint32_t mask = external.keep_when_full_mask.load(std::memory_order_relaxed);
    const bool keep = (mask >> static_cast<std::uint32_t>(kind)) & 1;
    external.queue.enqueue(QueuedMessage{queue, message, static_cast<std::uint8_t>(jam), static_cast<std::uint8_t>(keep)});
}

void wake_external_queue() { external.queue.enqueue(QueuedMessage{}); }

void deliver_external_messages(std::uint8_t* rdram) {
    retry_kept(rdram);
    QueuedMessage message;
    while (external.queue.try_dequeue(message)) handle_one(rdram, message);
}

void wait_for_external_messages(std::uint8_t* rdram) {
    // Room made since the last delivery counts as the awaited event.
    if (retry_kept(rdram)) return;
    QueuedMessage message;
    external.queue.wait_dequeue(message);
    handle_one(rdram, message);
}

void wait_for_external_messages_timed(std::uint8_t* rdram, std::uint32_t milliseconds) {
    if (retry_kept(rdram)) return;
    QueuedMessage message;
    if (external.queue.wait_dequeue_timed(message, std::int64_t{milliseconds} * 1000)) handle_one(rdram, message);
}

} // namespace sorvath
