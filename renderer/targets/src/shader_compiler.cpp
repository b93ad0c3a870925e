/*
 * Builds compiler argument lists and turns a failed compiler status into an exception. On this
 * platform nothing is compiled or linked: compile and link only print a notice to stderr and leave
 * their output blob as they received it.
 */
#include "targets/shader_compiler.h"

#include <cstdio>
#include <stdexcept>

namespace Plix {

bool loadDXCLibraries() { return true; }

std::vector<std::u16string> shaderCompileArguments(std::u16string_view targetProfile,
                                                   Tarvis::RenderShaderFormat format) {
    std::vector<std::u16string> arguments;
    if (format == Tarvis::RenderShaderFormat::SPIRV) {
        arguments = {u"-Qstrip_debug", u"-spirv", u"-fvk-use-dx-layout"};
        // The profile is searched anywhere in the string, and the vertex test runs first. For
        // example, "vs_6_3" gets -fvk-invert-y, while "lib_6_3" gets the Vulkan 1.1 with SPIR-V
        // 1.4 target and the ray tracing extension.
        if (targetProfile.size() >= 2 && targetProfile.find(u"vs") != std::u16string_view::npos) {
            arguments.emplace_back(u"-fvk-invert-y");
        } else if (targetProfile.size() >= 3 && targetProfile.find(u"lib") != std::u16string_view::npos) {
            arguments.emplace_back(u"-fspv-target-env=vulkan1.1spirv1.4");
            arguments.emplace_back(u"-fspv-extension=SPV_KHR_ray_tracing");
        }
    } else if (format == Tarvis::RenderShaderFormat::DXIL) {
        arguments = {u"-Qstrip_debug", u"-Qstrip_reflect"};
    }
    return arguments;
}

void checkDxcResult(const ShaderOperationResult& result) {
    // A status of zero or above passes. A negative one throws, carrying the compiler's text when
    // that text can be read.
    if (result.status() >= 0) return;
    std::string text;
    if (!result.errorText(text)) throw std::runtime_error("Failed to get shader compiler error");
    throw std::runtime_error("Shader compilation error: " + text);
}

void ShaderCompiler::compile(std::string_view, std::u16string_view, std::u16string_view, Tarvis::RenderShaderFormat,
                             ShaderBlob&) const {
    std::fprintf(stderr, "The shader compiler is not available on this platform; nothing was compiled.\n");
}

void ShaderCompiler::link(std::u16string_view, std::u16string_view, std::span<const std::span<const std::uint8_t>>,
                          std::span<const std::u16string_view>, ShaderBlob&) const {
    std::fprintf(stderr, "The shader linker is not available on this platform; nothing was linked.\n");
}

} // namespace Plix
