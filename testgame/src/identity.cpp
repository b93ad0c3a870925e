// What the program registers for the test game: its own ROM image's digest
// (made at build time), its ids, its save kind and the signature of its
// stand-in microcode, which the renderer is to take for a second-family one.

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
    // The renderer needs both segments matched, each to the same microcode.
    constexpr char microcode[] = "F3DEX2.fifo 2.08";
    game.microcode_signatures = {
        {false, testgame::rom_layout::ucode_text_size, testgame::ucode_text_digest, microcode},
        {true, testgame::rom_layout::ucode_data_size, testgame::ucode_data_digest, microcode},
    };
    return game;
}

} // namespace cvrecomp
