// Stand-ins for the mod system's modules that do not exist yet: loading mods
// for a game, and the mod API's exports. Each keeps the real interface and
// does the least that lets opened mods sit in the ModManager unused.

#include "drummet/mods.h"

namespace drummet {

// Loading: enabled mods are not loaded, so nothing is placed in guest memory.
std::vector<ModLoadFailure> ModManager::load_enabled_mods(const GameEntry&, std::uint8_t*, std::uint32_t,
                                                          std::uint32_t& ram_used) {
    ram_used = 0;
    return {};
}

// The mod API: no code mod can load yet, so nothing imports these.
void register_config_exports() {}

} // namespace drummet
