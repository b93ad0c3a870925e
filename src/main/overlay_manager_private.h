#pragma once
// What the overlay manager's source files share: the game's table with the
// functions registered for it, and the trampoline pool.

#include "overlay_manager.h"

#include <cstdint>
#include <span>

namespace cvrecomp {

// A section of the game's table and its registered functions (none before
// register_game_sections).
struct GameSection {
    std::uint32_t rom;
    std::uint32_t ram;
    std::uint32_t size;
    std::span<const drummet::FunctionRecord> functions;
};

// The section whose ROM offset is `rom`, or null.
const GameSection* find_game_section(std::uint32_t rom);

// The pool is changed only under the overlay mutex. Guest ranges are
// [start, end) of sign-extended addresses, so they never wrap.
namespace trampoline_pool {

// A function of a displaced section that the copy left intact, at `vram`.
struct Survivor {
    std::uint32_t vram;
    const drummet::FunctionRecord* record;
};

// Marks stale every survivor that the copy [start, end) overlaps, so that a
// call still reaching it ends the program. Runs before the copy's sections
// are loaded: a key that the copy enters anew no longer leads to the
// survivor.
void retire_overlapped(std::int64_t start, std::int64_t end);

// Enters the survivors of one displaced section, whose ROM offset is `rom`,
// in the runtime's function map, each behind a trampoline while one is
// free.
void enter_survivors(std::uint32_t rom, std::span<const Survivor> survivors);

} // namespace trampoline_pool

} // namespace cvrecomp
