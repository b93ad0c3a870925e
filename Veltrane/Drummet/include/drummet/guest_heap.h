#pragma once
// The heap in guest memory that code mods allocate from.

#include "recomp.h"

#include <cstdint>

namespace drummet {

// Registers "recomp_alloc" and "recomp_free" for code mods to import.
void register_heap_exports();
// Sets the heap up from `start` to the end of the readable window.
void init_guest_heap(std::uint8_t* rdram, gpr start);

} // namespace drummet
