// The test game's section table, as the static recompiler would emit it: the
// boot segment and one overlay.

#include "game.h"

#include "testgame/testgame_rom_layout.h"

namespace testgame {

namespace {

using namespace rom_layout;

const drummet::FunctionRecord boot_functions[] = {
    {boot_entry, entry_offset, 0x100},
    {idle_entry, idle_offset, 0x100},
    {main_entry, main_offset, 0x100},
    {worker_entry, worker_offset, 0x100},
};

const drummet::FunctionRecord overlay_functions[] = {
    {overlay_function, overlay_function_offset, 0x40},
};

drummet::SectionRecord sections[] = {
    {boot_offset, boot_ram, boot_size, boot_functions, std::size(boot_functions), nullptr, 0, 0},
    {overlay_offset, overlay_ram, overlay_size, overlay_functions, std::size(overlay_functions), nullptr, 0, 1},
};

} // namespace

void register_sections() { drummet::register_sections(sections, std::size(sections), std::size(sections)); }

} // namespace testgame
