// The VI, graphics and task threads against a recording renderer context.

#include "drummet/guest_memory.h"
#include "drummet/runtime.h"
#include "guest_bounds.h"
#include "own_process.h"
#include "sorvath/events.h"
#include "sorvath/message_queues.h"
#include "sorvath/recording_renderer_context.h"
#include "sorvath/renderer_context.h"
#include "time_margins.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

namespace {

using namespace std::chrono_literals;

// Drives the OS layer's VI, graphics and task threads, each case in a process of its own, and
// checks what they did through a shared RendererCallLog and the guest message queues in RDRAM.
// set_up registers a renderer factory that returns a RecordingRendererContext, a VI tick counter,
// and four empty message queues at fixed guest addresses. A case sets event messages or VI state,
// calls start to run init_events, then feeds the threads with submit_rsp_task, the vi_* setters or
// set_graphics_config. Messages the threads post reach the guest queues only when deliver runs.
// stop follows the runtime's order (request_exit, signal_renderer_shutdown, stop_event_threads),
// and the started flag keeps tear_down from stopping twice.
constexpr std::uint32_t sp_queue = 0x80400000;
constexpr std::uint32_t dp_queue = 0x80400020;
constexpr std::uint32_t vi_queue = 0x80400040;
constexpr std::uint32_t ai_queue = 0x80400060;
// make_queue puts queue i's message array at this base plus 0x1000 * i, so a queue's 0x400
// four-byte slots end exactly where the next queue's begin.
constexpr std::uint32_t message_slots = 0x80410000; // 0x400 slots per queue
constexpr std::uint32_t task_record = 0x80420000;
constexpr std::uint32_t mode_record = 0x80430000;

// These are globals because the callbacks handed to the OS layer are plain functions with no
// captures; set_up points rdram and call_log at the current case's memory and log.
std::uint8_t* rdram = nullptr;
std::shared_ptr<sorvath::RendererCallLog> call_log;
sorvath::RecordingAnswers answers;
// Raised by count_tick, which set_up registers as the events callback, so it counts VI ticks since
// start.
std::atomic<int> vi_ticks{0};

// Ignores the memory, window and flag arguments; every context it makes logs into the same
// call_log and answers from the shared answers.
std::unique_ptr<sorvath::RendererContext> make_recording(std::uint8_t*, sorvath::WindowHandle, bool) {
    return std::make_unique<sorvath::RecordingRendererContext>(call_log, answers);
}
void count_tick() { ++vi_ticks; }

// Turns a 32-bit KSEG address into its RDRAM offset and views those bytes in place, so a write
// here changes the queue the threads and deliver use.
OSMesgQueue& queue(std::uint32_t address) {
    return *reinterpret_cast<OSMesgQueue*>(rdram + guest_offset(sign_extend_32(address)));
}

// Leaves the first four fields zeroed, so the queue holds no messages. The capacity is 0x400 and
// the message array sits at message_slots + 0x1000 * index.
void make_queue(std::uint32_t address, int index) {
    queue(address) = {0, 0, 0, 0, 0x400, static_cast<std::int32_t>(message_slots + 0x1000 * index)};
}

// Keeps log order and copies each matching call into found, so callers can index the result while
// the threads keep logging.
std::vector<sorvath::RendererCall> calls_named(const std::string& name) {
    std::vector<sorvath::RendererCall> found;
    for (const auto& call : call_log->calls()) {
        if (call.operation == name) found.push_back(call);
    }
    return found;
}

// Waits for the condition until only a hang could explain the wait.
template <typename Condition> bool eventually(Condition condition) {
    // Polls every 1 ms until time_margins::hang has passed. The final call after the loop lets a
    // condition that came true during the last sleep still count.
    for (auto deadline = std::chrono::steady_clock::now() + time_margins::hang; std::chrono::steady_clock::now() < deadline;) {
        if (condition()) return true;
        std::this_thread::sleep_for(1ms);
    }
    return condition();
}

// Builds the text the recording context gives as update_screen detail: each register as eight
// uppercase hex digits, separated by single spaces. For example, {0x10, 0x280} gives "00000010
// 00000280". word has room for the space, eight digits and the terminator.
std::string hex_registers(const sorvath::ViRegisters& registers) {
    std::string text;
    char word[12];
    for (std::size_t i = 0; i < registers.size(); ++i) {
        std::snprintf(word, sizeof word, i == 0 ? "%08X" : " %08X", registers[i]);
        text += word;
    }
    return text;
}

// The test's thread plays the "Game Start Thread". The threads are the OS
// layer's, started once per process and stopped for good by the exit
// request: every case runs in a process of its own.
struct EventThreads : own_process::Test {
    drummet::GuestMemory memory;
    // True between start and stop, so stop calls the runtime's stop sequence only once and only
    // after init_events.
    bool started = false;

