#pragma once
// Shaders: a copy of the byte code (DXBC here: vkd3d 1.2 takes nothing
// else), handed to pipeline creation unchecked.

#include <cstdint>
#include <string>
#include <vector>

#include "d3d12_api.h"
#include "rhi/render_objects.h"

namespace Tarvis {

struct D3D12Device;

struct D3D12Shader : RenderShader {
    std::vector<std::uint8_t> bytecode;
    std::string entryPointName; // empty when none was given
    D3D12Device* device = nullptr;
    RenderShaderFormat format = RenderShaderFormat::UNKNOWN;

    D3D12Shader(D3D12Device* device, const void* data, std::uint64_t size, const char* entryPointName,
                RenderShaderFormat format);
    void setName(const std::string&) override {}
    // There is nothing native to fail: validity of the code shows when a
    // pipeline is made from it.
    bool isValid() const override { return true; }

    D3D12_SHADER_BYTECODE d3d12Bytecode() const { return {bytecode.data(), bytecode.size()}; }
};

} // namespace Tarvis
