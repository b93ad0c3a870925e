#pragma once
// The user's ROM image: validation and the copy stored in the data folder.

#include <string>

namespace drummet {

// Checks the stored ROM of every registered game and remembers the valid ones.
void check_all_stored_roms();

// Loads the stored ROM of the game as the cartridge image; false when it no
// longer loads or no longer matches the game's digest.
bool load_stored_rom(const std::string& game_id);

} // namespace drummet
