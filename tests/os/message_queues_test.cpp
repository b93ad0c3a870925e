// The game's message queues: the ring in guest memory, blocking sends and
// receives between guest threads, and messages posted by host threads.

#include "guest_bounds.h"
#include "guest_thread_harness.h"
#include "sorvath/message_queues.h"
#include "sorvath/threads.h"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <functional>
#include <ostream>
#include <semaphore>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

using namespace guest_harness;
using namespace std::chrono_literals;
using sorvath::EventKind;

constexpr std::uint32_t queue_addr(int i) { return 0x80300000 + 0x100 * i; }
constexpr std::uint32_t target_word = 0x80380000; // where receives copy their message

constexpr std::uint32_t guard = 0x6A6A6A6A;
constexpr std::uint32_t untouched = 0xDEADBEEF;

int finished_threads = 0;
std::binary_semaphore idle_started{0};

std::string hex(std::uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%X", value);
    return text;
}

guest_u32& word(std::uint32_t address) { return mem_u32(rdram, sign_extend_32(address)); }

constexpr std::uint32_t park_queue = queue_addr(9); // never receives a message

// Where a guest thread's part ends. It waits instead of returning, so that
// every thread is still there for the stop, which unwinds and joins it.
[[noreturn]] void park(std::uint8_t* mem) {
    sorvath::recv_mesg(mem, park_queue, 0, 1);
    ADD_FAILURE() << "a parked thread received a message";
    sorvath::pause_self(mem);
}

// Ends the part of one of `count` threads; the last one ends the scenario.
[[noreturn]] void finish_thread(std::uint8_t* mem, int count) {
    if (++finished_threads == count) scenario_done.release();
    park(mem);
}

OSMesgQueue& queue_record(std::uint32_t queue) {
    return *reinterpret_cast<OSMesgQueue*>(rdram + guest_offset(sign_extend_32(queue)));
}

// Slot i of a queue; -1 and `capacity` are the guard words around the array.
guest_u32& slot(std::uint32_t queue, int i) {
    return word(static_cast<std::uint32_t>(queue_record(queue).messages) + 4 * i);
}

// A queue as osCreateMesgQueue leaves it, its slots holding stale words
// 0xA0, 0xA1, ... and a guard word on each side.
std::uint32_t make_queue(int index, std::int32_t capacity) {
    const std::uint32_t queue = queue_addr(index);
    queue_record(queue) = OSMesgQueue{0, 0, 0, 0, capacity, static_cast<std::int32_t>(queue + 0x20)};
    for (int i = -1; i <= capacity; ++i) slot(queue, i) = (i < 0 || i == capacity) ? guard : 0xA0 + i;
    return queue;
}

// Places messages as the game would find them after sends: the oldest in `first`.
void fill(std::uint32_t queue, std::int32_t first, const std::vector<std::uint32_t>& messages) {
    OSMesgQueue& record = queue_record(queue);
    record.first = first;
    record.valid_count = static_cast<std::int32_t>(messages.size());
    for (std::size_t i = 0; i < messages.size(); ++i) {
        slot(queue, static_cast<int>((first + i) % static_cast<std::size_t>(record.capacity))) = messages[i];
    }
}

// Every message a non-blocking receive on the calling game thread still finds.
std::vector<std::uint32_t> drain(std::uint32_t queue) {
    std::vector<std::uint32_t> received;
    while (sorvath::recv_mesg(rdram, queue, target_word, 0) == 0) received.push_back(word(target_word));
    return received;
}

// The lowest-priority thread, which gets the turn once every other thread waits.
void idle_in_pause_self(std::uint8_t* mem, GuestContext*) {
    idle_started.release();
    sorvath::pause_self(mem);
}
void idle_in_yield_loop(std::uint8_t* mem, GuestContext*) {
    idle_started.release();
    while (true) sorvath::yield_game_thread(mem);
}

void start_idle_thread(GuestFunction* body = idle_in_pause_self) {
    create(0, 1, body);
    sorvath::start_thread(rdram, thread_addr(0));
}