    // Callbacks are registered before any case calls init_events, so the graphics thread's context
    // is always a recording one. The index (q >> 5) & 3 maps sp, dp, vi and ai to 0, 1, 2 and 3.
    // For example, 0x80400040 >> 5 ends in ...2, so vi_queue takes slot array 2.
    void set_up() override {
        memory = drummet::GuestMemory::reserve();
        ASSERT_TRUE(memory);
        rdram = memory.rdram();
        call_log = std::make_shared<sorvath::RendererCallLog>();
        sorvath::set_renderer_callbacks({make_recording, nullptr});
        sorvath::set_events_callbacks({count_tick, nullptr});
        sorvath::set_keep_when_full_flags({});
        for (std::uint32_t q : {sp_queue, dp_queue, vi_queue, ai_queue}) make_queue(q, static_cast<int>((q >> 5) & 3));
    }

    void start() {
        sorvath::init_events(rdram, sorvath::no_window);
        started = true;
    }

    // The runtime's stop sequence for these threads.
    void stop() {
        // A case that already stopped by hand, or never started, must not run the exit sequence
        // again.
        if (!started) return;
        started = false;
        drummet::request_exit();
        drummet::signal_renderer_shutdown();
        sorvath::stop_event_threads();
    }
    void tear_down() override { stop(); }
};

// Moves what the threads posted into the guest queues.
void deliver() { sorvath::deliver_external_messages(rdram); }

TEST_F(EventThreads, gfx_thread_posts_sp_before_and_dp_after_the_display_list) {
    own_process::run([&] {
        // Each entry is the SP and DP valid counts seen from inside send_dl, after moving pending
        // posts into the queues.
        std::vector<std::pair<int, int>> counts_inside_send_dl;
        answers.on_send_dl = [&](const OSTask&) {
            deliver();
            counts_inside_send_dl.emplace_back(queue(sp_queue).valid_count, queue(dp_queue).valid_count);
        };
        sorvath::set_event_message(sorvath::event_sp, sp_queue, 0x5);
        sorvath::set_event_message(sorvath::event_dp, dp_queue, 0x9);
        // Event 7 is not an event, so this message must never reach vi_queue. That queue stays
        // empty below because no vi_set_event is made.
        sorvath::set_event_message(7, vi_queue, 0x7); // not an event: ignored
        drummet::start_game("events.test");
        start();

        OSTask& task = *reinterpret_cast<OSTask*>(rdram + guest_offset(sign_extend_32(task_record)));
        task = OSTask{};
        task.type = sorvath::graphics_task_type;
        task.data_ptr = 0x80123400;
        sorvath::submit_rsp_task(rdram, task_record);
        sorvath::submit_rsp_task(rdram, task_record);
        // The same record is submitted twice, so two send_dl calls and two DP messages are
        // expected.
        ASSERT_TRUE(eventually([] { return calls_named("send_dl").size() == 2; }));
        ASSERT_TRUE(eventually([] {
            deliver();
            return queue(dp_queue).valid_count == 2;
        }));
        // The first screen update comes with the first retrace, which a quick
        // pair of tasks may beat.
        ASSERT_TRUE(eventually([] { return !calls_named("update_screen").empty(); }));
        // The log must be read after the stop, because the context's shutdown and destroy calls
        // are made only then.
        stop();

        // Inside each send_dl, that task's SP message has already been posted but its own DP
        // message has not. The first task therefore sees {1, 0} and the second sees {2, 1}.
        EXPECT_EQ(counts_inside_send_dl, (std::vector<std::pair<int, int>>{{1, 0}, {2, 1}}));
        EXPECT_EQ(queue(sp_queue).valid_count, 2);
        EXPECT_EQ(queue(vi_queue).valid_count, 0);
        // The detail starts with the task type in eight hex digits and carries the data_ptr value
        // written above.
        EXPECT_EQ(calls_named("send_dl")[0].detail.substr(0, 8), "00000001");
        EXPECT_NE(calls_named("send_dl")[0].detail.find("80123400"), std::string::npos);

        const std::vector<std::string> operations = call_log->operations();
        // Present-early is turned on exactly once, and before the first display list is sent.
        EXPECT_EQ(std::count(operations.begin(), operations.end(), "enable_present_early"), 1);
        const auto first_present_early = std::find(operations.begin(), operations.end(), "enable_present_early");
        EXPECT_LT(first_present_early, std::find(operations.begin(), operations.end(), "send_dl"));
        // The context's life is bracketed: create, get_graphics_api and is_valid come first, and
        // shutdown then destroy come last.
        EXPECT_EQ(std::vector(operations.begin(), operations.begin() + 3),
                  (std::vector<std::string>{"create", "get_graphics_api", "is_valid"}));
        EXPECT_EQ(std::vector(operations.end() - 2, operations.end()),
                  (std::vector<std::string>{"shutdown", "destroy"}));
        ASSERT_FALSE(calls_named("update_screen").empty());
        // No VI mode was ever set, so the first screen update carries value-initialized, all-zero
        // registers.
        EXPECT_EQ(calls_named("update_screen")[0].detail, hex_registers({}));
    });
}

// A renderer still at work at the exit (a software driver compiling the
// pipeline of the submission it waits on, say) holds the stop only until the
// deadline: the graphics thread is let go, the VI and task threads are
// stopped all the same. Let go, it still shuts its context down once its
// work ends.
TEST_F(EventThreads, gfx_thread_still_in_the_renderer_at_the_deadline_is_let_go) {
    own_process::run([&] {
        std::atomic<bool> inside{false};
        std::atomic<bool> release{false};
        // Runs on the graphics thread. It flags entry, then keeps that thread inside send_dl until
        // the test sets release.
        answers.on_send_dl = [&](const OSTask&) {
            inside = true;
            while (!release) std::this_thread::sleep_for(1ms);
        };
        drummet::start_game("events.test");
        start();
        OSTask& task = *reinterpret_cast<OSTask*>(rdram + guest_offset(sign_extend_32(task_record)));
        task = OSTask{};
        task.type = sorvath::graphics_task_type;
        sorvath::submit_rsp_task(rdram, task_record);
        ASSERT_TRUE(eventually([&] { return inside.load(); }));

        // Marks the fixture stopped before stopping by hand, so tear_down does not run the
        // sequence a second time.
        started = false;
        drummet::request_exit();
        drummet::signal_renderer_shutdown();
        const auto begin = std::chrono::steady_clock::now();
        // With a deadline, stop_event_threads returns false when the graphics thread has not ended
        // by then.
        const bool stopped = sorvath::stop_event_threads(begin + 300ms);
        const auto waited = std::chrono::steady_clock::now() - begin;
        EXPECT_FALSE(stopped);
        EXPECT_GE(waited, 300ms);
        // The stop gives up soon after the 300 ms deadline instead of waiting for the renderer.
        EXPECT_LT(waited, time_margins::prompt);
        // While the thread is still inside send_dl, its context must not have been shut down.
        EXPECT_TRUE(calls_named("shutdown").empty());

        // Once released, the abandoned graphics thread leaves send_dl, and shutdown then destroy
        // are logged after it. The test polls until destroy is the log's last entry.
        release = true;
        EXPECT_TRUE(eventually([] {
            const std::vector<std::string> operations = call_log->operations();
            return !operations.empty() && operations.back() == "destroy";
        }));
        EXPECT_EQ(calls_named("shutdown").size(), 1u);
    });
}

// One that ends before its deadline is joined as ever.
TEST_F(EventThreads, gfx_thread_that_stops_before_the_deadline_is_joined) {
    own_process::run([&] {
        drummet::start_game("events.test");
        start();
        started = false;
        drummet::request_exit();
        drummet::signal_renderer_shutdown();
        // The thread ends well inside a hang-sized deadline, so the stop joins everything and
        // returns true.
        EXPECT_TRUE(sorvath::stop_event_threads(std::chrono::steady_clock::now() + time_margins::hang));
        const std::vector<std::string> operations = call_log->operations();
        EXPECT_EQ(std::vector(operations.end() - 2, operations.end()),
                  (std::vector<std::string>{"shutdown", "destroy"}));
    });
}

// One row per renderer setup outcome. api is what the context reports from get_graphics_api, and
// the not-supported row's text names that API. The value 9 stands for an outcome with no start-up
// text.
struct SetupFailure {
    sorvath::SetupResult result;
    std::int32_t api;
    const char* reported; // nullptr: nothing reported
};
const SetupFailure setup_failures[] = {
    {sorvath::SetupResult::dynamic_libraries_not_found, 2,
     "Failed to load dynamic libraries. Make sure the DLLs are next to the recomp executable."},
    {sorvath::SetupResult::graphics_api_not_supported, 1,
     "D3D12 is not supported on this platform. Please select a different graphics API."},
    {sorvath::SetupResult::graphics_api_failure, 2,
     "Unable to initialize Vulkan.\nPlease make sure your GPU drivers and your OS are up to date."},
    {sorvath::SetupResult::graphics_device_not_found, 2,
     "Unable to find compatible graphics device.\nPlease make sure your GPU drivers and your OS are up to date."},
    {static_cast<sorvath::SetupResult>(9), 2, nullptr},
};

TEST_F(EventThreads, gfx_thread_setup_failure_reports_the_start_up_text) {
    own_process::run([&] {
        // All rows run in one process, so each row first gets a fresh log and fresh answers, with
        // is_valid answering false.
        for (const SetupFailure& failure : setup_failures) {
            SCOPED_TRACE(static_cast<int>(failure.result));
            call_log = std::make_shared<sorvath::RendererCallLog>();
            answers = {};
            answers.valid = false;
            answers.setup_result = failure.result;
            answers.graphics_api = failure.api;

            ::testing::internal::CaptureStderr();
            // A failed setup must print its start-up text, if it has one, to stderr and then throw
            // from init_events rather than return.
            try {
                sorvath::init_events(rdram, sorvath::no_window);
                ADD_FAILURE() << "init_events returned";
            } catch (const std::runtime_error& e) {
                EXPECT_STREQ(e.what(), "Failed to initialize the renderer");
            }
            const std::string printed = ::testing::internal::GetCapturedStderr();
            EXPECT_EQ(printed, failure.reported ? std::string("An error has been encountered on startup: ") +
                                                      failure.reported + "\n"
                                                : "");
            // Clears the failed start so the next row can call init_events again. The context is
            // destroyed without shutdown, because its setup never succeeded.
            sorvath::stop_event_threads();
            EXPECT_EQ(call_log->operations(), (std::vector<std::string>{"create", "get_graphics_api", "is_valid",
                                                                        "get_setup_result", "destroy"}));
        }
        // Over all five failed setups the VI thread never ticked once.
        EXPECT_EQ(vi_ticks.load(), 0) << "the VI thread started after a failed setup";
    });
}

// take_config is the context's answer to update_config. second_applied_is_first says whether the
// second update starts from first (the answer was taken) or from the default configuration (it was
// refused).
struct ConfigCase {
    bool take_config;
    bool second_applied_is_first;
};

void run_config_case(EventThreads& fixture, const ConfigCase& c) {
    answers.take_config = c.take_config;
    fixture.start();
    // first differs from the default only in resolution and MSAA, and second differs from first
    // only in window_mode.
    sorvath::GraphicsConfig first;
    first.resolution_option = 2;
    first.msaa_option = 3;
    sorvath::GraphicsConfig second = first;
    second.window_mode = 1;
    sorvath::set_graphics_config(first);
    // Each set is awaited in the log before the next, so updates[0] and updates[1] belong to first
    // and second in that order.
    ASSERT_TRUE(eventually([] { return calls_named("update_config").size() == 1; }));
    sorvath::set_graphics_config(second);
    ASSERT_TRUE(eventually([] { return calls_named("update_config").size() == 2; }));

    using sorvath::RecordingRendererContext;
    const auto updates = calls_named("update_config");
    const sorvath::GraphicsConfig none;
    // Update details read "old -> new". The very first update always starts from a default
    // configuration.
    EXPECT_EQ(updates[0].detail, RecordingRendererContext::describe(none) + " -> " +
                                     RecordingRendererContext::describe(first));
    EXPECT_EQ(updates[1].detail,
              RecordingRendererContext::describe(c.second_applied_is_first ? first : none) + " -> " +
                  RecordingRendererContext::describe(second));
    // Whatever the context answered, get_graphics_config reports the latest configuration set.
    EXPECT_EQ(sorvath::get_graphics_config(), second);
}

TEST_F(EventThreads, gfx_thread_keeps_a_taken_configuration) {
    own_process::run([&] { run_config_case(*this, {true, true}); });
}

TEST_F(EventThreads, gfx_thread_keeps_the_old_configuration_when_refused) {
    own_process::run([&] { run_config_case(*this, {false, false}); });
}

TEST_F(EventThreads, vi_thread_ticks_60_times_a_second_and_posts_every_retrace_count) {
    own_process::run([&] {
        // A retrace count of 2 posts the VI message on every second tick. The AI message set next
        // goes out on every tick.
        sorvath::vi_set_event(vi_queue, 0x44, 2);
        sorvath::set_event_message(sorvath::event_ai, ai_queue, 0x66);
        drummet::start_game("events.test");
        start();
        // Gives the threads time to start ticking before the rate is measured.
        std::this_thread::sleep_for(200ms);
        // The rate is judged over the time that really passed between the two
        // reads, so a test thread woken late on a busy machine counts right.
        const auto first_read = std::chrono::steady_clock::now();
        const int before = vi_ticks.load();
        std::this_thread::sleep_for(3s);
        const int ticks_between = vi_ticks.load() - before;
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - first_read).count();
        stop();
        deliver();

        // Allows 5 ticks either way. For example, 3.02 s measured expects about 181.2 ticks.
        EXPECT_NEAR(ticks_between, 60.0 * seconds, 5.0) << "over " << seconds << " s";
        const int ticks = vi_ticks.load();
        // After stop and deliver, every tick has been counted and posted, including those of the
        // warm-up.
        EXPECT_EQ(queue(ai_queue).valid_count, ticks) << "AI goes out at every tick";
        // (ticks + 1) / 2 means the first tick posts. For example, 7 ticks post on ticks 1, 3, 5
        // and 7, giving 4 messages.
        EXPECT_EQ(queue(vi_queue).valid_count, (ticks + 1) / 2) << "VI goes out at every second tick";
    });
}

