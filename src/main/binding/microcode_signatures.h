#pragma once
// A game's own microcodes made known to the renderer: each of the game's
// signatures becomes a row of the renderer's signature table, naming the
// microcode whose command table it runs with.

#include "game_code.h"

#include <string>

namespace cvrecomp {

// Adds a row for every signature of `identity`. Call once from the main
// thread before the runtime starts (the renderer reads the table without a
// lock). Returns what is wrong when a signature names a microcode the
// renderer does not know, empty on success; nothing is added then.
std::string register_microcode_signatures(const GameIdentity& identity);

} // namespace cvrecomp
