/*
 * Turns the game's identity into the runtime's game record and registers it. The section table is
 * checked and handed over first; when that fails, the game record is never registered, so the
 * runtime never learns of a game whose entry cannot be found.
 */
#include "game_code.h"

#include "overlay_manager.h"

namespace cvrecomp {

drummet::GameEntry game_entry(const GameIdentity& identity) {
    drummet::GameEntry entry;
    entry.rom_digest = identity.rom_digest;
    entry.internal_name = identity.internal_name;
    entry.game_id = identity.game_id;
    entry.mod_game_id = identity.mod_game_id;
    entry.save_type = identity.save_type;
    entry.entry_address = sign_extend_32(identity.entry_address);
    entry.entry_function = game_entrypoint;
    return entry;
}

std::string register_game_code(const GameIdentity& identity, const LinkedGameCode& code) {
    std::string problem = register_game_sections(code.sections, code.address_slot_count, identity.entry_address);
    if (!problem.empty()) return "The translated code's section table cannot be used: " + problem;
    drummet::register_game(game_entry(identity));
    return {};
}

} // namespace cvrecomp
