#pragma once
// An embedded program's bytecode in the form a device takes: the SPIR-V
// words seen as bytes, the DXIL bytes (empty here: nothing compiles HLSL to
// DXIL on this platform), nothing for any other format.

#include <cstdint>
#include <span>

#include "rhi/render_types.h"

namespace Plix {

inline std::span<const std::uint8_t> embeddedBytecode(std::span<const std::uint32_t> spirv,
                                                      std::span<const std::uint8_t> dxil,
                                                      Tarvis::RenderShaderFormat format) {
    switch (format) {
    case Tarvis::RenderShaderFormat::SPIRV:
        return {reinterpret_cast<const std::uint8_t*>(spirv.data()), spirv.size_bytes()};
    case Tarvis::RenderShaderFormat::DXIL:
        return dxil;
    default:
        return {};
    }
}

} // namespace Plix