// A host thread that is not a game thread. It lives for the whole test, so
// that all it posts comes from one producer, in posting order.
class HostThread {
public:
    HostThread() : thread_([this] { serve(); }) {}
    ~HostThread() {
        run(nullptr);
        thread_.join();
    }
    void run(std::function<void()> job) {
        job_ = std::move(job);
        start_.release();
        done_.acquire();
    }

private:
    void serve() {
        while (true) {
            start_.acquire();
            const bool quit = !job_;
            if (job_) job_();
            done_.release();
            if (quit) return;
        }
    }
    std::function<void()> job_;
    std::binary_semaphore start_{0}, done_{0};
    std::thread thread_;
};

// The non-blocking operations work on the test's own thread.
struct MessageQueue : GuestThreadsFixture {
    void set_up() override {
        GuestThreadsFixture::set_up();
        if (HasFatalFailure()) return;
        make_queue(9, 1);
    }
};

// --- The ring ----------------------------------------------------------------

enum class Op { send, jam, receive };

struct RingCase {
    const char* name;
    Op op;
    std::int32_t flag;
    std::uint32_t message_address; // receive only: 0 discards
    std::int32_t count, first;     // before; the slots hold 0xA0 to 0xA3
    std::int32_t result;
    std::int32_t count_after, first_after;
    std::array<std::uint32_t, 4> slots_after;
    std::uint32_t target_after;
};

constexpr std::uint32_t sent = 0x5E11D;
constexpr std::array<std::uint32_t, 4> stale = {0xA0, 0xA1, 0xA2, 0xA3};

// clang-format off
constexpr RingCase ring_cases[] = {
    {"send lands behind the wrapped tail", Op::send, 0, 0, 2, 3, 0, 3, 3, {0xA0, sent, 0xA2, 0xA3}, untouched},
    {"jam lands before first and moves it", Op::jam, 0, 0, 2, 3, 0, 3, 2, {0xA0, 0xA1, sent, 0xA3}, untouched},
    {"jam before slot 0 wraps to the last", Op::jam, 0, 0, 1, 0, 0, 2, 3, {0xA0, 0xA1, 0xA2, sent}, untouched},
    {"receive from the last slot wraps first", Op::receive, 0, target_word, 2, 3, 0, 1, 0, stale, 0xA3},
    {"receive with flag 1 and a message waiting", Op::receive, 1, target_word, 1, 0, 0, 0, 1, stale, 0xA0},
    {"receive to address 0 discards", Op::receive, 0, 0, 2, 3, 0, 1, 0, stale, untouched},
    {"send to a full queue fails", Op::send, 0, 0, 4, 1, -1, 4, 1, stale, untouched},
    {"jam to a full queue fails", Op::jam, 0, 0, 4, 1, -1, 4, 1, stale, untouched},
    {"send with flag 2 does not block", Op::send, 2, 0, 4, 1, -1, 4, 1, stale, untouched},
    {"receive from an empty queue fails", Op::receive, 0, target_word, 0, 2, -1, 0, 2, stale, untouched},
    {"receive with flag -1 does not block", Op::receive, -1, target_word, 0, 2, -1, 0, 2, stale, untouched},
};
// clang-format on

TEST_F(MessageQueue, message_queue_ring_positions_and_full_or_empty_results) {
    own_process::run([&] {
        for (const RingCase& row : ring_cases) {
            SCOPED_TRACE(row.name);
            const std::uint32_t queue = make_queue(1, 4);
            queue_record(queue).valid_count = row.count;
            queue_record(queue).first = row.first;
            word(target_word) = untouched;

            std::int32_t result = 0;
            switch (row.op) {
            case Op::send:
                result = sorvath::send_mesg(rdram, queue, sent, row.flag);
                break;
            case Op::jam:
                result = sorvath::jam_mesg(rdram, queue, sent, row.flag);
                break;
            case Op::receive:
                result = sorvath::recv_mesg(rdram, queue, row.message_address, row.flag);
                break;
            }

            EXPECT_EQ(result, row.result);
            const OSMesgQueue& record = queue_record(queue);
            EXPECT_EQ(record.valid_count, row.count_after);
            EXPECT_EQ(record.first, row.first_after);
            EXPECT_EQ(record.receivers, 0);
            EXPECT_EQ(record.senders, 0);
            EXPECT_EQ(record.capacity, 4);
            for (int i = 0; i < 4; ++i) EXPECT_EQ(slot(queue, i), row.slots_after[i]) << "slot " << i;
            EXPECT_EQ(slot(queue, -1), guard);
            EXPECT_EQ(slot(queue, 4), guard);
            EXPECT_EQ(word(target_word), row.target_after);
        }
    });
}

