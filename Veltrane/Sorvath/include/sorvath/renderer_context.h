#pragma once
// The OS layer's one abstract renderer context and the renderer callbacks.

#include "sorvath/callbacks.h"

namespace sorvath {

void set_renderer_callbacks(const RendererCallbacks& callbacks);

} // namespace sorvath
