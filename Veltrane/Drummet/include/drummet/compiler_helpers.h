#pragma once
// The run-time helpers that gcc calls from a mod's code for what it does not
// inline on the VR4300 (64-bit division and shifts, conversions between
// 64-bit integers and floats, bit counting, memcpy and its kin), provided to
// every code mod as exports of the runtime. Mods cannot link Debian's cross
// libgcc, so these stand in for it, in the console's calling convention.
//
// The memory helpers take guest addresses and lengths from the mod: each
// range is checked whole against guest memory before the first byte moves,
// and one that does not fit ends the program, reported as a fault of the
// calling mod's code (guest_faults.h).

#include <span>
#include <string_view>

namespace drummet {

// Registers every helper as a base export under its gcc name.
void register_compiler_helper_exports();

// The names register_compiler_helper_exports provides, for cvmod to tell a
// provided helper from one that no mod is given.
std::span<const std::string_view> compiler_helper_names();

} // namespace drummet
