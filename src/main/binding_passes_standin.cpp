// Stand-ins for two of the binding's passes: the HUD wrappers are not written
// yet and the dump waits for its text format, so the game's lists reach the
// renderer as the game wrote them, behind the prologue (dl_prologue.cpp).

#include "binding_passes.h"

namespace cvrecomp::renderer {

void dump_display_list(std::uint8_t*, std::uint32_t) {}

std::uint32_t relocate_hud(std::uint8_t*, std::uint32_t) { return 0; }

} // namespace cvrecomp::renderer
