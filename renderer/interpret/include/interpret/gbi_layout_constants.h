#pragma once
// The constant values of the two opcode layouts, which each sprite
// microcode shares with the ordinary microcodes of its layout.

#include "interpret/gbi.h"

namespace Plix {

inline constexpr GBIConstantList firstLayoutConstants = {{
    {GBIConstant::MtxModelView, 0x0},
    {GBIConstant::MtxProjection, 0x1},
    {GBIConstant::MtxMul, 0x0},
    {GBIConstant::MtxLoad, 0x2},
    {GBIConstant::MtxNoPush, 0x0},
    {GBIConstant::MtxPush, 0x4},
    {GBIConstant::TextureEnable, 0x2},
    {GBIConstant::ShadingSmooth, 0x200},
    {GBIConstant::CullFront, 0x1000},
    {GBIConstant::CullBack, 0x2000},
    {GBIConstant::CullBoth, 0x3000},
}};

inline constexpr GBIConstantList secondLayoutConstants = {{
    {GBIConstant::MtxModelView, 0x0},
    {GBIConstant::MtxProjection, 0x4},
    {GBIConstant::MtxMul, 0x0},
    {GBIConstant::MtxLoad, 0x2},
    {GBIConstant::MtxNoPush, 0x0},
    {GBIConstant::MtxPush, 0x1},
    {GBIConstant::TextureEnable, 0x0},
    {GBIConstant::ShadingSmooth, 0x200000},
    {GBIConstant::CullFront, 0x200},
    {GBIConstant::CullBack, 0x400},
    {GBIConstant::CullBoth, 0x600},
}};

} // namespace Plix
