// Compiled into the game's code library built from CV_GENERATED_DIR: the game
// that translated code belongs to. The ROM digest is the configure's
// CV_ROM_DIGEST, the revision the code was translated from.

#include "game_code.h"

namespace cvrecomp {

GameIdentity game_identity() {
    GameIdentity game;
    game.rom_digest = CV_ROM_DIGEST;
    game.internal_name = "CORVANE   ";
    game.game_id = "corvane.n64.us.1.0";
    game.save_type = 0;
    game.entry_address = 0x800C2400;
    return game;
}

} // namespace cvrecomp
