// Guest threads on host threads: the queues in guest memory, the turn, the
// thread lifecycle and shutdown.

#include "guest_bounds.h"
#include "guest_thread_harness.h"
#include "sorvath/message_queues.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <cfenv>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <semaphore>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

using namespace guest_harness;

// Tests guest threads whose records live in RDRAM and which run on host threads, only one holding
// the turn at a time. Thread queues, the run queue included, are lists linked through each
// record's next field, kept by priority with the newest of equal priority first. Scenario cases
// start thread 1 from the test thread, and each entry logs to events with note and releases
// scenario_done when the scenario ends. Other cases cover destroy, rounding mode, fatal ends,
// shutdown messages, host thread names and host priority levels. GuestThreadBounds checks that
// records, queue head words and cyclic links the guest supplies are refused with a message and
// exit status 1.
constexpr std::uint32_t wait_list = 0x80300000; // head word of a guest thread queue

void idle_entry(std::uint8_t* mem, GuestContext*) { sorvath::pause_self(mem); }

// A lowest-priority idle thread, as every game has, so the turn always has
// somewhere to go.
void start_idle_thread() {
    // Index 0 at priority 1, below every scenario thread here (the lowest of those is 3).
    create(0, 1, idle_entry);
    sorvath::start_thread(rdram, thread_addr(0));
}

// Adds nothing to the harness fixture; it only gives these cases their own fixture name.
struct GuestThreads : GuestThreadsFixture {};

// --- Queues in guest memory ---------------------------------------------

std::vector<std::uint32_t> queue_contents(std::int32_t queue) {
    // Walks from the head through each record's next link until a zero link ends the list.
    std::vector<std::uint32_t> threads;
    for (std::uint32_t t = sorvath::thread_queue_peek(rdram, queue); t != 0;
         t = static_cast<std::uint32_t>(sorvath::thread_record(rdram, t).next)) {
        threads.push_back(t);
    }
    return threads;
}

// Sets only priority and state, which is enough for the queue calls below.
void make_record(int index, std::int32_t priority, std::uint16_t state = 1) {
    OSThread& record = sorvath::thread_record(rdram, thread_addr(index));
    record.priority = priority;
    record.state = state;
}

TEST_F(GuestThreads, guest_threads_queue_order_puts_newest_of_equal_priority_first) {
    own_process::run([&] {
        // The run queue and a guest head word must keep the same order.
        const std::int32_t queues[] = {sorvath::run_queue_id, static_cast<std::int32_t>(wait_list)};
        for (std::int32_t queue : queues) {
            make_record(1, 10);
            make_record(2, 20);
            make_record(3, 20);
            for (int i : {1, 2, 3}) sorvath::thread_queue_insert(rdram, queue, thread_addr(i));
            // Priority 20 stands before 10, and of the two at 20 the later-inserted 3 stands
            // first.
            EXPECT_EQ(queue_contents(queue), (std::vector{thread_addr(3), thread_addr(2), thread_addr(1)}));
            EXPECT_EQ(sorvath::thread_record(rdram, thread_addr(1)).queue, queue);

            EXPECT_TRUE(sorvath::thread_queue_remove(rdram, queue, thread_addr(2)));
            // A second remove, or a remove naming a queue the thread is not in, finds nothing and
            // returns false.
            EXPECT_FALSE(sorvath::thread_queue_remove(rdram, queue, thread_addr(2)));
            EXPECT_FALSE(sorvath::thread_queue_remove(rdram, 0, thread_addr(1)));
            EXPECT_EQ(sorvath::thread_queue_pop(rdram, queue), thread_addr(3));
            // Popping a thread clears its queue field.
            EXPECT_EQ(sorvath::thread_record(rdram, thread_addr(3)).queue, 0);
            EXPECT_EQ(sorvath::thread_queue_pop(rdram, queue), thread_addr(1));
            EXPECT_TRUE(sorvath::thread_queue_empty(rdram, queue));
        }
        EXPECT_TRUE(stop());
    });
}

