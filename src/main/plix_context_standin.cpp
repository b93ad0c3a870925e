// Until the renderer exists, the game's renderer context draws nothing: the
// OS layer's threads run against a context that records nothing either.

#include "plix_context.h"

#include "sorvath/recording_renderer_context.h"

namespace cvrecomp::renderer {

std::unique_ptr<sorvath::RendererContext> create_plix_context(std::uint8_t*, sorvath::WindowHandle, bool) {
    return std::make_unique<sorvath::RecordingRendererContext>(nullptr);
}

} // namespace cvrecomp::renderer
