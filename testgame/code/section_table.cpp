// The test game's section table, in the form the static recompiler emits:
// the boot segment and two overlays, sorted by ROM offset.

#include "game.h"

#include "recomp_tables.h"
#include "testgame/hookable_code.h"
#include "testgame/testgame_rom_layout.h"

namespace {

using namespace testgame;
using namespace testgame::rom_layout;

// Each record gives the translated function, its offset inside the segment and its size in bytes;
// the hookable function's size is that of its MIPS words, at offset 0x400 after the four
// 0x100-byte functions.
const drummet::FunctionRecord boot_functions[] = {
    {boot_entry, entry_offset, 0x100},
    {idle_entry, idle_offset, 0x100},
    {main_entry, main_offset, 0x100},
    {worker_entry, worker_offset, 0x100},
    {hookable_function, hookable_offset, sizeof hookable_code::words},
};

const drummet::FunctionRecord overlay_a_functions[] = {
    {overlay_a_function, overlay_function_offset, 0x40},
    {overlay_a_tail, overlay_tail_offset, 0x40},
};

// Overlay B puts its function at the same offset as overlay A's first, so both resolve to the same
// guest address.
const drummet::FunctionRecord overlay_b_functions[] = {
    {overlay_b_function, overlay_function_offset, 0x40},
};

} // namespace

namespace recomp_tables {

// Rows stay in ROM-offset order (0x1000, 0x9000, 0x101000); both overlays share overlay_ram, and
// the last field numbers the rows 0 to 2.
drummet::SectionRecord sections[] = {
    {boot_offset, boot_ram, boot_size, boot_functions, std::size(boot_functions), nullptr, 0, 0},
    {overlay_a_offset, overlay_ram, overlay_a_size, overlay_a_functions, std::size(overlay_a_functions), nullptr, 0, 1},
    {overlay_b_offset, overlay_ram, overlay_b_size, overlay_b_functions, std::size(overlay_b_functions), nullptr, 0, 2},
};
const std::size_t section_count = std::size(sections);
// One address slot per section.
const std::size_t address_slot_count = std::size(sections);

} // namespace recomp_tables
