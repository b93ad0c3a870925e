#pragma once
// The game's own view of a mod that cvmod made: the symbol file read back by
// the mod loader's reader, and every function walked by the live
// recompiler's front end, so that a mod the game would refuse is refused
// before it ships.

#include "mod_tool/mod_from_elf.h"

namespace mod_tool {

// Throws ModToolError naming the first function the live recompiler cannot
// translate and its reason, or when the loader's reader refuses the files.
void check_with_recompiler(const ModFiles& files);

} // namespace mod_tool
