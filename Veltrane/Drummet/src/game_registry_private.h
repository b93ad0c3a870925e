#pragma once

#include "drummet/runtime.h"

namespace drummet {

// The registered game with this id, or null. Entries never move or change
// after registration, so the result stays valid for the whole process.
const GameEntry* find_registered_game(const std::string& game_id);

} // namespace drummet
