// Stand-ins for the binding's passes. The HUD wrappers and the prologue are
// made of extended commands, which the renderer does not take yet, and the
// dump waits for its text format: until then every list reaches the renderer
// as the game wrote it.

#include "binding_passes.h"

namespace cvrecomp::renderer {

void dump_display_list(std::uint8_t*, std::uint32_t) {}

std::uint32_t relocate_hud(std::uint8_t*, std::uint32_t) { return 0; }

std::uint32_t build_dl_prologue(std::uint8_t*, std::uint32_t entry, bool) { return entry; }

} // namespace cvrecomp::renderer