TEST_F(GuestThreads, guest_threads_priority_change_moves_a_waiting_thread) {
    own_process::run([&] {
        const auto queue = static_cast<std::int32_t>(wait_list);
        make_record(1, 30);
        make_record(2, 20);
        make_record(3, 10);
        for (int i : {1, 2, 3}) sorvath::thread_queue_insert(rdram, queue, thread_addr(i));

        // Moving from 10 to 25 re-sorts thread 3 between 30 and 20. Dropping thread 1 to 5 sends
        // it to the tail.
        sorvath::set_thread_priority(rdram, thread_addr(3), 25);
        EXPECT_EQ(queue_contents(queue), (std::vector{thread_addr(1), thread_addr(3), thread_addr(2)}));
        sorvath::set_thread_priority(rdram, thread_addr(1), 5);
        EXPECT_EQ(queue_contents(queue), (std::vector{thread_addr(3), thread_addr(2), thread_addr(1)}));
        EXPECT_EQ(sorvath::get_thread_priority(rdram, thread_addr(1)), 5);
        EXPECT_TRUE(stop());
    });
}

// --- The turn --------------------------------------------------------------

void preempting_entry(std::uint8_t*, GuestContext*) { note("B runs"); }
void equal_entry(std::uint8_t*, GuestContext*) {
    note("C runs");
    scenario_done.release();
}
// A runs at 10. B at 20 takes the turn during start_thread itself, while C at 10 must wait until A
// ends.
void starting_entry(std::uint8_t* mem, GuestContext*) {
    note("A starts");
    start_idle_thread();
    create(2, 20, preempting_entry);
    // A higher priority than the starter's takes the turn inside start_thread itself.
    sorvath::start_thread(mem, thread_addr(2)); // higher: takes the turn at once
    note("A resumes");
    create(3, 10, equal_entry);
    sorvath::start_thread(mem, thread_addr(3)); // equal: waits for A
    note("A continues");
}

TEST_F(GuestThreads, guest_threads_start_preempts_only_for_higher_priority) {
    own_process::run([&] {
        create(1, 10, starting_entry);
        sorvath::start_thread(rdram, thread_addr(1));
        finish();
        EXPECT_EQ(events, (std::vector<std::string>{"A starts", "B runs", "A resumes", "A continues", "C runs"}));
    });
}

void higher_entry(std::uint8_t*, GuestContext*) { note("B runs"); }
void same_priority_entry(std::uint8_t* mem, GuestContext*) {
    start_idle_thread();
    create(2, 20, higher_entry);
    // The address 0 in the next two calls names the calling thread.
    sorvath::schedule_thread(mem, thread_addr(2)); // runnable, not yet given the turn
    sorvath::set_thread_priority(mem, 0, 10);      // unchanged: no rescheduling
    note("A keeps the turn");
    // Raising A to 11 reschedules, and the runnable B at 20 takes the turn before A goes on.
    sorvath::set_thread_priority(mem, 0, 11);
    note("A back");
    scenario_done.release();
}

TEST_F(GuestThreads, guest_threads_unchanged_priority_does_not_reschedule) {
    own_process::run([&] {
        create(1, 10, same_priority_entry);
        sorvath::start_thread(rdram, thread_addr(1));
        finish();
        EXPECT_EQ(events, (std::vector<std::string>{"A keeps the turn", "B runs", "A back"}));
    });
}

void never_started_entry(std::uint8_t*, GuestContext*) { note("E runs"); }
void self_destroying_entry(std::uint8_t* mem, GuestContext*) {
    note("D runs");
    // Destroying self never returns, so "D after destroy" must not be logged.
    sorvath::destroy_thread(mem, 0);
    note("D after destroy");
}
// Runs once D is gone, so the scenario ends with D fully unwound.
void after_destroy_entry(std::uint8_t*, GuestContext*) {
    note("F runs");
    scenario_done.release();
}
// Thread 4 is created and destroyed without ever starting. F at 3 and D at 5 both wait below A, so
// once A ends D runs before F.
void destroying_entry(std::uint8_t* mem, GuestContext*) {
    start_idle_thread();
    create(4, 20, never_started_entry);
    sorvath::destroy_thread(mem, thread_addr(4));
    create(6, 3, after_destroy_entry);
    sorvath::start_thread(mem, thread_addr(6));
    create(5, 5, self_destroying_entry);
    sorvath::start_thread(mem, thread_addr(5));
    note("A ends");
}