// Round trip around a ring of 3, wrapping both ways: sends come out in order,
// a jam comes out first.
TEST_F(MessageQueue, message_queue_receives_jammed_first_then_sent_in_order) {
    own_process::run([&] {
        const std::uint32_t queue = make_queue(1, 3);
        for (std::uint32_t round = 0; round < 4; ++round) {
            SCOPED_TRACE(round);
            const std::uint32_t a = 0x100 * round + 1, b = a + 1, c = a + 2;
            ASSERT_EQ(sorvath::send_mesg(rdram, queue, a, 0), 0);
            ASSERT_EQ(sorvath::send_mesg(rdram, queue, b, 0), 0);
            ASSERT_EQ(sorvath::jam_mesg(rdram, queue, c, 0), 0);
            EXPECT_EQ(drain(queue), (std::vector{c, a, b}));
        }
        EXPECT_EQ(slot(queue, -1), guard);
        EXPECT_EQ(slot(queue, 3), guard);
    });
}

// --- Blocking between guest threads -----------------------------------------

// A receiver R waits on an empty queue; a sender S of priority 10 wakes it.
struct WakeCase {
    const char* name;
    std::int32_t receiver_priority;
    std::vector<std::string> order;
};

void PrintTo(const WakeCase& row, std::ostream* out) { *out << row.name; }

struct MessageQueueWake : MessageQueue, ::testing::WithParamInterface<WakeCase> {};

std::uint32_t wake_queue = 0;

void waking_sender(std::uint8_t* mem, GuestContext*) {
    if (sorvath::thread_queue_peek(mem, static_cast<std::int32_t>(wake_queue)) == thread_addr(1)) {
        note("R in receivers");
    }
    note("S sends");
    note("S send returned " + std::to_string(sorvath::send_mesg(mem, wake_queue, 7, 0)));
    finish_thread(mem, 2);
}

void waiting_receiver(std::uint8_t* mem, GuestContext*) {
    start_idle_thread();
    create(2, 10, waking_sender);
    sorvath::start_thread(mem, thread_addr(2));
    note("R waits");
    sorvath::recv_mesg(mem, wake_queue, target_word, 1);
    note("R got " + hex(word(target_word)));
    finish_thread(mem, 2);
}

TEST_P(MessageQueueWake, message_queue_send_to_a_waiting_receiver) {
    own_process::run([&] {
        wake_queue = make_queue(1, 2);
        create(1, GetParam().receiver_priority, waiting_receiver);
        sorvath::start_thread(rdram, thread_addr(1));
        finish();
        EXPECT_EQ(events, GetParam().order);
        EXPECT_EQ(queue_record(wake_queue).valid_count, 0);
        EXPECT_EQ(queue_record(wake_queue).receivers, 0);
    });
}

INSTANTIATE_TEST_SUITE_P(
    receiver, MessageQueueWake,
    ::testing::Values(
        WakeCase{"higher_runs_before_send_returns",
                 20,
                 {"R waits", "R in receivers", "S sends", "R got 0x7", "S send returned 0"}},
        WakeCase{"equal_runs_later", 10, {"R waits", "R in receivers", "S sends", "S send returned 0", "R got 0x7"}}),
    [](const auto& info) { return std::string(info.param.name); });

// A sender S of priority 10 blocks on a full queue of one slot holding 0x1;
// a receiver R makes room and S is rescheduled by its priority.
struct RoomCase {
    const char* name;
    std::int32_t receiver_priority;
    std::vector<std::string> order;
};

void PrintTo(const RoomCase& row, std::ostream* out) { *out << row.name; }

struct MessageQueueRoom : MessageQueue, ::testing::WithParamInterface<RoomCase> {};

std::uint32_t full_queue = 0;
std::int32_t room_maker_priority = 0;

