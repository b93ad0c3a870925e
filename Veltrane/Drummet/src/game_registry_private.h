#pragma once

#include "drummet/runtime.h"

#include <functional>

namespace drummet {

// The registered game with this id, or null. Entries never move or change
// after registration, so the result stays valid for the whole process.
const GameEntry* find_registered_game(const std::string& game_id);

// Calls `visit` once for every registered game, in no particular order. The
// registry is not locked during the calls, so `visit` may register games
// (those are not visited).
void for_each_registered_game(const std::function<void(const GameEntry&)>& visit);

} // namespace drummet
