// Runs the runtime once with callbacks that ask to exit at the first pass of
// the main loop, with the data folder given as its argument. Exits with 1
// when start_runtime could not start.

#include "drummet/runtime.h"
#include "sorvath/recording_renderer_context.h"

namespace {
sorvath::RspUcodeFunc* no_microcode(const OSTask*) { return nullptr; }
void leave(void*) { drummet::request_exit(); }
std::unique_ptr<sorvath::RendererContext> no_renderer(std::uint8_t*, sorvath::WindowHandle, bool) {
    return std::make_unique<sorvath::RecordingRendererContext>(nullptr);
}
} // namespace

int main(int argc, char** argv) {
    if (argc > 1) drummet::register_app_data_dir(argv[1]);
    drummet::RuntimeStartConfig config;
    config.get_rsp_microcode = no_microcode;
    config.gfx_callbacks.update_gfx = leave;
    config.renderer_callbacks.create_render_context = no_renderer;
    return drummet::start_runtime(config) ? 0 : 1;
}