TEST_F(GuestThreads, guest_threads_destroy_self_and_never_started) {
    own_process::run([&] {
        create(1, 10, destroying_entry);
        sorvath::start_thread(rdram, thread_addr(1));
        finish();
        EXPECT_EQ(events, (std::vector<std::string>{"A ends", "D runs", "F runs"}));
        for (int i : {4, 5}) {
            const OSThread& record = sorvath::thread_record(rdram, thread_addr(i));
            // Both the thread destroyed before it started and the one that destroyed itself give
            // up their host handles.
            EXPECT_EQ(record.handle[0] | record.handle[1], 0u) << "thread " << i << " kept its handle";
        }
    });
}

// More threads than one chunk of the host's slot table holds (256), alive
// at once: each must wake only on its own turn, in run-queue order.
constexpr int crowd_size = 300;

void crowd_member_entry(std::uint8_t*, GuestContext*) {
    // Records lie 0x100 bytes apart from thread_addr(0), so the offset gives the index. Thread 2
    // was started first, stands last among equals, and so ends the scenario.
    const int index = static_cast<int>((sorvath::current_thread() - thread_addr(0)) / 0x100);
    note(std::to_string(index));
    if (index == 2) scenario_done.release();
}
// At 20 the maker outranks all 300 members at 10, so none runs until it ends.
void crowd_maker_entry(std::uint8_t* mem, GuestContext*) {
    start_idle_thread();
    for (int i = 2; i < 2 + crowd_size; ++i) {
        create(i, 10, crowd_member_entry);
        sorvath::start_thread(mem, thread_addr(i));
    }
    note("maker ends");
}

TEST_F(GuestThreads, guest_threads_past_one_chunk_of_slots_each_runs_on_its_own_turn) {
    own_process::run([&] {
        create(1, 20, crowd_maker_entry);
        sorvath::start_thread(rdram, thread_addr(1));
        finish();
        // Of equal priorities the newest stands first.
        std::vector<std::string> expected = {"maker ends"};
        // 301 down to 2, because of equal priorities the newest stands first.
        for (int i = 2 + crowd_size - 1; i >= 2; --i) expected.push_back(std::to_string(i));
        EXPECT_EQ(events, expected);
    });
}

// Two guest queues: one empty, on which B waits to receive, and one full
// (one slot), on which C waits to send.
constexpr std::uint32_t empty_queue = 0x80310000;
constexpr std::uint32_t full_queue = 0x80310100;
constexpr std::uint32_t queue_slots = 0x80310200;
constexpr std::uint32_t received = 0x80310300;

OSMesgQueue& mesg_queue(std::uint32_t address) {
    return *reinterpret_cast<OSMesgQueue*>(rdram + guest_offset(sign_extend_32(address)));
}

// At 20, B takes the turn at once and blocks in the receive, since flag 1 waits and the queue is
// empty.
void receiving_entry(std::uint8_t* mem, GuestContext*) {
    note("B waits");
    sorvath::recv_mesg(mem, empty_queue, received, 1);
    note("B received");
}
// C blocks in the send because the one-slot queue is already full.
void sending_entry(std::uint8_t* mem, GuestContext*) {
    note("C waits");
    sorvath::send_mesg(mem, full_queue, 0x22, 1);
    note("C sent");
}
void destroying_waiters_entry(std::uint8_t* mem, GuestContext*) {
    start_idle_thread();
    create(2, 20, receiving_entry);
    sorvath::start_thread(mem, thread_addr(2));
    create(3, 20, sending_entry);
    sorvath::start_thread(mem, thread_addr(3));
    sorvath::destroy_thread(mem, thread_addr(2));
    sorvath::destroy_thread(mem, thread_addr(3));
    // What would have woken them now finds nobody waiting.
    EXPECT_EQ(sorvath::recv_mesg(mem, full_queue, received, 0), 0);
    EXPECT_EQ(sorvath::send_mesg(mem, empty_queue, 0x33, 0), 0);
    note("A goes on");
    scenario_done.release();
}

