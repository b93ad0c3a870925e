// The program's entry. Until the window, input and audio exist, it registers
// the game, starts the runtime and keeps it running until interrupted.

#include "data_folder.h"
#include "plix_context.h"

#include "drummet/rom_storage.h"
#include "drummet/runtime.h"
#include "sorvath/events.h"
#include "testgame/testgame.h"

#include <csignal>
#include <cstdio>
#include <string>

namespace {

volatile std::sig_atomic_t interrupted = 0;

void on_interrupt(int) { interrupted = 1; }

// A microcode that completes its task at once.
std::int32_t skip_task(std::uint8_t*, std::uint32_t) { return 1; }

// Audio tasks would run the game's translated audio microcode, which the test
// game does not have; other task types are skipped, and said so once.
sorvath::RspUcodeFunc* get_rsp_microcode(const OSTask* task) {
    static bool reported[8] = {};
    if (task->type != 2 && task->type < 8 && !reported[task->type]) {
        reported[task->type] = true;
        std::fprintf(stderr, "No RSP microcode registered for task type %u; skipping these tasks\n", task->type);
    }
    return skip_task;
}

void print_report(const testgame::Report& report) {
    for (const testgame::Check& check : report.checks) {
        std::printf("[testgame] %s: %s\n", check.name.c_str(), check.passed ? "ok" : "FAILED");
    }
    std::fflush(stdout);
}

std::string running_game_id;

// The game starts by itself on the third retrace after the runtime is up.
void game_vi_callback() {
    static int retraces = 0;
    if (++retraces == 3) drummet::start_game(running_game_id);
}

// The main loop's pass: leave on a signal.
void update_gfx(void*) {
    if (interrupted) drummet::request_exit();
}

// The ROM image named with "--rom", if any. Every option takes the next
// argument; one given last is ignored.
std::string rom_argument(int argc, char** argv) {
    std::string rom;
    for (int i = 1; i + 1 < argc; ++i) {
        const std::string option = argv[i];
        if (option == "--rom") rom = argv[i + 1];
        if (option == "--rom" || option == "--config" || option == "--profile") ++i;
    }
    return rom;
}

} // namespace

int main(int argc, char** argv) {
    const drummet::Version version{0, 0, 1, {}};
    std::printf("Corvane Recompiled %s\n", version.to_string().c_str());

    const auto data_folder = cvrecomp::resolve_data_folder();
    std::printf("Data folder: %s\n", data_folder.string().c_str());
    drummet::register_app_data_dir(data_folder);

    testgame::register_test_game();
    running_game_id = testgame::game_id;
    testgame::set_report_callback(print_report);

    if (const std::string rom = rom_argument(argc, argv); !rom.empty()) {
        const drummet::SelectRomResult result = drummet::select_rom(rom, running_game_id);
        if (result != drummet::SelectRomResult::valid) {
            std::fprintf(stderr, "The ROM image %s was refused (code %d).\n", rom.c_str(), static_cast<int>(result));
            return 1;
        }
    } else if (const drummet::GameEntry game = testgame::game_entry(); !drummet::check_stored_rom(game)) {
        std::fprintf(stderr, "No valid ROM image is stored yet: start once with --rom <image>.\n");
        return 1;
    }

    std::signal(SIGINT, on_interrupt);
    std::signal(SIGTERM, on_interrupt);
    std::printf("Running; press Ctrl+C to stop.\n");
    std::fflush(stdout);

    drummet::RuntimeStartConfig config;
    config.project_version = version;
    config.get_rsp_microcode = get_rsp_microcode;
    config.renderer_callbacks.create_render_context = cvrecomp::renderer::create_plix_context;
    config.gfx_callbacks.update_gfx = update_gfx;
    config.events_callbacks.vi_callback = game_vi_callback;
    config.keep_when_full = {true, true, true, false, false, false, true};
    if (!drummet::start_runtime(config)) return 1;
    std::printf("Stopped.\n");
    return 0;
}
