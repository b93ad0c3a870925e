#pragma once
// The binding's own passes over a display list before the renderer walks it:
// the dump, the HUD relocation and the frame-rate prologue. Each takes the
// list's RDRAM offset (already masked to 26 bits) and runs on the "Gfx
// Thread" for every list whose microcode was identified.

#include <cstdint>
#include <functional>

namespace cvrecomp::renderer {

// Writes the list as text when dumping is on.
void dump_display_list(std::uint8_t* rdram, std::uint32_t entry);
// Redirects the list's HUD calls to wrappers in scratch RDRAM; the number of
// calls redirected.
std::uint32_t relocate_hud(std::uint8_t* rdram, std::uint32_t entry);
// Where the renderer starts: the prologue in scratch RDRAM that leads to
// `entry`, or `entry` itself when none was written (neither a rate to
// declare nor a redirected HUD, or the scratch area in use). The display's
// refresh rate is asked only for the message of a new rate (dl_prologue.h).
std::uint32_t build_dl_prologue(std::uint8_t* rdram, std::uint32_t entry, bool hud_redirected,
                                const std::function<std::uint32_t()>& display_refresh_rate);

} // namespace cvrecomp::renderer