// A thread destroyed while it waits in a message queue leaves that queue's
// waiting list, so a later message or freed slot wakes no one who is gone.
TEST_F(GuestThreads, guest_threads_destroy_a_thread_waiting_in_a_queue) {
    own_process::run([&] {
        // Both queues hold one slot. The third field is the valid count, so full_queue starts
        // holding 0x11 in its slot at queue_slots + 4.
        mesg_queue(empty_queue) = {0, 0, 0, 0, 1, static_cast<std::int32_t>(queue_slots)};
        mesg_queue(full_queue) = {0, 0, 1, 0, 1, static_cast<std::int32_t>(queue_slots + 4)};
        mem_u32(rdram, sign_extend_32(queue_slots + 4)) = 0x11;
        create(1, 10, destroying_waiters_entry);
        sorvath::start_thread(rdram, thread_addr(1));
        finish();
        EXPECT_EQ(events, (std::vector<std::string>{"B waits", "C waits", "A goes on"}));
        // Each queue's waiting lists are headed at the queue's address and at that address + 4.
        // Both lists are empty after the destroys.
        EXPECT_TRUE(queue_contents(static_cast<std::int32_t>(empty_queue)).empty());
        EXPECT_TRUE(queue_contents(static_cast<std::int32_t>(full_queue + 4)).empty());
        EXPECT_EQ(mem_u32(rdram, sign_extend_32(received)), 0x11u);
        EXPECT_EQ(mesg_queue(empty_queue).valid_count, 1);
        EXPECT_EQ(mesg_queue(full_queue).valid_count, 0);
        for (int i : {2, 3}) {
            const OSThread& record = sorvath::thread_record(rdram, thread_addr(i));
            EXPECT_EQ(record.handle[0] | record.handle[1], 0u) << "thread " << i << " kept its handle";
        }
    });
}

// The rounding mode each guest thread found at its start, and its creator's
// mode once the thread it made had run.
int mode_of_thread_1 = -1;
int mode_of_thread_2 = -1;
int mode_of_thread_1_after = -1;

void second_rounding_entry(std::uint8_t*, GuestContext*) { mode_of_thread_2 = std::fegetround(); }
// Reads its mode before changing it, then sets upward and starts thread 2 at 20, which runs and
// reads before this thread goes on.
void first_rounding_entry(std::uint8_t* mem, GuestContext*) {
    mode_of_thread_1 = std::fegetround();
    start_idle_thread();
    std::fesetround(FE_UPWARD); // as a guest ctc1 would
    create(2, 20, second_rounding_entry);
    sorvath::start_thread(mem, thread_addr(2)); // higher: runs before this thread goes on
    mode_of_thread_1_after = std::fegetround();
    scenario_done.release();
}

// Guest threads start rounding to nearest, as on the console, whether their
// creator is the start thread or a guest thread, and whatever mode it had set;
// the creator keeps its own.
TEST_F(GuestThreads, thread_rounding_new_threads_start_to_nearest) {
    own_process::run([&] {
        // The test thread rounds toward zero, so the first guest thread's creator has a mode other
        // than nearest.
        std::fesetround(FE_TOWARDZERO);
        create(1, 10, first_rounding_entry);
        sorvath::start_thread(rdram, thread_addr(1));
        finish();
        EXPECT_EQ(mode_of_thread_1, FE_TONEAREST) << "created by a thread rounding toward zero";
        EXPECT_EQ(mode_of_thread_2, FE_TONEAREST) << "created by a thread rounding upward";
        EXPECT_EQ(mode_of_thread_1_after, FE_UPWARD);
        EXPECT_EQ(std::fegetround(), FE_TOWARDZERO);
        // Restores the default mode after the checks.
        std::fesetround(FE_TONEAREST);
    });
}

