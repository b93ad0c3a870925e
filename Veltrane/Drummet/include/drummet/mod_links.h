#pragma once
// Link resolution of code mods: finding a mod's exports and events by name,
// and the end of a call into an optional dependency that is not loaded.

#include "recomp.h"

#include <cstdint>
#include <string>

namespace drummet {

struct ModRecord;

// The mod's export of that name: one of its program's functions, else one of
// its native libraries' exports.
bool find_mod_export(const ModRecord& mod, const std::string& name, GuestFunction*& function);
// The global index of the mod's event of that name.
bool find_mod_event(const ModRecord& mod, const std::string& name, std::uint32_t& event_index);

// Reached through the shim bound to an import from an optional dependency that
// is not loaded; `value` holds the import index in its high 32 bits and the
// mod index in its low 32 bits. Reports which mod called what, and ends the
// program with status 1.
[[noreturn]] void unmet_dependency_handler(std::uint8_t* rdram, GuestContext* ctx, std::uint64_t value);

} // namespace drummet
