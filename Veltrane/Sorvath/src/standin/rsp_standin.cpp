#include "sorvath/rsp.h"

namespace sorvath {

static RspMicrocodeLookup microcode_lookup = nullptr;

void set_rsp_microcode_callback(RspMicrocodeLookup lookup) { microcode_lookup = lookup; }

// No task reaches the signal processor yet.
void rsp_init() {}
bool rsp_run_task(std::uint8_t*, const OSTask*) { return false; }

} // namespace sorvath