void lonely_entry(std::uint8_t*, GuestContext*) {}

TEST_F(GuestThreads, guest_threads_ending_with_nobody_to_run_is_fatal) {
    own_process::run([&] {
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        // With no idle thread, the lone thread's end leaves nothing runnable, which prints the
        // message and exits with status 1.
        EXPECT_EXIT(
            {
                create(1, 10, lonely_entry);
                sorvath::start_thread(rdram, thread_addr(1));
                std::this_thread::sleep_for(10s);
            },
            ::testing::ExitedWithCode(1), "^No threads left to run!\nExiting with exit status '1'");
    });
}

void forging_entry(std::uint8_t* mem, GuestContext*) {
    create(2, 5, lonely_entry);
    sorvath::schedule_thread(mem, thread_addr(2));
    // Guest code scribbles over the handle of the thread it is about to run.
    sorvath::thread_record(mem, thread_addr(2)).handle[0] ^= 0x40;
    sorvath::run_next_thread(mem);
}

TEST_F(GuestThreads, guest_threads_forged_handle_is_refused) {
    own_process::run([&] {
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        EXPECT_EXIT(
            {
                create(1, 10, forging_entry);
                sorvath::start_thread(rdram, thread_addr(1));
                std::this_thread::sleep_for(10s);
            },
            ::testing::ExitedWithCode(1), "^Thread 0x80100200 has no host thread to run it\n");
    });
}

// --- Shutdown and names ----------------------------------------------------

std::atomic<bool> release_stubborn{false};
// Signals that it holds the turn, then spins in host code until the test lets it go, so the stop
// cannot end it.
void stubborn_entry(std::uint8_t*, GuestContext*) {
    scenario_done.release();
    while (!release_stubborn.load()) std::this_thread::sleep_for(1ms);
}

// Standard error as it comes, each piece with the time it came, so that a
// line printed when a wait begins is told apart from one printed at its end.
class TimedStderr {
public:
    using Clock = std::chrono::steady_clock;

    // Flushes first so earlier buffered text reaches the real stderr. If pipe fails nothing is
    // redirected, saved_ stays -1 and finish returns empty text.
    TimedStderr() {
        std::fflush(stderr);
        int ends[2];
        if (pipe(ends) != 0) return;
        saved_ = dup(STDERR_FILENO);
        dup2(ends[1], STDERR_FILENO);
        // Only fd 2 keeps the write end open, so restoring fd 2 in finish closes it and the
        // reader's read returns 0.
        close(ends[1]);
        reader_ = std::thread([this, from = ends[0]] {
            char piece[512];
            // Each chunk records the text's total length after it and the time it came. Later
            // lookups need both.
            for (ssize_t got; (got = read(from, piece, sizeof piece)) > 0;) {
                std::lock_guard lock(mutex_);
                text_.append(piece, static_cast<std::size_t>(got));
                ends_.emplace_back(text_.size(), Clock::now());
            }
            close(from);
        });
    }
    // The text so far; stops the capture.
    std::string finish() {
        // Runs once, since saved_ is reset; the destructor's call after an explicit finish only
        // returns the text.
        if (saved_ >= 0) {
            std::fflush(stderr);
            dup2(saved_, STDERR_FILENO);
            close(saved_);
            saved_ = -1;
            reader_.join();
        }
        // Read without the lock, since the reader has been joined or never started.
        return text_;
    }
    ~TimedStderr() { finish(); }

    // When the text's first `part` had come in full; none when it never did.
    std::optional<Clock::time_point> arrival(const std::string& part) {
        std::lock_guard lock(mutex_);
        const std::size_t at = text_.find(part);
        if (at == std::string::npos) return std::nullopt;
        // Returns the time of the first chunk whose end covers the whole first occurrence of part,
        // so a line split over two reads counts at its second.
        for (const auto& [end, time] : ends_) {
            if (end >= at + part.size()) return time;
        }
        return std::nullopt;
    }

private:
    int saved_ = -1;
    std::thread reader_;
    std::mutex mutex_;
    std::string text_;
    std::vector<std::pair<std::size_t, Clock::time_point>> ends_;
};

