#pragma once
// The renderer context the program hands to the runtime: the game's
// renderer over its window, or, when the user asked SDL for a windowless
// driver (the window then has no native handle), a context that draws
// nothing, so the game still runs without a display. That one still counts
// the display lists it is sent, for the performance report.

#include "sorvath/renderer_context.h"

#include <cstdint>
#include <memory>

namespace cvrecomp::renderer {

std::unique_ptr<sorvath::RendererContext> create_game_render_context(std::uint8_t* rdram,
                                                                     sorvath::WindowHandle window,
                                                                     bool developer_mode);

} // namespace cvrecomp::renderer
