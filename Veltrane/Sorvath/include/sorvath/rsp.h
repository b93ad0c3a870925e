#pragma once
// Signal-processor tasks other than graphics, run as translated microcode.

#include "sorvath/callbacks.h"

#include <cstdint>

namespace sorvath {

// The program's lookup from a task record to the microcode that runs it.
using RspMicrocodeLookup = RspUcodeFunc* (*)(const OSTask* task);

void set_rsp_microcode_callback(RspMicrocodeLookup lookup);
void rsp_init();
bool rsp_run_task(std::uint8_t* rdram, const OSTask* task);

} // namespace sorvath
