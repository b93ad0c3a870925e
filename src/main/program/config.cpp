// Finding, creating and parsing config.toml. A configuration problem must
// never keep the game from starting, so every failure here ends in a warning
// and the built-in defaults.

#include "config_private.h"

#include "command_line.h"

#include "drummet/printable_text.h"
#include "drummet/safe_file.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <system_error>

namespace cvrecomp {

namespace {

constexpr const char* log_tag = "[config] warning: ";

// The unknown keys a warning names; the rest are counted.
constexpr std::size_t named_unknown_keys = 10;
// What a warning shows of the parser's description, which may quote a key.
constexpr std::size_t parser_text_size = 512;

// Through the safe-replacement writer: config.toml appears only once the
// whole template is on the device. A cut template may still parse, and a
// later start would then take it without a word and never write the rest; a
// start that dies on the way leaves only the side file, which the next start
// writes anew.
void write_default_file(const std::filesystem::path& path) {
    std::error_code ignored;
    if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path(), ignored);
    std::ofstream out = drummet::open_temp_output_file(path, std::ios::binary);
    if (out.is_open()) {
        out.write(default_config_text.data(), static_cast<std::streamsize>(default_config_text.size()));
        out.close();
        if (!out.fail() && drummet::finalize_output_file(path)) return;
        drummet::discard_temp_output_file(path);
    }
    print_config_warning("could not create default config file at " + path.string());
}

// Read here rather than by the parser, which takes a folder for an empty
// file and would let a "--config" naming a folder pass without a word.
std::optional<std::string> read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in.is_open()) return std::nullopt;
    std::string text;
    char buffer[4096];
    while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
        text.append(buffer, static_cast<std::size_t>(in.gcount()));
    }
    if (in.bad()) return std::nullopt;
    return text;
}

void read_existing_file(const std::filesystem::path& path, GameConfig& config) {
    const std::string shown_path = path.string();
    const auto fail = [&](std::string_view description) {
        print_config_warning("failed to parse " + shown_path + ": " +
                             drummet::printable_text(description, parser_text_size) +
                             " -- using built-in defaults (enhanced)");
        config = GameConfig{};
    };

    const std::optional<std::string> text = read_file(path);
    if (!text) {
        fail("File could not be opened for reading");
        return;
    }
    toml::table root;
    try {
        root = toml::parse(*text, shown_path);
    } catch (const toml::parse_error& error) {
        fail(error.description());
        return;
    }
    const std::vector<std::string> unknown = read_config_table(root, config);
    if (unknown.empty()) return;
    // A file of generated or pasted keys may hold hundreds of thousands: a
    // few named, the rest counted, keeps the line one a terminal can show.
    std::string list;
    const std::size_t named = std::min(unknown.size(), named_unknown_keys);
    for (std::size_t i = 0; i < named; i++) {
        if (!list.empty()) list += ", ";
        list += drummet::printable_text(unknown[i], shown_text_size);
    }
    if (unknown.size() > named) list += " and " + std::to_string(unknown.size() - named) + " more";
    print_config_warning("unknown key(s) in " + shown_path + ": " + list + " (ignored)");
}

} // namespace

void print_config_warning(std::string_view text) {
    // Each warning stays one whole line whatever its parts hold (a path may
    // have a line feed in it; a NUL would end the text at "%s").
    const std::string line = drummet::printable_text(text, text.size());
    std::fprintf(stderr, "%s%s\n", log_tag, line.c_str());
}

std::optional<ConfigProfile> profile_from_name(std::string_view name) {
    if (name == "vanilla") return ConfigProfile::Vanilla;
    if (name == "enhanced") return ConfigProfile::Enhanced;
    if (name == "custom") return ConfigProfile::Custom;
    return std::nullopt;
}

GameConfig load_config(int argc, const char* const* argv, const std::filesystem::path& data_folder) {
    const std::string config_path = option_value(argc, argv, "--config");
    const std::string profile_override = option_value(argc, argv, "--profile");
    const std::filesystem::path path =
        config_path.empty() ? data_folder / "config.toml" : std::filesystem::path(config_path);

    GameConfig config;
    // When the test itself fails (a folder on the way that cannot be
    // searched) the path is treated as present: the read then fails with a
    // warning instead of a default file being written over something that
    // may exist.
    std::error_code error;
    const bool exists = std::filesystem::exists(path, error);
    if (!exists && !error) {
        write_default_file(path);
    } else {
        read_existing_file(path, config);
    }

    if (!profile_override.empty()) {
        if (const auto profile = profile_from_name(profile_override)) {
            config.profile = *profile;
        } else {
            print_config_warning("--profile '" + drummet::printable_text(profile_override, shown_text_size) +
                                 "' is not one of vanilla|enhanced|custom; ignoring");
        }
    }
    return config;
}

} // namespace cvrecomp
