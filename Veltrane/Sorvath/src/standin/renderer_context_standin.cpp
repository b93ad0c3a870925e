/*
 * Keeps a copy of the registered renderer callbacks; nothing here calls them.
 */
#include "sorvath/renderer_context.h"

namespace sorvath {

static RendererCallbacks renderer_callbacks;

void set_renderer_callbacks(const RendererCallbacks& callbacks) { renderer_callbacks = callbacks; }

} // namespace sorvath
