// Until the renderer exists, the game's renderer context draws nothing: the
// OS layer's threads run against a context that records nothing either. It
// still counts the display lists it is sent, for the performance report.

#include "plix_context.h"

#include "perf_report.h"

#include "sorvath/recording_renderer_context.h"

namespace cvrecomp::renderer {

std::unique_ptr<sorvath::RendererContext> create_plix_context(std::uint8_t*, sorvath::WindowHandle, bool) {
    sorvath::RecordingAnswers answers;
    answers.on_send_dl = [](const OSTask&) { perf_count_display_list(); };
    return std::make_unique<sorvath::RecordingRendererContext>(nullptr, answers);
}

} // namespace cvrecomp::renderer
