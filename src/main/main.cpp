// The program's entry: turns the command line, the environment and
// config.toml into what the runtime needs, makes sure a validated ROM image
// is stored, and hands the main thread to the runtime.

#include "audio_output.h"
#include "build_banner.h"
#include "command_line.h"
#include "config.h"
#include "data_folder.h"
#include "game_window.h"
#include "input.h"
#include "message_box.h"
#include "plix_context.h"
#include "renderer_binding.h"
#include "rom_selection.h"
#include "vi_callback.h"

#include "drummet/runtime.h"
#include "platform/file_dialog.h"
#include "sorvath/events.h"
#include "sorvath/renderer_context.h"
#include "testgame/testgame.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

// Parsed into a drummet::Version at start-up; if the parser rejects the text, the program ends
// through exit_error.
constexpr char version_text[] = "0.0.1";

// A microcode that completes its task at once.
std::int32_t skip_task(std::uint8_t*, std::uint32_t) { return 1; }

// Audio tasks run the game's translated audio microcode, which the test game
// does not have; other task types are skipped, and said so once.
sorvath::RspUcodeFunc* get_rsp_microcode(const OSTask* task) {
    // One flag per task type below 8, so each unsupported type is reported at most once. Type 2 is
    // never reported, and types 8 and above are skipped without a message.
    static bool reported[8] = {};
    if (task->type != 2 && task->type < 8 && !reported[task->type]) {
        reported[task->type] = true;
        std::fprintf(stderr, "No RSP microcode registered for task type %u; skipping these tasks\n", task->type);
    }
    return skip_task;
}

// Prints one line per check and flushes, so the results show at once even when standard output is
// a pipe.
void print_report(const testgame::Report& report) {
    for (const testgame::Check& check : report.checks) {
        std::printf("[testgame] %s: %s\n", check.name.c_str(), check.passed ? "ok" : "FAILED");
    }
    std::fflush(stdout);
}

// Horizontal extended aim needs extended_aim, widescreen and hud_relocation all on; vertical needs
// extended_aim and full_height. Example: extended_aim and full_height without widescreen give only
// the vertical rail.
void apply_enhancements(const cvrecomp::GameConfig& config, const cvrecomp::EnhancementFlags& flags) {
    namespace renderer = cvrecomp::renderer;
    renderer::set_rcp_frame_ms(config.rcp_frame_ms);
    renderer::set_full_height(flags.full_height);
    renderer::set_hud_flags(flags.hud_relocation, flags.full_height);
    renderer::set_extended_aim(flags.extended_aim && flags.widescreen && flags.hud_relocation,
                               flags.extended_aim && flags.full_height);
}

cvrecomp::input::InputSettings input_settings(const cvrecomp::GameConfig& config,
                                              const cvrecomp::EnhancementFlags& flags) {
    cvrecomp::input::InputSettings settings;
    settings.stick_deadzone = static_cast<float>(config.stick_deadzone);
    settings.stick_curve = static_cast<float>(config.stick_curve);
    settings.stick_sensitivity = static_cast<float>(config.stick_sensitivity);
    settings.mouse_aim = config.mouse_aim;
    settings.mouse_sensitivity = static_cast<float>(config.mouse_sensitivity);
    settings.positional = config.mouse_mode == cvrecomp::MouseMode::Positional;
    settings.mouse_invert_y = config.mouse_invert_y;
    settings.input_latching = flags.input_latching;
    settings.pad_start_port = config.pad_start_port;
    settings.ports = config.ports;
    // Besides returning the count, this prints on standard error how the ports will be reported.
    settings.forced_port_count =
        cvrecomp::forced_port_count(std::getenv("CV_FORCE_PORTS"), config.ports, config.pad_start_port);
    return settings;
}

