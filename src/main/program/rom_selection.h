#pragma once
// Making sure a validated ROM image is stored before the game starts: the
// one from the command line, else the stored one, else one the user picks.

#include "platform/file_dialog.h"

#include <functional>
#include <string>

namespace cvrecomp {

// Shows an open-file dialog; platform::choose_file_to_open in the program.
using FileChooser = std::function<platform::FileChoice(const std::string& title, const platform::FileFilter& filter)>;

// What main does next.
struct RomChoice {
    enum class Next {
        start_game, // the game's stored ROM is valid
        quit,       // the user asked to quit while the dialog was open
        fail,       // `fatal_text` says what went wrong, for exit_error
    };
    Next next = Next::fail;
    std::string fatal_text;
};

// With `rom_path` not empty, validates and stores that image first; then
// checks the stored ROMs of every registered game. When `game_id`'s is still
// not valid, `choose` is asked once for a file ("Open ROM", filter "N64 ROM"
// for z64, n64 and v64), and a picked file is validated and stored the same
// way. The data folder is the one registered with the runtime. An image
// select_rom refuses fails with "ROM validation failed (error <its number>):
// " and what the number means, naming the file.
RomChoice select_game_rom(const std::string& rom_path, const std::string& game_id, const FileChooser& choose);

} // namespace cvrecomp
