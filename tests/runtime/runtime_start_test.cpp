// Registering games, starting and stopping the runtime, and the game start.

#include "drummet/guest_memory.h"
#include "drummet/runtime.h"
#include "drummet/sections.h"
#include "own_process.h"
#include "platform/thread_name.h"
#include "sorvath/recording_renderer_context.h"

#include "shell_run.h"
#include "temp_folder.h"
#include "time_margins.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <array>
#include <atomic>
#include <cfenv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

namespace {

// True when the process maps the inaccessible part of a guest reservation
// (the readable window is a mapping of its own).
bool guest_reservation_mapped() {
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line)) {
        std::uint64_t start = 0, end = 0;
        char dash = 0;
        std::istringstream range(line);
        range >> std::hex >> start >> dash >> end;
        if (end - start >= drummet::guest_reservation_size - drummet::guest_read_write_size) return true;
    }
    return false;
}

// True while a thread of this process has the name (as the system holds
// it: at most 15 bytes).
bool thread_named(const std::string& name) {
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string line;
        if (std::getline(comm, line) && line == name) return true;
    }
    return false;
}

sorvath::RspUcodeFunc* no_microcode(const OSTask*) { return nullptr; }

// What the stub callbacks saw. The runtime starts once per process and its
// exit request is for good, so each case that starts it, asks it to exit or
// registers a game runs in a process of its own.
struct Seen {
    int create_gfx_calls = 0;
    int create_window_calls = 0;
    int update_calls = 0;
    void* update_data = nullptr;
    bool reservation_mapped_while_running = false;
    const char* game_to_start = nullptr;
    std::vector<std::string> events;
    std::array<std::uint32_t, 4> boot_words{};
    std::ptrdiff_t odd_float_offset = -1;
    std::string entry_thread_name;
    std::optional<std::string> current_game;
} seen;

int gfx_marker;

void* stub_create_gfx() {
    ++seen.create_gfx_calls;
    return &gfx_marker;
}

sorvath::WindowHandle stub_create_window(void* gfx) {
    ++seen.create_window_calls;
    EXPECT_EQ(gfx, &gfx_marker);
    return {&gfx_marker, 1};
}

void stub_update_gfx(void* gfx) {
    ++seen.update_calls;
    seen.update_data = gfx;
    seen.reservation_mapped_while_running |= guest_reservation_mapped();
    if (seen.game_to_start == nullptr) {
        drummet::request_exit();
    } else if (!drummet::is_game_started()) {
        drummet::start_game(seen.game_to_start);
    }
}

std::unique_ptr<sorvath::RendererContext> recording_context(std::uint8_t*, sorvath::WindowHandle, bool) {
    return std::make_unique<sorvath::RecordingRendererContext>(nullptr);
}

drummet::RuntimeStartConfig stub_config() {
    drummet::RuntimeStartConfig config;
    config.project_version = {1, 2, 3, "-test"};
    config.get_rsp_microcode = no_microcode;
    config.renderer_callbacks.create_render_context = recording_context;
    config.gfx_callbacks = {stub_create_gfx, stub_create_window, stub_update_gfx};
    return config;
}

// A data folder of the test's own, registered with the runtime: the start
// makes the mod folders in it rather than in the working folder.
struct PrivateDataFolder {
    std::filesystem::path folder;
    PrivateDataFolder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "runtime_start_XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) return;
        folder = pattern;
        drummet::register_app_data_dir(folder);
    }
    ~PrivateDataFolder() {
        if (!folder.empty()) std::filesystem::remove_all(folder);
    }
    PrivateDataFolder(const PrivateDataFolder&) = delete;
    PrivateDataFolder& operator=(const PrivateDataFolder&) = delete;
};

