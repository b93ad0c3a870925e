// The program's entry. Until the window, input and audio exist, it registers
// the game, starts the runtime and keeps it running until interrupted.

#include "data_folder.h"
#include "plix_context.h"

#include "drummet/runtime.h"
#include "testgame/testgame.h"

#include <csignal>
#include <cstdio>
#include <string>

namespace {

volatile std::sig_atomic_t interrupted = 0;

void on_interrupt(int) { interrupted = 1; }

// Built in so that the runtime always has a lookup; no microcode runs yet.
sorvath::RspUcodeFunc* get_rsp_microcode(const OSTask*) { return nullptr; }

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

} // namespace

int main() {
    const drummet::Version version{0, 0, 1, {}};
    std::printf("Corvane Recompiled %s\n", version.to_string().c_str());

    const auto data_folder = cvrecomp::resolve_data_folder();
    std::printf("Data folder: %s\n", data_folder.string().c_str());
    drummet::register_app_data_dir(data_folder);

    const drummet::GameEntry game = testgame::game_entry();
    drummet::register_game(game);
    running_game_id = game.game_id;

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
