#pragma once
// The game's renderer context, handed to the runtime as its
// create_render_context callback.

#include "sorvath/renderer_context.h"

#include <cstdint>
#include <memory>

namespace cvrecomp::renderer {

std::unique_ptr<sorvath::RendererContext> create_plix_context(std::uint8_t* rdram, sorvath::WindowHandle window,
                                                              bool developer_mode);

} // namespace cvrecomp::renderer