TEST(runtime_start, exit_before_game_start_returns_and_releases_guest_memory) {
    own_process::run([&] {
        const PrivateDataFolder data;
        ASSERT_FALSE(guest_reservation_mapped());
        EXPECT_TRUE(drummet::start_runtime(stub_config()));

        EXPECT_TRUE(seen.reservation_mapped_while_running);
        EXPECT_FALSE(guest_reservation_mapped()) << "the reservation outlived the runtime";
        EXPECT_EQ(seen.create_gfx_calls, 1);
        EXPECT_EQ(seen.create_window_calls, 1);
        EXPECT_EQ(seen.update_calls, 1);
        EXPECT_EQ(seen.update_data, &gfx_marker);
        EXPECT_TRUE(drummet::exit_requested());
        EXPECT_EQ(drummet::get_project_version().to_string(), "1.2.3-test");
    });
}

// A renderer whose shutdown does not return until the test lets it: a
// software driver still compiling a pipeline when the program closes.
std::atomic<bool> renderer_released{false};
std::atomic<bool> renderer_destroyed{false};

class RendererBusyAtShutdown final : public sorvath::RendererContext {
public:
    ~RendererBusyAtShutdown() override { renderer_destroyed = true; }
    bool is_valid() override { return true; }
    sorvath::SetupResult get_setup_result() override { return sorvath::SetupResult::success; }
    std::int32_t get_graphics_api() override { return sorvath::graphics_api::vulkan; }
    bool update_config(const sorvath::GraphicsConfig&, const sorvath::GraphicsConfig&) override { return true; }
    void enable_present_early() override {}
    void send_dl(const OSTask&) override {}
    void update_screen() override {}
    void shutdown() override {
        while (!renderer_released) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    std::uint32_t get_display_refresh_rate() override { return 60; }
    float get_resolution_scale() override { return 1.0f; }
};

std::atomic<bool> renderer_made{false};

std::unique_ptr<sorvath::RendererContext> busy_context(std::uint8_t*, sorvath::WindowHandle, bool) {
    renderer_made = true;
    return std::make_unique<RendererBusyAtShutdown>();
}

// The window closed once the renderer exists: a quit any earlier would find
// no renderer to wait for.
void exit_once_renderer_made(void*) {
    if (renderer_made) drummet::request_exit();
}

// Such a renderer holds the exit only until the bound: the graphics thread is
// let go with one line, the run still ends well (nothing is lost), and the
// guest memory it may still use stays. The caller is told to end the process
// without returning from main.
TEST(runtime_start, renderer_still_at_work_after_the_bound_is_let_go_and_the_run_ends_well) {
    own_process::run([&] {
        const PrivateDataFolder data;
        drummet::RuntimeStartConfig config = stub_config();
        config.renderer_callbacks.create_render_context = busy_context;
        config.gfx_callbacks.update_gfx = exit_once_renderer_made;
        ::testing::internal::CaptureStderr();
        const auto begin = std::chrono::steady_clock::now();
        EXPECT_TRUE(drummet::start_runtime(config));
        const auto took = std::chrono::steady_clock::now() - begin;
        const std::string printed = ::testing::internal::GetCapturedStderr();

        EXPECT_TRUE(drummet::renderer_left_running());
        EXPECT_NE(printed.find("[Shutdown] The graphics thread did not stop within 2.0 s of the exit (its renderer "
                               "is still at work in the driver); ending without it\n"),
                  std::string::npos)
            << printed;
        EXPECT_GE(took, drummet::graphics_stop_bound);
        EXPECT_LT(took, drummet::graphics_stop_bound + time_margins::prompt);
        EXPECT_TRUE(guest_reservation_mapped()) << "guest memory was released under the renderer";
        EXPECT_FALSE(renderer_destroyed.load());

        // Let go, it still ends on its own once its work is done.
        renderer_released = true;
        const auto deadline = std::chrono::steady_clock::now() + time_margins::hang;
        while (!renderer_destroyed && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        EXPECT_TRUE(renderer_destroyed.load());
    });
}

// A renderer that does not end making its device until the test lets it: a
// software driver on a busy machine. What the OS layer's start did after it,
// noted by the callbacks it would call.
std::atomic<bool> device_released{false};
std::atomic<bool> making_device{false};
std::atomic<int> calls_after_the_device{0};
const auto device_log = std::make_shared<sorvath::RendererCallLog>();

std::unique_ptr<sorvath::RendererContext> slow_device_context(std::uint8_t*, sorvath::WindowHandle, bool) {
    making_device = true;
    while (!device_released)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return std::make_unique<sorvath::RecordingRendererContext>(device_log);
}

void exit_while_making_device(void*) {
    if (making_device) drummet::request_exit();
}

void note_vi() { ++calls_after_the_device; }
void note_frequency(std::uint32_t) { ++calls_after_the_device; }

// A quit while the OS layer's start waits for the device is not held by it
// past the bound: the start is given up and the run ends well, told as a
// renderer let go. Once the device comes, the start starts nothing more (no
// VI, no audio), and the renderer is still shut down.
TEST(runtime_start, exit_while_the_device_is_made_gives_up_the_start_at_the_bound) {
    own_process::run([&] {
        const PrivateDataFolder data;
        drummet::RuntimeStartConfig config = stub_config();
        config.renderer_callbacks.create_render_context = slow_device_context;
        config.gfx_callbacks.update_gfx = exit_while_making_device;
        config.events_callbacks.vi_callback = note_vi;
        config.audio_callbacks.set_frequency = note_frequency;
        ::testing::internal::CaptureStderr();
        const auto begin = std::chrono::steady_clock::now();
        EXPECT_TRUE(drummet::start_runtime(config));
        const auto took = std::chrono::steady_clock::now() - begin;
        const std::string printed = ::testing::internal::GetCapturedStderr();

        EXPECT_TRUE(drummet::renderer_left_running());
        EXPECT_NE(printed.find("[Shutdown] The graphics thread did not stop within 2.0 s of the exit"),
                  std::string::npos)
            << printed;
        EXPECT_GE(took, drummet::graphics_stop_bound);
        EXPECT_LT(took, drummet::graphics_stop_bound + time_margins::prompt);
        EXPECT_TRUE(guest_reservation_mapped()) << "guest memory was released under the renderer";

        device_released = true;
        const auto deadline = std::chrono::steady_clock::now() + time_margins::hang;
        while (std::chrono::steady_clock::now() < deadline &&
               (device_log->operations().empty() || device_log->operations().back() != "destroy")) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        const std::vector<std::string> operations = device_log->operations();
        ASSERT_GE(operations.size(), 2u);
        EXPECT_EQ(std::vector(operations.end() - 2, operations.end()),
                  (std::vector<std::string>{"shutdown", "destroy"}));
        // The start thread, woken by the device, ends without going on.
        while (std::chrono::steady_clock::now() < deadline && thread_named("Game Start Thre")) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        EXPECT_FALSE(thread_named("Game Start Thre"));
        EXPECT_FALSE(thread_named("VI Thread"));
        EXPECT_FALSE(thread_named("Timer Thread"));
        EXPECT_EQ(calls_after_the_device.load(), 0) << "the start went on after it was given up";
    });
}

// One that stops in time is joined, and the caller may return from main.
TEST(runtime_start, renderer_that_stops_in_time_is_not_left_running) {
    own_process::run([&] {
        const PrivateDataFolder data;
        EXPECT_TRUE(drummet::start_runtime(stub_config()));
        EXPECT_FALSE(drummet::renderer_left_running());
    });
}

TEST(runtime_start, existing_window_skips_create_window) {
    own_process::run([&] {
        const PrivateDataFolder data;
        drummet::RuntimeStartConfig config = stub_config();
        config.window_handle = {&gfx_marker, 42};
        EXPECT_TRUE(drummet::start_runtime(config));
        EXPECT_EQ(seen.create_gfx_calls, 1);
        EXPECT_EQ(seen.create_window_calls, 0);
    });
}

void record_pre_entry(std::uint8_t*, GuestContext*) { seen.events.push_back("pre_entry"); }

void record_entry(std::uint8_t* rdram, GuestContext* ctx) {
    seen.events.push_back("entry");
    for (std::size_t i = 0; i < seen.boot_words.size(); ++i) {
        static constexpr std::uint32_t addresses[] = {0x80000300, 0x80000308, 0x8000030C, 0x80000318};
        seen.boot_words[i] = mem_u32(rdram, sign_extend_32(addresses[i]));
    }
    seen.odd_float_offset = reinterpret_cast<std::uint8_t*>(ctx->odd_floats) - reinterpret_cast<std::uint8_t*>(ctx);
    seen.entry_thread_name = platform::current_thread_name();
    seen.current_game = drummet::get_current_game_id();
    drummet::request_exit();
}

void other_entry(std::uint8_t*, GuestContext*) {
    seen.events.push_back("second registration");
    drummet::request_exit();
}

// The game start loads the stored ROM: a game-starting case keeps the ROM
// fixture as its stored ROM in its data folder. The digest is xxhsum's
// (fixtures/rom/digests.txt).
constexpr std::uint64_t fixture_rom_digest = 0xcb447794293ebfd7;

struct StoredFixtureRom : PrivateDataFolder {
    explicit StoredFixtureRom(const std::string& game_id) {
        if (!folder.empty()) {
            std::filesystem::copy_file(std::filesystem::path(ROM_FIXTURES) / "rom.z64", folder / (game_id + ".z64"));
        }
    }
};

drummet::GameEntry test_game(GuestFunction* entry) {
    drummet::GameEntry game;
    game.rom_digest = fixture_rom_digest;
    game.game_id = "runtime.start.test";
    game.save_type = 3;
    game.entry_address = sign_extend_32(0x80000400);
    game.entry_function = entry;
    game.pre_entry_hook = record_pre_entry;
    return game;
}

TEST(runtime_start, game_start_writes_boot_words_before_entry) {
    own_process::run([&] {
        const StoredFixtureRom rom("runtime.start.test");
        ASSERT_TRUE(drummet::register_game(test_game(record_entry)));
        seen.game_to_start = "runtime.start.test";
        EXPECT_TRUE(drummet::start_runtime(stub_config()));

        EXPECT_EQ(seen.events, (std::vector<std::string>{"pre_entry", "entry"}));
        EXPECT_EQ(seen.boot_words, (std::array<std::uint32_t, 4>{1, 0xB0000000, 0, 0x00800000}));
        EXPECT_EQ(seen.odd_float_offset, 260);
        EXPECT_EQ(seen.entry_thread_name, "Game Start Thre");
        EXPECT_EQ(seen.current_game, "runtime.start.test");
        EXPECT_EQ(drummet::get_save_type(), 3u);
        EXPECT_TRUE(drummet::save_type_has_sram());
        EXPECT_FALSE(guest_reservation_mapped());
    });
}

int entry_rounding_mode = -1;
void record_rounding_entry(std::uint8_t*, GuestContext*) {
    entry_rounding_mode = std::fegetround();
    drummet::request_exit();
}

// The game's first thread is the start thread, made by the program's main
// thread: it starts rounding to nearest whatever mode main had.
TEST(runtime_start, thread_rounding_game_entry_starts_to_nearest) {
    own_process::run([&] {
        const StoredFixtureRom rom("runtime.start.test");
        ASSERT_TRUE(drummet::register_game(test_game(record_rounding_entry)));
        seen.game_to_start = "runtime.start.test";
        std::fesetround(FE_UPWARD);
        EXPECT_TRUE(drummet::start_runtime(stub_config()));
        EXPECT_EQ(entry_rounding_mode, FE_TONEAREST);
        EXPECT_EQ(std::fegetround(), FE_UPWARD) << "main's own mode";
        std::fesetround(FE_TONEAREST);
    });
}

TEST(runtime_start, second_registration_keeps_first_entry) {
    own_process::run([&] {
        const StoredFixtureRom rom("runtime.start.test");
        EXPECT_TRUE(drummet::register_game(test_game(record_entry)));
        EXPECT_TRUE(drummet::register_game(test_game(other_entry)));
        seen.game_to_start = "runtime.start.test";
        EXPECT_TRUE(drummet::start_runtime(stub_config()));
        EXPECT_EQ(seen.events, (std::vector<std::string>{"pre_entry", "entry"}));
    });
}

void close_window_while_starting(std::uint8_t*, GuestContext*) {
    seen.events.push_back("pre_entry");
    drummet::request_exit();
}

TEST(runtime_start, exit_during_game_start_skips_the_save_writer_and_entry) {
    own_process::run([&] {
        const StoredFixtureRom rom("runtime.start.test");
        drummet::GameEntry game = test_game(record_entry);
        game.pre_entry_hook = close_window_while_starting;
        drummet::register_game(game);
        seen.game_to_start = "runtime.start.test";
        EXPECT_TRUE(drummet::start_runtime(stub_config()));
        EXPECT_EQ(seen.events, std::vector<std::string>{"pre_entry"});
        EXPECT_FALSE(std::filesystem::exists(rom.folder / "saves")) << "the save writer started after the exit";
        EXPECT_FALSE(guest_reservation_mapped());
    });
}

TEST(runtime_start, exit_request_clears_chosen_game) {
    own_process::run([&] {
        EXPECT_THROW(drummet::get_current_game_id(), std::bad_optional_access);
        drummet::start_game("some.game");
        EXPECT_EQ(drummet::get_current_game_id(), "some.game");
        EXPECT_TRUE(drummet::is_game_started());
        drummet::request_exit();
        EXPECT_THROW(drummet::get_current_game_id(), std::bad_optional_access);
        EXPECT_TRUE(drummet::is_game_started()) << "a requested start stays requested";
    });
}

GuestContext thread_ctx;
void record_thread_context(std::uint8_t*, GuestContext* ctx) { thread_ctx = *ctx; }

TEST(runtime_start, guest_thread_entry_gets_stack_and_argument) {
    drummet::add_loaded_function(0x80001000, record_thread_context);
    drummet::run_game_thread_entry(nullptr, sign_extend_32(0x80001000), sign_extend_32(0x80200000 - 16),
                                   sign_extend_32(0x80000ABC));
    EXPECT_EQ(thread_ctx.r29, 0xFFFFFFFF801FFFF0u);
    EXPECT_EQ(thread_ctx.r4, 0xFFFFFFFF80000ABCu);
    EXPECT_EQ(thread_ctx.r2, 0u);
}


// The program itself, run until its runtime asks for guest memory under an
// address-space limit of 1 GiB: plenty for everything before, too little for
// the 4 GiB reservation. Without a display, so the message goes to standard
// error too.
TEST(runtime_start, failed_reservation_reports_and_exits_with_status_1) {
    const test_files::TempFolder data("runtime_start_limited");
    ASSERT_FALSE(data.path().empty());
    const x_test::ShellRun limited = x_test::run_shell(
        "env -u DISPLAY -u WAYLAND_DISPLAY SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy CV_DATA_DIR='" +
        data.path().string() + "' prlimit --as=1073741824 -- '" CORVANE_PROGRAM "' --rom '" TESTGAME_ROM "'");
    EXPECT_EQ(limited.status, 1) << limited.output;
    EXPECT_NE(limited.output.find("\nFailed to allocate memory!\n"), std::string::npos) << limited.output;
    // Without a box the text is told on standard error once.
    EXPECT_EQ(limited.output.find("Failed to allocate memory!"), limited.output.rfind("Failed to allocate memory!"))
        << limited.output;
    EXPECT_EQ(limited.output.find("terminate called"), std::string::npos) << limited.output;
}

} // namespace
