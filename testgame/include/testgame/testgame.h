#pragma once
// The test game: what the program runs when no translated game is linked.

#include "drummet/runtime.h"

namespace testgame {

// The test game's registration record.
drummet::GameEntry game_entry();

} // namespace testgame