// A mode record in guest memory, with values distinct from the built-in mode.
void write_mode(std::uint32_t address, std::uint32_t control, std::uint32_t first_field_origin) {
    // The record is 20 words (0x50 bytes), so a second record at address + 0x50 follows the first
    // directly. Only the control word (index 1) and the first field's origin (index 10) vary.
    auto* words = reinterpret_cast<std::uint32_t*>(rdram + guest_offset(sign_extend_32(address)));
    const std::uint32_t mode[20] = {0x10, control, 0x280, 0x03E52239, 0x20C, 0xC15, 0x0C150C15, 0x006C02EC, 0x400, 0,
                                    first_field_origin, 0x800, 0x002301FD, 0x000E0204, 2,
                                    0xA00, 0x801, 0x002501FF, 0x000E0204, 2};
    std::copy(std::begin(mode), std::end(mode), words);
}

TEST_F(EventThreads, vi_thread_registers_follow_mode_features_and_blanking) {
    own_process::run([&] {
        write_mode(mode_record, 0x000031E, 0x500);
        write_mode(mode_record + 0x50, 0x0003316, 0x500);
        drummet::start_game("events.test");
        sorvath::vi_set_mode(rdram, mode_record);
        // Both modes are set before the threads start, so the first tick must use the second.
        sorvath::vi_set_mode(rdram, mode_record + 0x50); // only the last one set before a tick counts
        sorvath::vi_set_next_framebuffer(0xA0100000);  // KSEG1: the same memory as 0x80100000
        sorvath::vi_set_special_features(0x41);        // gamma on, dither filter on
        start();

        // Control 0x3316 with gamma (0x08) set, then 0x10300 cleared and 0x10000 set.
        const sorvath::ViRegisters expected = {0x0001301E, 0x00100500, 0x280, 2, 0, 0x03E52239, 0x20C,
                                               0xC15, 0x0C150C15, 0x006C02EC, 0x002301FD, 0x000E0204, 0x400, 0x800};
        ASSERT_TRUE(eventually([&] {
            const auto updates = calls_named("update_screen");
            return !updates.empty() && updates.back().detail == hex_registers(expected);
        })) << calls_named("update_screen").back().detail;
        // The framebuffer is reported back in the KSEG1 form it was given in.
        EXPECT_EQ(sorvath::vi_get_current_framebuffer(), 0xA0100000u);

        sorvath::vi_set_next_framebuffer(0x80100000);
        sorvath::vi_set_black(1);
        sorvath::ViRegisters blanked = expected;
        // Blanking changes only the h_start register; the rest of the expected registers stay as
        // they were.
        blanked[sorvath::vi_h_start] = 0;
        EXPECT_TRUE(eventually([&] { return calls_named("update_screen").back().detail == hex_registers(blanked); }))
            << "KSEG0 framebuffer must give the same origin, blanking only h_start";
    });
}