void room_maker(std::uint8_t* mem, GuestContext*) {
    sorvath::set_thread_priority(mem, 0, room_maker_priority);
    const auto senders = static_cast<std::int32_t>(full_queue + 4);
    if (sorvath::thread_queue_peek(mem, senders) == thread_addr(1) &&
        sorvath::thread_record(mem, thread_addr(1)).queue == senders) {
        note("S in senders");
    }
    sorvath::recv_mesg(mem, full_queue, target_word, 0);
    note("R got " + hex(word(target_word)));
    finish_thread(mem, 2);
}

void blocking_sender(std::uint8_t* mem, GuestContext*) {
    start_idle_thread();
    create(2, 5, room_maker);
    sorvath::start_thread(mem, thread_addr(2));
    note("S sends");
    note("S send returned " + std::to_string(sorvath::send_mesg(mem, full_queue, 2, 1)));
    finish_thread(mem, 2);
}

TEST_P(MessageQueueRoom, message_queue_blocking_send_waits_for_room) {
    own_process::run([&] {
        full_queue = make_queue(1, 1);
        fill(full_queue, 0, {0x1});
        room_maker_priority = GetParam().receiver_priority;
        create(1, 10, blocking_sender);
        sorvath::start_thread(rdram, thread_addr(1));
        finish();
        EXPECT_EQ(events, GetParam().order);
        const OSMesgQueue& record = queue_record(full_queue);
        EXPECT_EQ(record.valid_count, 1);
        EXPECT_EQ(slot(full_queue, record.first), 2u);
        EXPECT_EQ(record.senders, 0);
    });
}

INSTANTIATE_TEST_SUITE_P(
    receiver, MessageQueueRoom,
    ::testing::Values(
        RoomCase{"lower_lets_the_sender_run_at_once", 5, {"S sends", "S in senders", "S send returned 0", "R got 0x1"}},
        RoomCase{"higher_keeps_the_turn", 20, {"S sends", "S in senders", "R got 0x1", "S send returned 0"}}),
    [](const auto& info) { return std::string(info.param.name); });

// --- Messages from host threads ---------------------------------------------

constexpr std::uint32_t sp_done = 0x51, vi_retrace = 0x41, dp_done = 0x61, host_send = 0x71;

// SP and DP keep their messages when the queue is full, VI does not; a send
// from a host thread is never kept. The SP message is kept over two
// deliveries, the DP message over one.
TEST_F(MessageQueue, message_queue_full_queue_keeps_sp_and_dp_in_posting_order_and_drops_vi) {
    own_process::run([&] {
        sorvath::set_keep_when_full_flags({false, true, false, false, false, false, true});
        const std::uint32_t queue = make_queue(1, 1);
        fill(queue, 0, {0x10});
        HostThread host;

        host.run([&] { sorvath::enqueue_external_message(queue, sp_done, false, EventKind::sp); });
        sorvath::deliver_external_messages(rdram);
        std::int32_t host_result = -2;
        host.run([&] {
            sorvath::enqueue_external_message(queue, vi_retrace, false, EventKind::vi);
            sorvath::enqueue_external_message(queue, dp_done, false, EventKind::dp);
            host_result = sorvath::send_mesg(rdram, queue, host_send, 0);
        });
        EXPECT_EQ(host_result, 0);
        sorvath::deliver_external_messages(rdram);
        EXPECT_EQ(queue_record(queue).valid_count, 1);
        EXPECT_EQ(slot(queue, 0), 0x10u);

        // Each receive delivers first: one kept message fills the room the
        // previous receive made.
        EXPECT_EQ(drain(queue), (std::vector<std::uint32_t>{0x10, sp_done, dp_done}));
    });
}

// Jams posted by a host thread go to the front in posting order; its sends
// to the back.
TEST_F(MessageQueue, message_queue_host_jams_go_to_the_front) {
    own_process::run([&] {
        const std::uint32_t queue = make_queue(1, 4);
        fill(queue, 0, {0x10});
        HostThread host;
        std::array<std::int32_t, 2> results{-2, -2};
        host.run([&] {
            sorvath::enqueue_external_message(queue, 0x21, true, EventKind::si);
            results[0] = sorvath::jam_mesg(rdram, queue, 0x22, 0);
            results[1] = sorvath::send_mesg(rdram, queue, 0x23, 0);
        });
        EXPECT_EQ(results, (std::array<std::int32_t, 2>{0, 0}));
        EXPECT_EQ(queue_record(queue).valid_count, 1) << "delivered before a game thread's delivery point";
        EXPECT_EQ(drain(queue), (std::vector<std::uint32_t>{0x22, 0x21, 0x10, 0x23}));
    });
}

