#pragma once
// Moving code assembled with asmjit into a JitBlock.

#include "pellarin/jit_memory.h"
#include "platform/unwind_frames.h"

#include <asmjit/x86.h>

#include <cstdint>
#include <span>
#include <string>

namespace Pellarin {

// One stretch of the assembled code with the shared frame, by code offsets.
struct CodeFrame {
    std::uint64_t begin = 0;
    std::uint64_t end = 0;
    bool starts_in_body = false;
};

// Resolves the holder's links, copies its code into read-execute memory
// (from `pool` when there is one, else memory of the block's own), and
// registers unwind information for `frames` (none when the span is empty).
// On failure returns an empty block and describes the failure in `error`;
// nothing is left allocated.
JitBlock place_code(asmjit::CodeHolder& holder, const platform::FramePrologue& prologue,
                    std::span<const CodeFrame> frames, std::string& error, const JitMemoryPool* pool = nullptr);

} // namespace Pellarin