// A plain function cannot capture, so the task outcome is passed through this global.
bool run_task_result = true;
bool run_task(std::uint8_t*, const OSTask*) { return run_task_result; }

TEST_F(EventThreads, gfx_thread_other_tasks_run_on_the_task_thread) {
    own_process::run([&] {
        sorvath::set_rsp_callbacks({nullptr, run_task});
        sorvath::set_event_message(sorvath::event_sp, sp_queue, 0x5);
        start();
        OSTask& task = *reinterpret_cast<OSTask*>(rdram + guest_offset(sign_extend_32(task_record)));
        task = OSTask{};
        // Type 2 is not the graphics task type, so the task goes to run_task on the task thread
        // instead of the renderer.
        task.type = 2;
        sorvath::submit_rsp_task(rdram, task_record);
        EXPECT_TRUE(eventually([] {
            deliver();
            return queue(sp_queue).valid_count == 1;
        }));
        // The other task still posts its SP message but never reaches send_dl.
        EXPECT_TRUE(calls_named("send_dl").empty());
    });
}

TEST_F(EventThreads, gfx_thread_failed_task_is_fatal) {
    own_process::run([&] {
        // The threadsafe style runs the death statement in a freshly started child, as the event
        // threads here require.
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        sorvath::set_rsp_callbacks({nullptr, run_task});
        // Set before the death statement, so the child sees the task fail and exits with status 1.
        run_task_result = false;
        EXPECT_EXIT(
            {
                start();
                OSTask& task = *reinterpret_cast<OSTask*>(rdram + guest_offset(sign_extend_32(task_record)));
                task = OSTask{};
                task.type = 2;
                sorvath::submit_rsp_task(rdram, task_record);
                std::this_thread::sleep_for(10s);
            },
            ::testing::ExitedWithCode(1),
            "^Failed to execute task type: 2\nExiting with exit status '1'. Function task_thread_func, at file "
            "Veltrane/Sorvath/src/events:282\n$");
    });
}

