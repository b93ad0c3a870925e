#pragma once
// The run-time shader compiler of the DXIL path: HLSL text compiled to a
// library and linked with the embedded raster libraries into a vertex or
// pixel shader. No DXIL compiler exists on this platform, so `compile` and
// `link` say so in one line and leave their output as it was; the Vulkan
// path never needs them, and a DXIL device draws every draw call with the
// ubershader. What the compiler would be given (its argument lists) and how
// its results are judged (`checkDxcResult`) are kept as they would be used.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "rhi/render_types.h"

namespace Plix {

// Bytes of a compiled or linked shader, or of a library to link.
using ShaderBlob = std::vector<std::uint8_t>;

// Makes sure the compiler libraries are loaded. There is nothing to load
// here; true, so that a renderer set-up for either back end goes on.
bool loadDXCLibraries();

// The arguments `compile` passes for `targetProfile` and `format`, in
// order. Empty for a format that is compiled for neither back end.
std::vector<std::u16string> shaderCompileArguments(std::u16string_view targetProfile,
                                                   Tarvis::RenderShaderFormat format);

// What `checkDxcResult` reads of one compile or link.
class ShaderOperationResult {
public:
    virtual ~ShaderOperationResult() = default;
    // Negative for a failed operation.
    virtual std::int32_t status() const = 0;
    // The compiler's diagnostic text; false when it cannot be fetched.
    virtual bool errorText(std::string& text) const = 0;
};

// Returns when `result` succeeded; otherwise throws std::runtime_error with
// "Shader compilation error: " and the diagnostic, or with "Failed to get
// shader compiler error" when there is none to read.
void checkDxcResult(const ShaderOperationResult& result);

class ShaderCompiler {
public:
    // HLSL `source` to `format` with `entryPoint` and `targetProfile`.
    // Prints that no compiler is available; `output` is left untouched.
    void compile(std::string_view source, std::u16string_view entryPoint, std::u16string_view targetProfile,
                 Tarvis::RenderShaderFormat format, ShaderBlob& output) const;

    // Links `libraries` (the i-th named libraryNames[i]) into one shader.
    // Prints that no linker is available; `output` is left untouched.
    void link(std::u16string_view entryPoint, std::u16string_view targetProfile,
              std::span<const std::span<const std::uint8_t>> libraries,
              std::span<const std::u16string_view> libraryNames, ShaderBlob& output) const;
};

} // namespace Plix