// The options are numbers that the renderer's graphics config takes. Extended aspect is 2 only
// when widescreen and hud_relocation are both on, while widescreen alone sets aspect 1.
sorvath::GraphicsConfig graphics_config(const cvrecomp::EnhancementFlags& flags) {
    sorvath::GraphicsConfig graphics;
    graphics.resolution_option = flags.high_resolution ? 2 : 0;
    graphics.extended_aspect_option = flags.widescreen && flags.hud_relocation ? 2 : 0;
    graphics.aspect_option = flags.widescreen ? 1 : 0;
    graphics.refresh_rate_option = flags.high_framerate ? 1 : 0;
    graphics.downsample_multiplier = 1;
    return graphics;
}

} // namespace

// The order matters. Help exits before anything else is read. The display and the data folder are
// checked before the configuration is loaded. The binding, input and graphics settings are all set
// before start_runtime, which holds the main thread until the game ends.
int main(int argc, char** argv) {
    if (cvrecomp::help_requested(argc, argv)) {
        std::fwrite(cvrecomp::help_text().data(), 1, cvrecomp::help_text().size(), stdout);
        return 0;
    }
    // Empty when --rom is absent, or when it is the last argument with no value after it.
    const std::string rom_path = cvrecomp::option_value(argc, argv, "--rom");
    drummet::Version version;
    if (!drummet::Version::from_string(version_text, version)) {
        cvrecomp::exit_error(std::string("Invalid version string: ") + version_text);
    }
    cvrecomp::print_build_banner();
    cvrecomp::require_display();
    const std::filesystem::path data_folder = cvrecomp::get_app_data_dir();
    if (const std::string problem = cvrecomp::data_folder_problem(data_folder); !problem.empty()) {
        cvrecomp::exit_error(problem);
    }

    const cvrecomp::GameConfig config = cvrecomp::load_config(argc, argv, data_folder);
    std::printf("%s\n", cvrecomp::describe_config(config).c_str());
    std::printf("app data: %s\n", data_folder.string().c_str());
    std::fflush(stdout);

    // The profile fixes the enhancement flags that the next three calls hand to the binding, the
    // input module and the renderer.
    const cvrecomp::EnhancementFlags flags = cvrecomp::resolve_profile(config);
    apply_enhancements(config, flags);
    cvrecomp::input::set_input_settings(input_settings(config, flags));
    sorvath::set_graphics_config(graphics_config(flags));

    drummet::register_app_data_dir(data_folder);
    testgame::register_test_game();
    testgame::set_report_callback(print_report);
    const std::string game_id = testgame::game_id;

    // Audio is opened at 48000 Hz before the ROM is chosen, so the quit path below closes it as
    // well.
    const sorvath::AudioCallbacks audio = cvrecomp::open_audio_output(48000);
    // choose_file_to_open is passed in so that select_game_rom can ask the user for a file when it
    // needs one.
    const cvrecomp::RomChoice rom = cvrecomp::select_game_rom(rom_path, game_id, platform::choose_file_to_open);
    if (rom.next == cvrecomp::RomChoice::Next::fail) cvrecomp::exit_error(rom.fatal_text);
    if (rom.next == cvrecomp::RomChoice::Next::quit) {
        // As a quit in the main loop ends: a normal shutdown.
        cvrecomp::close_audio_output();
        return 0;
    }
    cvrecomp::set_game_to_start(game_id);

    drummet::RuntimeStartConfig runtime;
    runtime.project_version = version;
    runtime.get_rsp_microcode = get_rsp_microcode;
    runtime.renderer_callbacks.create_render_context = cvrecomp::renderer::create_plix_context;
    runtime.audio_callbacks = audio;
    runtime.input_callbacks = {cvrecomp::input::pump_input_events, cvrecomp::input::read_port_input,
                               cvrecomp::input::ignore_rumble, cvrecomp::input::is_port_connected};
    runtime.gfx_callbacks = {cvrecomp::init_sdl_video, cvrecomp::create_game_window,
                             cvrecomp::input::process_sdl_events};
    runtime.events_callbacks.vi_callback = cvrecomp::game_vi_callback;
    runtime.error_handling_callbacks.show_error = cvrecomp::show_error_message;
    runtime.keep_when_full = {true, true, true, false, false, false, true};
    // If the runtime does not start, the program ends with status 1.
    if (!drummet::start_runtime(runtime)) return 1;

    cvrecomp::close_audio_output();
    return 0;
}