const std::string waiting_line = "[Shutdown] Waiting up to 5 s for 1 game thread(s) to stop\n";

// The quit tells at once that it waits, and for how long at most; the thread
// is given up five seconds after the stop began.
TEST_F(GuestThreads, guest_threads_shutdown_tells_its_wait_at_once_and_gives_up_after_five_seconds) {
    own_process::run([&] {
        create(1, 10, stubborn_entry);
        sorvath::start_thread(rdram, thread_addr(1));
        ASSERT_TRUE(scenario_done.try_acquire_for(10s));

        TimedStderr errors;
        const auto begin = std::chrono::steady_clock::now();
        // stop returns false when a game thread could not be stopped.
        EXPECT_FALSE(stop());
        const auto waited = std::chrono::steady_clock::now() - begin;
        const std::optional<TimedStderr::Clock::time_point> told = errors.arrival(waiting_line);
        const std::string text = errors.finish();
        // The thread is named by the code it is stuck in: host code here.
        EXPECT_TRUE(text.starts_with(waiting_line +
                                     "[Shutdown] 1 game thread(s) could not be stopped; leaving their memory "
                                     "allocated\n"
                                     "[Shutdown] Game thread 0x80100100 is stuck at host instruction 0x"))
            << text;
        EXPECT_TRUE(text.ends_with(": not in generated code\n")) << text;
        ASSERT_TRUE(told.has_value()) << text;
        // The waiting line must come at the start of the stop, not near the end of its five
        // seconds.
        EXPECT_LT(*told - begin, time_margins::prompt) << "told when the wait was nearly over";
        EXPECT_GE(waited, 5s);
        EXPECT_LT(waited, 7s);
        // Lets the stubborn host thread leave its loop.
        release_stubborn = true;
    });
}

// Holds the turn, waiting for a message, while two lower threads wait for it.
void holding_entry(std::uint8_t* mem, GuestContext*) {
    // A at 10 starts the idle thread and thread 2 at 5 below it, then pauses, so every thread is
    // waiting when the stop comes.
    start_idle_thread();
    create(2, 5, idle_entry);
    sorvath::start_thread(mem, thread_addr(2));
    scenario_done.release();
    sorvath::pause_self(mem);
}

// Threads that wait for their turn or for a message stop at the first wake:
// the quit has nothing to wait for, and says nothing.
TEST_F(GuestThreads, guest_threads_shutdown_of_threads_that_stop_at_once_says_nothing) {
    own_process::run([&] {
        create(1, 10, holding_entry);
        sorvath::start_thread(rdram, thread_addr(1));
        ASSERT_TRUE(scenario_done.try_acquire_for(time_margins::hang));
        ::testing::internal::CaptureStderr();
        EXPECT_TRUE(stop());
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    });
}

// On Linux, each entry in /proc/self/task has a comm file holding that thread's name.
std::vector<std::string> host_thread_names() {
    std::vector<std::string> names;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string name;
        std::getline(comm, name);
        names.push_back(name);
    }
    return names;
}

std::string custom_name(const OSThread& thread) { return "Custom thread #" + std::to_string(thread.id); }

TEST_F(GuestThreads, guest_threads_name_their_host_threads) {
    own_process::run([&] {
        create(5, 10, lonely_entry);
        // Thread 6 is created with id -1 before a name callback is set, so its host thread is
        // named "Game Thread -1".
        sorvath::create_thread(rdram, thread_addr(6), -1, entry_addr(5), 0, stack_addr(6), 10);
        sorvath::set_thread_callbacks({custom_name});
        sorvath::create_thread(rdram, thread_addr(7), 7, entry_addr(5), 0, stack_addr(7), 10);

        const std::vector<std::string> names = host_thread_names();
        // Linux keeps 15 characters of a thread name, so "Custom thread #7" shows as "Custom
        // thread #". make_game_thread_name still returns the full text.
        for (const char* expected : {"Game Thread 5", "Game Thread -1", "Custom thread #"}) {
            EXPECT_NE(std::find(names.begin(), names.end(), expected), names.end()) << expected;
        }
        EXPECT_EQ(sorvath::make_game_thread_name(sorvath::thread_record(rdram, thread_addr(7))), "Custom thread #7");
        for (int i : {5, 6, 7}) sorvath::destroy_thread(rdram, thread_addr(i));
        EXPECT_TRUE(stop());
    });
}

