// Runs the test game with recording callbacks: no window, no GPU, no sound.
// Usage: testgame_headless_runner <data folder> <rom image>
// Prints the game's checks; exits 0 only when every one passed, or when the
// game did not start because its mods failed to load (the report is on
// standard error) and the runtime then ended the run by itself, reporting it
// as failed.
// Prints as well what the game's hookable function and the hooks of mods
// left in its block, a block of the ROM read while the game ran, and whether
// the hookable function's entry was redirected during the run and is back
// as built once the runner unloads the mods.
// SIGINT (Ctrl+C) asks the runtime to exit, as closing the program's window
// does: how a run ends whose game never gets to its report (a mod's hook
// that never returns, say). SIGTERM still ends the runner at once, so that
// `timeout` ends a run that hangs.

#include "game_code.h"

#include "drummet/mods.h"
#include "drummet/rom_storage.h"
#include "drummet/sections.h"
#include "sorvath/events.h"
#include "drummet/runtime.h"
#include "sorvath/recording_renderer_context.h"
#include "testgame/testgame.h"
#include "testgame/testgame_rom_layout.h"

#include <array>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace {

std::shared_ptr<sorvath::RendererCallLog> renderer_log = std::make_shared<sorvath::RendererCallLog>();
std::atomic<bool> report_passed{false};
std::atomic<bool> report_received{false};
std::atomic<int> retraces{0};
std::atomic<std::size_t> samples_queued{0};
std::atomic<bool> mods_refused{false};

std::unique_ptr<sorvath::RendererContext> recording_context(std::uint8_t*, sorvath::WindowHandle, bool) {
    return std::make_unique<sorvath::RecordingRendererContext>(renderer_log);
}

std::int32_t audio_microcode(std::uint8_t*, std::uint32_t) { return 1; }
sorvath::RspUcodeFunc* microcode_for(const OSTask* task) { return task->type == 2 ? audio_microcode : nullptr; }

// Set by the signal handler, read by the main loop's update step: asking
// the runtime to exit takes a lock, which a handler may not.
volatile std::sig_atomic_t quit_signalled = 0;
void on_quit_signal(int) { quit_signalled = 1; }
void exit_when_signalled(void*) {
    if (quit_signalled != 0) drummet::request_exit();
}

void start_on_third_retrace() {
    if (++retraces == 3) drummet::start_game(testgame::game_id);
}

void note_error(const std::string& text) {
    if (text.starts_with("Error loading mods:")) mods_refused = true;
}

bool pad_input(std::uint32_t port, std::uint16_t* buttons, float* x, float* y) {
    if (port != 0) return false;
    *buttons = 0x1234;
    *x = 0.5f;
    *y = -1.0f;
    return true;
}
sorvath::ConnectedDeviceInfo pad_info(std::uint32_t port) { return {port == 0 ? 1u : 0u, 0}; }
void queue_samples(std::int16_t*, std::size_t count) { samples_queued += count; }
std::uint32_t frames_remaining() { return 0; }

std::string hex(const std::vector<std::uint8_t>& bytes) {
    std::string text;
    char digits[4];
    for (const std::uint8_t byte : bytes) {
        std::snprintf(digits, sizeof digits, text.empty() ? "%02x" : " %02x", byte);
        text += digits;
    }
    return text;
}

// The first bytes of the hookable function's host code, where a redirect
// goes, found in the game's own tables.
std::array<std::uint8_t, 16> hookable_entry_bytes() {
    using namespace testgame::rom_layout;
    std::array<std::uint8_t, 16> bytes{};
    for (const drummet::SectionRecord& section : cvrecomp::linked_game_code().sections) {
        if (section.rom != boot_offset) continue;
        for (std::size_t i = 0; i < section.function_count; ++i) {
            if (section.functions[i].offset != hookable_offset) continue;
            std::memcpy(bytes.data(), reinterpret_cast<const void*>(section.functions[i].function), bytes.size());
        }
    }
    return bytes;
}

void print_report(const testgame::Report& report) {
    bool passed = true;
    for (const testgame::Check& check : report.checks) {
        std::printf("[testgame] %s: %s\n", check.name.c_str(), check.passed ? "ok" : "FAILED");
        passed &= check.passed;
    }
    std::printf("[testgame] save found at start: %s\n", report.save_found_at_start ? "yes" : "no");
    // The pad this runner plays: buttons 0x1234, stick (0.5, -1.0).
    const bool pad_seen = report.pad_buttons == 0x1234 && report.pad_stick_x == 63 && report.pad_stick_y == -127;
    std::printf("[testgame] port 0 as the game read it: %s\n", pad_seen ? "ok" : "FAILED");
    std::printf("[testgame] hook block: %s\n", hex(report.hook_block).c_str());
    std::printf("[testgame] ROM probe: %s\n", hex(report.rom_probe).c_str());
    report_passed = passed && pad_seen && !report.checks.empty();
    report_received = true;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s <data folder> <rom image>\n", argv[0]);
        return 2;
    }
    std::filesystem::create_directories(argv[1]);
    drummet::register_app_data_dir(argv[1]);
    // Registered as the program registers any translated code.
    if (const std::string problem = cvrecomp::register_game_code(cvrecomp::game_identity(), cvrecomp::linked_game_code());
        !problem.empty()) {
        std::printf("[testgame] %s\n", problem.c_str());
        return 1;
    }
    testgame::set_report_callback(print_report);
    const auto selected = drummet::select_rom(argv[2], testgame::game_id);
    if (selected != drummet::SelectRomResult::valid) {
        std::printf("[testgame] the ROM image was refused: %d\n", static_cast<int>(selected));
        return 1;
    }

    drummet::RuntimeStartConfig config;
    config.project_version = {0, 0, 1, {}};
    config.get_rsp_microcode = microcode_for;
    config.renderer_callbacks.create_render_context = recording_context;
    config.input_callbacks = {nullptr, pad_input, nullptr, pad_info};
    config.audio_callbacks = {queue_samples, frames_remaining, nullptr};
    config.events_callbacks.vi_callback = start_on_third_retrace;
    config.gfx_callbacks.update_gfx = exit_when_signalled;
    std::signal(SIGINT, on_quit_signal);
    config.error_handling_callbacks.show_error = note_error;
    config.keep_when_full = {true, true, true, false, false, false, true};
    const std::array<std::uint8_t, 16> built_entry = hookable_entry_bytes();
    const bool ran = drummet::start_runtime(config);
    if (mods_refused.load()) {
        std::printf("[testgame] the game did not start: its mods failed to load\n");
        std::fflush(stdout);
        return report_received || ran ? 1 : 0;
    }
    if (!ran) return 1;

    int send_dl_calls = 0;
    for (const std::string& operation : renderer_log->operations()) send_dl_calls += operation == "send_dl";
    std::printf("[testgame] display lists sent: %d\n", send_dl_calls);
    std::printf("[testgame] audio samples queued: %zu\n", samples_queued.load());
    std::printf("[testgame] hookable function redirected: %s\n", hookable_entry_bytes() != built_entry ? "yes" : "no");
    {
        std::lock_guard lock(drummet::game_side_mutex());
        drummet::mod_manager().unload_mods();
    }
    std::printf("[testgame] hookable function as built after unload: %s\n",
                hookable_entry_bytes() == built_entry ? "yes" : "no");
    std::fflush(stdout);
    return report_received && report_passed && send_dl_calls == 10 && samples_queued == 512 ? 0 : 1;
}
