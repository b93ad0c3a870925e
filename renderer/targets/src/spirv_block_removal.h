#pragma once
// Shared by the specialization steps: marking an instruction removed.

#include "spirv_opcodes.h"

#include <algorithm>
#include <cstdio>
#include <vector>

namespace Plix::spirv {

// Overwrites every word of the instruction at `wordIndex` with kNone; its
// word count is read from `output`, so a shortened instruction loses only
// what is left of it.
void removeInstruction(std::vector<std::uint32_t>& output, std::uint32_t wordIndex);

} // namespace Plix::spirv
