#include "rom_selection.h"

#include "drummet/rom_storage.h"
#include "drummet/runtime.h"

#include <filesystem>
#include <optional>
#include <system_error>

namespace cvrecomp {

namespace {

using Fatal = std::optional<std::string>;

// What a refusal means, beside its number: a player with another revision of
// the game or a zipped image has to learn that from the message itself.
std::string refusal_meaning(drummet::SelectRomResult result, const std::string& shown, const std::string& game_id) {
    using drummet::SelectRomResult;
    switch (result) {
    case SelectRomResult::file_unreadable:
        return shown + " is missing, cannot be read or is empty";
    case SelectRomResult::not_a_rom:
        return shown + " is not a cartridge image: it is larger than " + std::to_string(drummet::max_rom_size >> 20) +
               " MiB, or its first four bytes match none of the .z64, .n64 and .v64 byte orders";
    case SelectRomResult::wrong_game:
        return shown + " is the ROM of another game: neither its contents nor the title in its header match";
    case SelectRomResult::wrong_revision:
        return shown + " is another revision or a modified copy of the game: the title in its header matches, " +
               "but its contents are not those of the image this build's code was translated from";
    case SelectRomResult::not_registered:
        return "no game is registered under the id " + game_id + ", which is a fault of this build";
    case SelectRomResult::valid:
    case SelectRomResult::store_failed:
        break;
    }
    return shown;
}

// Validates and stores one image; the text for the user when that failed.
Fatal store_rom(const std::filesystem::path& path, const std::string& game_id) {
    std::error_code store_error;
    const drummet::SelectRomResult result = drummet::select_rom(path, game_id, &store_error);
    if (result == drummet::SelectRomResult::valid) return std::nullopt;
    if (result == drummet::SelectRomResult::store_failed) {
        // The image is fine: the user has to fix the folder, not the ROM.
        return "The ROM " + path.string() + " is valid, but it could not be stored in the data folder " +
               drummet::get_app_data_dir().string() + " as " + drummet::stored_rom_path(game_id).filename().string() +
               ": " + store_error.message();
    }
    return "ROM validation failed (error " + std::to_string(static_cast<int>(result)) +
           "): " + refusal_meaning(result, path.string(), game_id);
}

// Checks every stored ROM. A mismatching one is deleted so the user is asked
// again; one that cannot be deleted would be found again at every start.
Fatal check_stored_roms() {
    try {
        drummet::check_all_stored_roms();
    } catch (const std::filesystem::filesystem_error& error) {
        return "The stored ROM " + error.path1().string() +
               " does not match the game and cannot be removed: " + error.code().message();
    }
    return std::nullopt;
}

RomChoice fail(std::string text) { return {RomChoice::Next::fail, std::move(text)}; }

} // namespace

RomChoice select_game_rom(const std::string& rom_path, const std::string& game_id, const FileChooser& choose) {
    if (!rom_path.empty()) {
        if (Fatal text = store_rom(rom_path, game_id)) return fail(std::move(*text));
    }
    if (Fatal text = check_stored_roms()) return fail(std::move(*text));

    if (!drummet::is_rom_valid(game_id)) {
        const platform::FileChoice choice = choose("Open ROM", {"N64 ROM", {"z64", "n64", "v64"}});
        switch (choice.outcome) {
        case platform::FileChoice::Outcome::quit_requested:
            return {RomChoice::Next::quit, {}};
        case platform::FileChoice::Outcome::chosen:
            if (Fatal text = store_rom(choice.path, game_id)) return fail(std::move(*text));
            if (Fatal text = check_stored_roms()) return fail(std::move(*text));
            break;
        case platform::FileChoice::Outcome::none:
            break;
        }
    }
    if (!drummet::is_rom_valid(game_id)) {
        return fail("No valid ROM. Run with: CorvaneRecompiled --rom <path-to-corvane-rom>");
    }
    return {RomChoice::Next::start_game, {}};
}

} // namespace cvrecomp
