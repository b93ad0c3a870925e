// Runs the runtime once with callbacks that ask to exit at the first pass of
// the main loop. Exits with 1 when start_runtime could not start.

#include "drummet/runtime.h"

namespace {
sorvath::RspUcodeFunc* no_microcode(const OSTask*) { return nullptr; }
void leave(void*) { drummet::request_exit(); }
} // namespace

int main() {
    drummet::RuntimeStartConfig config;
    config.get_rsp_microcode = no_microcode;
    config.gfx_callbacks.update_gfx = leave;
    return drummet::start_runtime(config) ? 0 : 1;
}
