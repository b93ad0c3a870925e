#pragma once
// What the overlay manager's source files share: the registered section
// table, and the trampoline pool.

#include "overlay_manager.h"

#include <cstdint>
#include <span>

namespace cvrecomp {

// The section of the registered table whose ROM offset is `rom`, or null.
const drummet::SectionRecord* find_game_section(std::uint32_t rom);
std::span<const drummet::FunctionRecord> functions_of(const drummet::SectionRecord& section);

// Where the registered boot segment lies.
std::uint32_t game_entry_address();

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