TEST(guest_threads, host_priority_levels) {
    // Levels 0 to 4 are accepted, and 5 is rejected with a runtime_error.
    for (int level = 0; level <= 4; ++level) EXPECT_NO_THROW(sorvath::set_host_thread_priority(level));
    try {
        sorvath::set_host_thread_priority(5);
        ADD_FAILURE() << "level 5 accepted";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Invalid thread priority!");
    }
}

// --- Guest-supplied records and links ---------------------------------------

struct GuestThreadBounds : ::testing::Test {
    // Memory is reserved per case, and SetUp fails the case when the reservation is empty.
    drummet::GuestMemory memory = drummet::GuestMemory::reserve();
    std::uint8_t* base = memory.rdram();

    void SetUp() override {
        ASSERT_TRUE(memory);
        guest_bounds::plant_canaries(base);
    }

    OSThread& record(std::uint32_t thread) {
        return *reinterpret_cast<OSThread*>(base + guest_offset(sign_extend_32(thread)));
    }
    // A thread standing in the queue whose head word is at `queue`.
    void make_thread(std::uint32_t thread, std::int32_t priority, std::int32_t queue) {
        // Clears the whole record first, so next is zero and the thread ends any list it joins.
        record(thread) = OSThread{};
        record(thread).priority = priority;
        record(thread).state = 1;
        record(thread).queue = queue;
    }
};

constexpr const char* threads_unit = "Veltrane/Sorvath/src/threads";
constexpr const char* record_unit = "Veltrane/Sorvath/include/sorvath/threads";
constexpr std::uint32_t last_record = 0x9FFFFFD4; // its 0x2C bytes end the window
constexpr std::uint32_t wait_head = 0x80300000;
constexpr std::uint32_t thread_a = 0x80310000, thread_b = 0x80310100, thread_c = 0x80310200;

