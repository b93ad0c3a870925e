#pragma once
// The colour combiner of one cycle as the inspector shows it: the RDP's
// equation (A - B) x C + D with every input named and followed by its raw
// field value, e.g. "(C_TEXEL0(1) - C_ZERO(15)) * C_SHADE(4) + C_ZERO(7)".
// Pure functions of their arguments.

#include <cstdint>
#include <string>

#include "interpret/draw_call.h"

namespace Plix {

// `cycle` 0 is the first cycle; any value whose low byte is not 0 the second.
std::string colorCombinerFormula(const CombineWords& combine, std::uint32_t cycle);
std::string alphaCombinerFormula(const CombineWords& combine, std::uint32_t cycle);

} // namespace Plix
