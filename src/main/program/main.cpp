// The program's entry: turns the command line, the environment and
// config.toml into what the runtime needs, makes sure a validated ROM image
// is stored, and hands the main thread to the runtime.

#include "audio_output.h"
#include "build_banner.h"
#include "command_line.h"
#include "config.h"
#include "data_folder.h"
#include "game_code.h"
#include "game_window.h"
#include "input.h"
#include "message_box.h"
#include "microcode_signatures.h"
#include "plix_context.h"
#include "rom_selection.h"
#include "rsp_microcode.h"
#include "startup_settings.h"
#include "vi_callback.h"

#include "drummet/cartridge.h"
#include "drummet/rom_storage.h"
#include "drummet/runtime.h"
#include "platform/file_dialog.h"
#include "platform/process.h"
#include "platform/quit_signals.h"
#include "sorvath/renderer_context.h"

#ifdef CV_TESTGAME_LINKED
#include "testgame/testgame.h"
#endif

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

constexpr char version_text[] = "0.0.1";

} // namespace

int main(int argc, char** argv) {
    platform::outlive_lost_outputs();
    platform::catch_quit_signals();
    const cvrecomp::CommandLine command_line = cvrecomp::parse_command_line(argc, argv);
    if (command_line.help) {
        std::fwrite(cvrecomp::help_text().data(), 1, cvrecomp::help_text().size(), stdout);
        return 0;
    }
    const std::string& rom_path = command_line.rom;
    drummet::Version version;
    if (!drummet::Version::from_string(version_text, version)) {
        cvrecomp::exit_error(std::string("Invalid version string: ") + version_text);
    }
    cvrecomp::print_build_banner();
    cvrecomp::print_command_line_warnings(command_line);
    cvrecomp::require_display();
    const std::filesystem::path data_folder = cvrecomp::get_app_data_dir();
    if (const std::string problem = cvrecomp::data_folder_problem(data_folder); !problem.empty()) {
        cvrecomp::exit_error(problem);
    }
    // Held until main returns; a second copy stops here, before it reads or
    // writes anything in the folder.
    const cvrecomp::DataFolderLock folder_lock = cvrecomp::lock_data_folder(data_folder);
    if (!folder_lock.problem.empty()) cvrecomp::exit_error(folder_lock.problem);

    const cvrecomp::GameConfig config = cvrecomp::load_config(argc, argv, data_folder);
    std::printf("%s\n", cvrecomp::describe_config(config).c_str());
    std::printf("app data: %s\n", data_folder.string().c_str());
    std::fflush(stdout);

    const cvrecomp::EnhancementFlags flags = cvrecomp::resolve_profile(config);
    cvrecomp::RendererBindingSettings binding = cvrecomp::renderer_binding_settings(config, flags);
    binding.rcp_frame_ms_variable =
        cvrecomp::rcp_frame_ms_variable(std::getenv("CV_RCP_FRAME_MS"), config.rcp_frame_ms);
    cvrecomp::apply_renderer_binding_settings(binding);
    const std::int32_t forced_ports =
        cvrecomp::forced_port_count(std::getenv("CV_FORCE_PORTS"), config.ports, config.pad_start_port);
    cvrecomp::input::set_input_settings(cvrecomp::input_settings(config, flags, forced_ports));
    sorvath::GraphicsConfig graphics =
        cvrecomp::graphics_config(flags, cvrecomp::graphics_api_choice(std::getenv("CV_GRAPHICS_API")));
    graphics.developer_mode = cvrecomp::developer_mode_requested(std::getenv("CV_DEVELOPER_MODE"));
    sorvath::set_graphics_config(graphics);

    drummet::register_app_data_dir(data_folder);
    const cvrecomp::GameIdentity game = cvrecomp::game_identity();
    const cvrecomp::LinkedGameCode code = cvrecomp::linked_game_code();
    if (const std::string problem = cvrecomp::register_game_code(game, code); !problem.empty()) {
        cvrecomp::exit_error(problem);
    }
    if (const std::string problem = cvrecomp::register_microcode_signatures(game); !problem.empty()) {
        cvrecomp::exit_error(problem);
    }
    cvrecomp::set_audio_microcode(code.audio_microcode);
    const std::string& game_id = game.game_id;

    const sorvath::AudioCallbacks audio = cvrecomp::open_audio_output(48000);
    const cvrecomp::RomChoice rom = cvrecomp::select_game_rom(rom_path, game_id, platform::choose_file_to_open);
    if (rom.next == cvrecomp::RomChoice::Next::fail) {
#ifdef CV_TESTGAME_LINKED
        // Only the build knows where the test game's image is; a modder who
        // starts the program by hand would otherwise have to find it.
        if (!drummet::is_rom_valid(game_id)) {
            cvrecomp::exit_error(rom.fatal_text + "\nThis build runs the test game; its ROM image is " CV_TESTGAME_ROM);
        }
#endif
        cvrecomp::exit_error(rom.fatal_text);
    }
    if (rom.next == cvrecomp::RomChoice::Next::quit) {
        // As a quit in the main loop ends: a normal shutdown.
        cvrecomp::close_audio_output();
        return 0;
    }
    cvrecomp::set_game_to_start(game_id);
#ifdef CV_TESTGAME_LINKED
    testgame::set_keep_drawing(true);
#endif

    drummet::RuntimeStartConfig runtime;
    runtime.project_version = version;
    runtime.get_rsp_microcode = cvrecomp::get_rsp_microcode;
    runtime.renderer_callbacks.create_render_context = cvrecomp::renderer::create_plix_context;
    runtime.audio_callbacks = audio;
    runtime.input_callbacks = {cvrecomp::input::pump_input_events, cvrecomp::input::read_port_input,
                               cvrecomp::input::ignore_rumble, cvrecomp::input::is_port_connected};
    runtime.gfx_callbacks = {cvrecomp::init_sdl_video, cvrecomp::create_game_window,
                             cvrecomp::input::process_sdl_events};
    runtime.events_callbacks.vi_callback = cvrecomp::game_vi_callback;
    runtime.error_handling_callbacks.show_error = cvrecomp::show_error_message;
    runtime.keep_when_full = {true, true, true, false, false, false, true};
    // A run that failed (its mods did not load, say) has been reported and
    // shut down as any other: only the status tells it apart.
    const bool ran = drummet::start_runtime(runtime);
    cvrecomp::close_audio_output();
    // A save that never reached its file was told once when its write failed;
    // the exit summary names it again, and the status tells it apart too.
    const bool saves_lost = drummet::report_lost_saves();
    const int status = ran && !saves_lost ? 0 : 1;
    // The runtime let the graphics thread go at the exit (still compiling in
    // the driver, say): the saves are written, and the process ends here
    // rather than run its exit handlers under that thread or wait for it.
    if (drummet::renderer_left_running()) platform::quick_exit_leaving_memory_to_keeper(status);
    return status;
}
