// config.toml and the command line at start-up, as the user may have left
// them: any file and any arguments must give a configuration without a
// sanitizer finding, with every setting inside its range (NaN passes the
// clamps), and a file that is missing is written with the commented defaults,
// which read back as the built-in defaults.
//
// Input: a byte with the argument count (low 3 bits) and whether "--config"
// names a missing file (bit 3), the arguments each ended by '\n', then the
// file. The process works in a scratch folder, and an argument holding '/' is
// cut there, so that "--config" can only name a file inside it.

#include "scratch_folder.h"
#include "config.h"

#include <stdlib.h>
#include <unistd.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

namespace {

namespace fs = std::filesystem;

void check(bool holds) {
    if (!holds) std::abort();
}

bool within(double value, double low, double high) { return std::isnan(value) || (value >= low && value <= high); }

// The process's working folder from the first input on, removed at exit.
struct WorkingFolder {
    fuzz_support::ScratchFolder scratch{"config_toml_fuzz"};
    WorkingFolder() { fs::current_path(scratch.path()); }
    ~WorkingFolder() {
        std::error_code ignored;
        fs::current_path(scratch.path().parent_path(), ignored);
    }
};

const fs::path& folder() {
    static const WorkingFolder working;
    return working.scratch.path();
}

struct Cleanup {
    ~Cleanup() {
        std::error_code ignored;
        for (const auto& entry : fs::directory_iterator(folder(), ignored)) fs::remove_all(entry.path(), ignored);
    }
};

void check_ranges(const cvrecomp::GameConfig& c) {
    using cvrecomp::ConfigProfile;
    check(c.profile == ConfigProfile::Vanilla || c.profile == ConfigProfile::Enhanced ||
          c.profile == ConfigProfile::Custom);
    check(c.mouse_mode == cvrecomp::MouseMode::Positional || c.mouse_mode == cvrecomp::MouseMode::Velocity);
    check(within(c.stick_deadzone, 0.0, 0.9));
    check(within(c.stick_curve, 0.25, 4.0));
    check(within(c.stick_sensitivity, 0.1, 3.0));
    check(within(c.mouse_sensitivity, 0.05, 20.0));
    check(c.pad_start_port >= 0 && c.pad_start_port <= 3);
    check(c.ports >= 0 && c.ports <= 4);
}

bool same_as_defaults(const cvrecomp::GameConfig& c) {
    const cvrecomp::GameConfig d;
    const auto& e = c.enhancements;
    const auto& de = d.enhancements;
    return c.profile == d.profile && e.input_latching == de.input_latching &&
           e.high_resolution == de.high_resolution && e.widescreen == de.widescreen &&
           e.full_height == de.full_height && e.hud_relocation == de.hud_relocation &&
           e.extended_aim == de.extended_aim && e.high_framerate == de.high_framerate &&
           c.rcp_frame_ms == d.rcp_frame_ms && c.stick_deadzone == d.stick_deadzone &&
           c.stick_curve == d.stick_curve && c.stick_sensitivity == d.stick_sensitivity &&
           c.mouse_aim == d.mouse_aim && c.mouse_sensitivity == d.mouse_sensitivity &&
           c.mouse_mode == d.mouse_mode && c.mouse_invert_y == d.mouse_invert_y &&
           c.pad_start_port == d.pad_start_port && c.ports == d.ports;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const fs::path& data_folder = folder();
    const Cleanup cleanup;
    const std::size_t argument_count = data[0] & 7;
    const bool config_missing = (data[0] & 8) != 0;
    std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);

    std::vector<std::string> arguments{"CorvaneRecompiled"};
    for (std::size_t i = 0; i < argument_count; ++i) {
        const std::size_t end = rest.find('\n');
        std::string argument(rest.substr(0, end));
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        if (const std::size_t slash = argument.find('/'); slash != std::string::npos) argument.resize(slash);
        arguments.push_back(std::move(argument));
    }
    std::vector<const char*> argv;
    for (const std::string& argument : arguments) argv.push_back(argument.c_str());
    argv.push_back(nullptr);

    if (!config_missing) {
        std::ofstream file(data_folder / "config.toml", std::ios::binary | std::ios::trunc);
        file.write(rest.data(), static_cast<std::streamsize>(rest.size()));
    }
    const int argc = static_cast<int>(arguments.size());
    const cvrecomp::GameConfig config = cvrecomp::load_config(argc, argv.data(), data_folder);
    check_ranges(config);
    (void)cvrecomp::resolve_profile(config);
    (void)cvrecomp::describe_config(config);

    if (config_missing) {
        // Whatever file the arguments named, a missing one is now the
        // commented defaults; without a profile override that is all it sets.
        const char* const plain[] = {"CorvaneRecompiled", nullptr};
        std::error_code error;
        if (fs::is_regular_file(data_folder / "config.toml", error)) {
            check(same_as_defaults(cvrecomp::load_config(1, plain, data_folder)));
        }
    }
    return 0;
}