TEST_F(GuestThreadBounds, guest_bounds_thread_records_and_queues) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const auto wait_list = static_cast<std::int32_t>(wait_head);

    // Legal: a record and a queue head that end exactly at the window's end.
    make_thread(last_record, 7, 0);
    // A record whose 0x2C bytes end at 0xA0000000 is accepted. Its priority word sits at offset 4.
    EXPECT_EQ(sorvath::get_thread_priority(base, last_record), 7);
    sorvath::set_thread_priority(base, last_record, 9);
    EXPECT_EQ(mem_s32(base, sign_extend_32(last_record + 4)), 9);
    make_thread(thread_a, 5, 0);
    // The head word at 0x9FFFFFFC is the window's last word.
    sorvath::thread_queue_insert(base, static_cast<std::int32_t>(0x9FFFFFFC), thread_a);
    EXPECT_EQ(mem_u32(base, sign_extend_32(0x9FFFFFFC)), thread_a);
    EXPECT_EQ(sorvath::thread_queue_pop(base, static_cast<std::int32_t>(0x9FFFFFFC)), thread_a);
    // Checks the canaries over the accepted record's 0x2C bytes, 0xA0000000 - last_record.
    EXPECT_EQ(guest_bounds::canary_line(base, last_record - 0x80000000, 0xA0000000 - last_record), "canaries intact");
    guest_bounds::plant_canaries(base);

    // A wait list whose last thread links back to its first.
    const auto make_cycle = [&](std::int32_t queue) {
        make_thread(thread_a, 30, queue);
        make_thread(thread_b, 20, queue);
        make_thread(thread_c, 10, 0);
        sorvath::thread_queue_insert(base, queue, thread_a);
        sorvath::thread_queue_insert(base, queue, thread_b);
        record(thread_b).next = static_cast<std::int32_t>(thread_a);
    };

    struct Row {
        const char* name;
        std::function<void()> run;
        std::string text;
        const char* function;
        const char* unit;
    };
    using guest_bounds::outside;
    // 0x9FFFFFD8 + 0x2C overruns the window by 4 bytes. The 0x7FFFFFFF link is reached when C at
    // 10 is walked past A.
    const Row rows[] = {
        {"a record across the window's end", [&] { sorvath::get_thread_priority(base, last_record + 4); },
         outside("Thread record", "address 0x9FFFFFD8, size 0x0000002C"), "thread_record", record_unit},
        {"a record below the window", [&] { sorvath::set_thread_priority(base, 0x7FFFFFF0, 1); },
         outside("Thread record", "address 0x7FFFFFF0, size 0x0000002C"), "thread_record", record_unit},
        {"a record at 0xFFFFFFFF", [&] { sorvath::schedule_thread(base, 0xFFFFFFFF); },
         outside("Thread record", "address 0xFFFFFFFF, size 0x0000002C"), "thread_record", record_unit},
        {"a link to 0x7FFFFFFF",
         [&] {
             make_thread(thread_a, 30, wait_list);
             make_thread(thread_c, 10, 0);
             sorvath::thread_queue_insert(base, wait_list, thread_a);
             record(thread_a).next = 0x7FFFFFFF;
             sorvath::thread_queue_insert(base, wait_list, thread_c);
         },
         outside("Thread record", "address 0x7FFFFFFF, size 0x0000002C"), "thread_record", record_unit},
        {"a queue head word across the window's end",
         [&] {
             // Destroying a thread reads the head word of the queue it names, here 0x9FFFFFFE,
             // whose 4 bytes cross the window's end.
             make_thread(thread_a, 30, static_cast<std::int32_t>(0x9FFFFFFE));
             sorvath::destroy_thread(base, thread_a);
         },
         outside("Thread queue head", "address 0x9FFFFFFE, size 0x00000004"), "queue_head", threads_unit},
        // The console takes an address error on a misaligned word; the host's
        // typed access there would be undefined.
        {"a record two bytes past a word", [&] { sorvath::set_thread_priority(base, thread_b + 2, 1); },
         "Thread record misaligned: address 0x80310102, alignment 4", "thread_record", record_unit},
        {"a queue head word one byte past a word",
         [&] {
             make_thread(thread_a, 30, static_cast<std::int32_t>(wait_list + 1));
             sorvath::destroy_thread(base, thread_a);
         },
         "Thread queue head misaligned: address 0x80300001, alignment 4", "queue_head", threads_unit},
        {"an insert going round a cycle",
         [&] {
             make_cycle(wait_list);
             sorvath::thread_queue_insert(base, wait_list, thread_c);
         },
         "Thread queue 0x80300000 does not end: its links pass 0x10000 threads", "thread_queue_insert", threads_unit},
        {"a remove going round a cycle",
         [&] {
             make_cycle(wait_list);
             sorvath::thread_queue_remove(base, wait_list, thread_c);
         },
         "Thread queue 0x80300000 does not end: its links pass 0x10000 threads", "thread_queue_remove", threads_unit},
        {"a schedule going round a cycle of the run queue",
         [&] {
             make_cycle(sorvath::run_queue_id);
             sorvath::schedule_thread(base, thread_c);
         },
         "The run queue does not end: its links pass 0x10000 threads", "thread_queue_insert", threads_unit},
    };
    // Each row runs in a child, which must exit with status 1 and the row's refusal text for its
    // function and unit.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EXIT(
            {
                guest_bounds::report_canaries_at_exit(base);
                row.run();
            },
            ::testing::ExitedWithCode(1), guest_bounds::refusal(row.text, row.function, row.unit));
    }
}

} // namespace
