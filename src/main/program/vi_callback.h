#pragma once
// The game starts by itself a few retraces after the runtime is up: the
// vi_callback member of EventsCallbacks.

#include <string>

namespace cvrecomp {

// The game that game_vi_callback starts. Set by main once, before the
// runtime starts.
void set_game_to_start(std::string game_id);

// Counts the VI for the performance report and, on the third call in the
// life of the process, asks the runtime to start the game (start_game).
// Runs on the "VI Thread" only.
void game_vi_callback();

} // namespace cvrecomp
