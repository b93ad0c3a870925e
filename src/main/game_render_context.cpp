/*
 * Chooses between the window's renderer and a recording context that draws nothing, by whether the
 * window handle carries a native window.
 */
#include "game_render_context.h"

#include "perf_report.h"
#include "plix_context.h"

#include "sorvath/recording_renderer_context.h"

namespace cvrecomp::renderer {

std::unique_ptr<sorvath::RendererContext> create_game_render_context(std::uint8_t* rdram,
                                                                     sorvath::WindowHandle window,
                                                                     bool developer_mode) {
    // developer_mode reaches only the window's renderer.
    if (window.window != nullptr) return create_plix_context(rdram, window, developer_mode);
    sorvath::RecordingAnswers answers;
    answers.on_send_dl = [](const OSTask&) { perf_count_display_list(); };
    return std::make_unique<sorvath::RecordingRendererContext>(nullptr, answers);
}

} // namespace cvrecomp::renderer
