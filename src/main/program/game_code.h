#pragma once
// The one game this program runs: its translated code, linked in at build
// time (the user's, or the test game's), and what the program knows of it.
// The functions game_identity and linked_game_code are defined by the game's
// code library (cmake/game_code.cmake); the rest registers that game.

#include "drummet/runtime.h"
#include "drummet/sections.h"
#include "sorvath/callbacks.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace cvrecomp {

// A microcode the renderer's database cannot know, as its XXH3-64 over the
// first `window_size` bytes of one segment; the program adds it to the
// renderer's signature table before the runtime starts. The test game's
// stand-in microcode is such a one.
struct MicrocodeSignature {
    bool data_segment = false; // false: the text segment
    std::uint32_t window_size = 0;
    std::uint64_t hash = 0;
    std::string microcode; // a microcode the renderer knows by this name
};

// What the program registers for the game besides its code.
struct GameIdentity {
    std::uint64_t rom_digest = 0; // XXH3-64 of the one supported ROM image
    std::string internal_name;    // the title at ROM offset 0x20
    std::string game_id;
    std::string mod_game_id; // the game id that mods declare; empty: none
    std::uint32_t save_type = 0;
    std::uint32_t entry_address = 0; // where the boot segment starts
    std::vector<MicrocodeSignature> microcode_signatures;
};

// The translated code's tables and microcode, as the build linked them.
struct LinkedGameCode {
    std::span<drummet::SectionRecord> sections;
    std::size_t address_slot_count = 0;
    sorvath::RspUcodeFunc* audio_microcode = nullptr; // null: none translated
};

GameIdentity game_identity();
LinkedGameCode linked_game_code();

// The runtime's record of the game: the identity, entered through
// game_entrypoint (the overlay manager's correction, then the translated
// entry function).
drummet::GameEntry game_entry(const GameIdentity& identity);

// Registers the game with the runtime: its record, then its sections through
// the overlay manager. Call once from the main thread before the runtime
// starts. Returns what is wrong with the code when it cannot be registered,
// empty on success.
std::string register_game_code(const GameIdentity& identity, const LinkedGameCode& code);

} // namespace cvrecomp
