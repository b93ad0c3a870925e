/*
 * Copies the given shader byte code into the D3D12Shader so the caller's buffer need not outlive
 * it.
 */
#include "d3d12_shader.h"

namespace Tarvis {

D3D12Shader::D3D12Shader(D3D12Device* device, const void* data, std::uint64_t size, const char* entryPointName,
                         RenderShaderFormat format)
    : entryPointName(entryPointName != nullptr ? entryPointName : ""), device(device), format(format) {
    // A null pointer or a zero size leaves the byte code empty and reports nothing.
    if (data != nullptr && size > 0) {
        const auto* bytes = static_cast<const std::uint8_t*>(data);
        bytecode.assign(bytes, bytes + size);
    }
}

} // namespace Tarvis
