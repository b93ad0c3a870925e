#pragma once
// For tests that load code mods built from C: the runtime as start_runtime
// readies it before mods load. init_mod_folders configures the decoder, then
// the exports of the heap, the configuration, the hooks and the compiler
// helpers are registered.

#include "drummet/compiler_helpers.h"
#include "drummet/guest_heap.h"
#include "drummet/mods.h"
#include "pellarin/mips_decoder.h"

namespace mod_test {

inline void ready_runtime_for_mods() {
    Pellarin::configure_instruction_decoder();
    drummet::register_heap_exports();
    drummet::register_config_exports();
    drummet::register_hook_exports();
    drummet::register_compiler_helper_exports();
}

} // namespace mod_test