// A receiver blocked on an empty queue, and every other thread waiting: the
// idle thread delivers the host's message and hands the receiver the turn.
struct IdleCase {
    const char* name;
    GuestFunction* idle;
};

void PrintTo(const IdleCase& row, std::ostream* out) { *out << row.name; }

struct MessageQueueHostWake : MessageQueue, ::testing::WithParamInterface<IdleCase> {};

std::uint32_t host_queue = 0;
GuestFunction* idle_body = nullptr;

void host_fed_receiver(std::uint8_t* mem, GuestContext*) {
    start_idle_thread(idle_body);
    note("R waits");
    sorvath::recv_mesg(mem, host_queue, target_word, 1);
    note("R got " + hex(word(target_word)));
    finish_thread(mem, 1);
}

TEST_P(MessageQueueHostWake, message_queue_host_message_wakes_a_blocked_receiver) {
    own_process::run([&] {
        host_queue = make_queue(1, 2);
        idle_body = GetParam().idle;
        create(1, 10, host_fed_receiver);
        sorvath::start_thread(rdram, thread_addr(1));
        ASSERT_TRUE(idle_started.try_acquire_for(time_margins::hang)) << "the receiver did not block";

        HostThread host;
        host.run([&] { sorvath::enqueue_external_message(host_queue, 0x44, false, EventKind::pi); });
        finish();
        EXPECT_EQ(events, (std::vector<std::string>{"R waits", "R got 0x44"}));
    });
}

INSTANTIATE_TEST_SUITE_P(idle, MessageQueueHostWake,
                         ::testing::Values(IdleCase{"pause_self", idle_in_pause_self},
                                           IdleCase{"yield_loop", idle_in_yield_loop}),
                         [](const auto& info) { return std::string(info.param.name); });

// --- Shutdown ----------------------------------------------------------------

std::uint32_t empty_queue = 0, stuck_queue = 0;

void stuck_sender(std::uint8_t* mem, GuestContext*) {
    note("S waits");
    sorvath::send_mesg(mem, stuck_queue, 9, 1);
    note("S after send");
}

void stuck_receiver(std::uint8_t* mem, GuestContext*) {
    start_idle_thread();
    create(2, 15, stuck_sender);
    sorvath::start_thread(mem, thread_addr(2));
    note("R waits");
    sorvath::recv_mesg(mem, empty_queue, target_word, 1);
    note("R after receive");
}

// A receiver and a sender blocked on their queues and the idle thread waiting
// for host messages all unwind at once; a delivery after that throws before
// touching a queue.
TEST_F(MessageQueue, message_queue_waits_unwind_at_shutdown) {
    own_process::run([&] {
        empty_queue = make_queue(1, 1);
        stuck_queue = make_queue(2, 1);
        fill(stuck_queue, 0, {0x1});
        create(1, 20, stuck_receiver);
        sorvath::start_thread(rdram, thread_addr(1));
        ASSERT_TRUE(idle_started.try_acquire_for(time_margins::hang)) << "the other threads did not block";
        std::this_thread::sleep_for(20ms); // into its wait for host messages

        const auto begin = std::chrono::steady_clock::now();
        EXPECT_TRUE(stop());
        EXPECT_LT(std::chrono::steady_clock::now() - begin, time_margins::prompt) << "shutdown waited for a thread";
        EXPECT_EQ(events, (std::vector<std::string>{"R waits", "S waits"}));

        // Wake-ups of the shutdown may still wait ahead of this message: deliver
        // until nothing is left, each call ending at its first message.
        HostThread host;
        host.run([&] { sorvath::enqueue_external_message(empty_queue, 0x5, false, EventKind::pi); });
        int throws = 0;
        for (int attempt = 0; attempt < 100000; ++attempt) {
            try {
                sorvath::deliver_external_messages(rdram);
                break;
            } catch (const sorvath::thread_terminated&) {
                ++throws;
            }
        }
        EXPECT_GE(throws, 1);
        EXPECT_EQ(queue_record(empty_queue).valid_count, 0);
    });
}

} // namespace

// --- Guest-supplied record fields --------------------------------------------

