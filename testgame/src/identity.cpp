// What the program registers for the test game: its own ROM image's digest
// (made at build time), its ids and its save kind.

#include "game_code.h"

#include "testgame/testgame.h"
#include "testgame/testgame_rom.h"
#include "testgame/testgame_rom_layout.h"

namespace cvrecomp {

GameIdentity game_identity() {
    GameIdentity game;
    game.rom_digest = testgame::rom_digest;
    game.internal_name = testgame::rom_layout::title;
    game.game_id = testgame::game_id;
    game.mod_game_id = testgame::mod_game_id;
    game.save_type = 3;
    game.entry_address = testgame::rom_layout::boot_ram;
    return game;
}

} // namespace cvrecomp