TEST(gfx_thread, missing_render_callback_is_fatal) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // With no create_render_context callback registered, asking for a context prints the error and
    // exits with status 1.
    EXPECT_EXIT(sorvath::create_render_context(nullptr, sorvath::no_window, false), ::testing::ExitedWithCode(1),
                "^\\[Error\\] The mandatory render callback `create_render_context` was not registered\n"
                "Exiting with exit status '1'. Function create_render_context, at file "
                "Veltrane/Sorvath/src/renderer_context:17\n$");
}

TEST(gfx_thread, graphics_api_names) {
    const std::pair<std::int32_t, const char*> names[] = {{0, "Auto"},
                                                          {1, "D3D12"},
                                                          {2, "Vulkan"},
                                                          {3, "Metal"},
                                                          {4, "[Unknown graphics API]"},
                                                          {-1, "[Unknown graphics API]"}};
    // Ids 0 to 3 have names, and any other id, negative ones included, gets the unknown text.
    for (const auto& [api, name] : names) EXPECT_EQ(sorvath::get_graphics_api_name(api), name) << api;
}

// Records the game hands over by address and the threads read later. The
// event state keeps the mode's address, so the case has a process of its own.
TEST(events, guest_bounds_mode_and_task_records) {
    own_process::run([] {
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        using namespace guest_bounds;
        // The source unit named in the expected refusal texts.
        constexpr const char* unit = "Veltrane/Sorvath/src/events";
        drummet::GuestMemory memory = drummet::GuestMemory::reserve();
        ASSERT_TRUE(memory);
        std::uint8_t* base = memory.rdram();
        plant_canaries(base);

        // Legal: records whose last word is the window's last word.
        mem_u32(base, sign_extend_32(0x9FFFFFC0)) = sorvath::graphics_task_type;
        sorvath::vi_set_mode(base, 0x9FFFFFB0);
        sorvath::submit_rsp_task(base, 0x9FFFFFC0);
        // The accepted records wrote nothing past their bounds, so the canaries are replanted for
        // the refusal rows.
        EXPECT_EQ(canary_line(base, 0x1FFFFFC0, 4), "canaries intact");
        plant_canaries(base);

        struct Row {
            bool task;
            std::uint32_t address;
            const char* range;
        };
        // The first and third rows overrun the window's end by 4 bytes (0xA0000004). 0xFFFFFFFF
        // and 0x7FFFFFC0 lie wholly outside the window.
        constexpr Row rows[] = {
            {false, 0x9FFFFFB4, "address 0x9FFFFFB4, size 0x00000050"},
            {false, 0xFFFFFFFF, "address 0xFFFFFFFF, size 0x00000050"},
            {true, 0x9FFFFFC4, "address 0x9FFFFFC4, size 0x00000040"},
            {true, 0x7FFFFFC0, "address 0x7FFFFFC0, size 0x00000040"},
        };
        for (const Row& row : rows) {
            SCOPED_TRACE(row.range);
            const std::string text = outside(row.task ? "Signal-processor task record" : "VI mode record", row.range);
            // Each refusal runs in a child, which reports the canaries as it exits and must end
            // with status 1 and the unit's refusal text.
            EXPECT_EXIT(
                {
                    report_canaries_at_exit(base);
                    if (row.task) {
                        sorvath::submit_rsp_task(base, row.address);
                    } else {
                        sorvath::vi_set_mode(base, row.address);
                    }
                },
                ::testing::ExitedWithCode(1), refusal(text, row.task ? "submit_rsp_task" : "vi_set_mode", unit));
        }
    });
}

} // namespace