namespace {

namespace queue_bounds {

using namespace guest_bounds;

constexpr const char* unit = "Veltrane/Sorvath/src/message_queues";
constexpr std::uint32_t queue = 0x80300000;
constexpr std::uint32_t destination = 0x80310000;
constexpr std::uint32_t message = 0x5EED0001;
constexpr std::int32_t max = 0x7FFFFFFF;
constexpr std::int32_t min = -0x7FFFFFFF - 1;

// deliver: a host thread's message, delivered on the game thread.
enum class Op { send, jam, receive, deliver };

struct Row {
    const char* name;
    Op op;
    std::uint32_t queue;
    std::int32_t valid_count, first, capacity;
    std::uint32_t messages;
    std::uint32_t destination; // receive only
    // A refused row: what its report names, the range and the function.
    const char* what;
    const char* range;
    const char* function;
    // A legal row: whether the message went in or came out, and the slot.
    bool done = false;
    std::uint32_t slot = 0;
};

// clang-format off
constexpr Row rows[] = {
    {"a send fills the window's last word", Op::send, queue, 0, 0, 1, 0x9FFFFFFC, 0, nullptr, nullptr, nullptr, true, 0x9FFFFFFC},
    {"a receive at index 0x07FFFFFE", Op::receive, queue, 1, 0x07FFFFFE, max, 0x80000000, destination, nullptr, nullptr, nullptr, true, 0x9FFFFFF8},
    {"a jam wraps the 32-bit address back into the window", Op::jam, queue, 0, 0, max, 0x90000000, 0, nullptr, nullptr, nullptr, true, 0x8FFFFFF8},
    {"capacity 0xFFFFFFFE is full", Op::send, queue, 0, 0, -2, 0x80000000, 0, nullptr, nullptr, nullptr, false, 0},
    {"count 0x80000000 is empty", Op::receive, queue, min, max, max, 0xFFFFFFFF, destination, nullptr, nullptr, nullptr, false, 0},

    {"a send past the window's end", Op::send, queue, 0, 1, 2, 0x9FFFFFFC, 0,
     "Message queue slot", "address 0xA0000000, size 0x00000004", "message_slot"},
    {"first -16 reaches 64 bytes below the window", Op::send, queue, 0, -16, max, 0x80000000, 0,
     "Message queue slot", "address 0x7FFFFFC0, size 0x00000004", "message_slot"},
    {"first 0x7FFFFFFE wraps below the window", Op::send, queue, 0, 0x7FFFFFFE, max, 0x80000000, 0,
     "Message queue slot", "address 0x7FFFFFF8, size 0x00000004", "message_slot"},
    {"a jam before first 0 at capacity 0x7FFFFFFF", Op::jam, queue, 0, 0, max, 0x80000000, 0,
     "Message queue slot", "address 0x7FFFFFF8, size 0x00000004", "message_slot"},
    {"a receive from an array at 0xFFFFFFFF", Op::receive, queue, 1, 0, 1, 0xFFFFFFFF, destination,
     "Message queue slot", "address 0xFFFFFFFF, size 0x00000004", "message_slot"},
    {"capacity 0 holding 0x7FFFFFFF messages", Op::receive, queue, max, max, 0, 0x80000000, destination,
     "Message queue slot", "address 0x7FFFFFFC, size 0x00000004", "message_slot"},
    {"a receive into a word across the window's end", Op::receive, queue, 1, 0, 1, 0x80320000, 0x9FFFFFFE,
     "Received message's destination", "address 0x9FFFFFFE, size 0x00000004", "mesg_queue_take"},
    {"a record across the window's end", Op::send, 0x9FFFFFF0, 0, 0, 0, 0, 0,
     "Message queue record", "address 0x9FFFFFF0, size 0x00000018", "queue_record"},
    {"a record below the window", Op::receive, 0x7FFFFFFC, 0, 0, 0, 0, destination,
     "Message queue record", "address 0x7FFFFFFC, size 0x00000018", "queue_record"},
    {"a host thread's message for a record at 0x7FFFFFFF", Op::deliver, 0x7FFFFFFF, 0, 0, 0, 0, 0,
     "Message queue record", "address 0x7FFFFFFF, size 0x00000018", "queue_record"},
    {"a host thread's message past the window's end", Op::deliver, queue, 1, 0, 2, 0x9FFFFFFC, 0,
     "Message queue slot", "address 0xA0000000, size 0x00000004", "message_slot"},
};
// clang-format on

struct MessageQueueBounds : ::testing::Test {
    drummet::GuestMemory memory = drummet::GuestMemory::reserve();
    std::uint8_t* base = memory.rdram();

