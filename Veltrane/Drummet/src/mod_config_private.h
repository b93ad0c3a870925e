#pragma once
// The configuration storage's entries that opening mods and the ModManager's
// life call.

#include "drummet/mod_storage.h"
#include "drummet/mods.h"

namespace drummet {

// The body of ModManager::config_save_thread; returns on ModConfigQueueEnd,
// once it has written what it gathered before it.
void mod_config_save_thread(ModManager& manager);

} // namespace drummet