    void SetUp() override { ASSERT_TRUE(memory); }

    guest_u32& at(std::uint32_t address) { return mem_u32(base, sign_extend_32(address)); }

    // Canaries, the row's record and a known word in every slot it may read.
    void prepare(const Row& row) {
        plant_canaries(base);
        if (row.queue != queue) return; // a record outside the window is never written
        *reinterpret_cast<OSMesgQueue*>(base + guest_offset(sign_extend_32(queue))) =
            OSMesgQueue{0, 0, row.valid_count, row.first, row.capacity, static_cast<std::int32_t>(row.messages)};
        at(destination) = untouched;
        if (row.op == Op::receive && row.slot != 0) at(row.slot) = message;
    }

    bool run(const Row& row) {
        switch (row.op) {
        case Op::send:
            return sorvath::mesg_queue_put(base, row.queue, message, false, false);
        case Op::jam:
            return sorvath::mesg_queue_put(base, row.queue, message, true, false);
        case Op::receive:
            return sorvath::mesg_queue_take(base, row.queue, row.destination, false);
        case Op::deliver:
            sorvath::enqueue_external_message(row.queue, message, false, EventKind::pi);
            sorvath::deliver_external_messages(base);
            return true;
        }
        return false;
    }
};

TEST_F(MessageQueueBounds, guest_bounds_message_queue_slots) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        prepare(row);
        if (row.what != nullptr) {
            EXPECT_EXIT(
                {
                    report_canaries_at_exit(base);
                    run(row);
                },
                ::testing::ExitedWithCode(1), refusal(outside(row.what, row.range), row.function, unit));
            continue;
        }
        EXPECT_EQ(run(row), row.done);
        if (row.done && row.op == Op::receive) {
            EXPECT_EQ(at(destination), message);
        } else if (row.done) {
            EXPECT_EQ(at(row.slot), message);
        } else {
            EXPECT_EQ(at(destination), untouched);
        }
        const std::uint32_t slot = row.done ? row.slot : 0x80000000;
        EXPECT_EQ(canary_line(base, slot - 0x80000000, row.done ? 4 : 0), "canaries intact");
    }
}

// A misaligned word is an address error on the console and an undefined
// access on the host: records, slots and destinations at such addresses are
// refused like those outside guest memory.
std::string misaligned(std::string_view what, std::string_view address) {
    return std::string(what) + " misaligned: address " + std::string(address) + ", alignment 4";
}

// clang-format off
constexpr Row misaligned_rows[] = {
    {"a record two bytes past a word", Op::send, queue + 2, 0, 0, 0, 0, 0,
     "Message queue record", "0x80300002", "queue_record"},
    {"a host thread's message for a record one byte past a word", Op::deliver, queue + 1, 0, 0, 0, 0, 0,
     "Message queue record", "0x80300001", "queue_record"},
    {"a send into a slot array two bytes past a word", Op::send, queue, 0, 0, 1, 0x80320002, 0,
     "Message queue slot", "0x80320002", "message_slot"},
    {"a receive from a slot array three bytes past a word", Op::receive, queue, 1, 0, 1, 0x80320003, destination,
     "Message queue slot", "0x80320003", "message_slot"},
    {"a receive into a destination one byte past a word", Op::receive, queue, 1, 0, 1, 0x80320000, destination + 1,
     "Received message's destination", "0x80310001", "mesg_queue_take"},
};
// clang-format on

TEST_F(MessageQueueBounds, guest_bounds_misaligned_words_are_refused) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (const Row& row : misaligned_rows) {
        SCOPED_TRACE(row.name);
        prepare(row);
        EXPECT_EXIT(
            {
                report_canaries_at_exit(base);
                run(row);
            },
            ::testing::ExitedWithCode(1), refusal(misaligned(row.what, row.range), row.function, unit));
    }
}

} // namespace queue_bounds

} // namespace
