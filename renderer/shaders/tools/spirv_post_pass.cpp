// The rewrites of a freshly compiled module that glslang cannot express in
// HLSL, run by the shader build step before spirv-opt and spirv-val:
//
// - dual source: glslang puts SV_Target1 at Location 1, while blending with
//   the second source needs it at Location 0 Index 1 ([[vk::index(1)]] is
//   ignored by this glslang). Done only for modules declared dual-source: a
//   second render target is otherwise just that.
// - storage-image formats: a RWTexture2D<float4> comes out typed Rgba32f,
//   but the textures it writes are R8G8B8A8 or R16G16B16A16 depending on the
//   colour format, so such images lose their format and the module declares
//   the without-format capabilities of the accesses it makes. Single-channel
//   storage images keep theirs: they match their textures, and atomics need
//   a format.
// - unbounded arrays: glslang turns `Texture2D t[]` into an array of one, so
//   a boundless array is declared with the marker length of
//   unbounded_array.hlsli and becomes a runtime array here.
//
//   spirv_post_pass [--dual-source] --source <name> <input.spv> <output.spv>
//
// Failures print "<name>: <rule>" on standard error and exit with 1.

#define SPV_ENABLE_UTILITY_CODE
#include <spirv/unified1/spirv.hpp>

#include <algorithm>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace {

// Keep in step with unbounded_array.hlsli's UNBOUNDED_ARRAY.
constexpr std::uint32_t kUnboundedMarker = 1048575;
constexpr std::uint32_t kHeaderWords = 5;

struct Instruction {
    spv::Op opcode;
    std::vector<std::uint32_t> words; // the whole instruction, first word included
};

struct Module {
    std::vector<std::uint32_t> header;
    std::vector<Instruction> instructions;
};

std::string sourceName = "<module>";

bool fail(const std::string& rule) {
    std::fprintf(stderr, "%s: %s\n", sourceName.c_str(), rule.c_str());
    return false;
}

std::uint32_t firstWord(spv::Op opcode, std::size_t wordCount) {
    return static_cast<std::uint32_t>(wordCount << 16) | static_cast<std::uint32_t>(opcode);
}

std::optional<Module> readModule(const char* path) {
    std::ifstream in(path, std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(in), {}};
    if (!in.good() && !in.eof()) {
        fail(std::string("cannot read ") + path);
        return std::nullopt;
    }
    if (bytes.size() % 4 != 0 || bytes.size() < kHeaderWords * 4) {
        fail("the compiled module is not a whole SPIR-V module");
        return std::nullopt;
    }
    std::vector<std::uint32_t> words(bytes.size() / 4);
    std::memcpy(words.data(), bytes.data(), bytes.size());
    if (words[0] != spv::MagicNumber) {
        fail("the compiled module lacks the SPIR-V magic number");
        return std::nullopt;
    }
    Module module;
    module.header.assign(words.begin(), words.begin() + kHeaderWords);
    for (std::size_t at = kHeaderWords; at < words.size();) {
        const std::uint32_t count = words[at] >> 16;
        if (count == 0 || at + count > words.size()) {
            fail("the compiled module has a truncated instruction");
            return std::nullopt;
        }
        module.instructions.push_back(
            {static_cast<spv::Op>(words[at] & 0xFFFFu), {words.begin() + at, words.begin() + at + count}});
        at += count;
    }
    return module;
}

bool writeModule(const Module& module, const char* path) {
    std::vector<std::uint32_t> words = module.header;
    for (const Instruction& instruction : module.instructions)
        words.insert(words.end(), instruction.words.begin(), instruction.words.end());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(words.data()), static_cast<std::streamsize>(words.size() * 4));
    return out.good() || fail(std::string("cannot write ") + path);
}

// Result id and result type of an instruction, by the grammar's flags.
std::uint32_t resultId(const Instruction& instruction) {
    bool hasResult = false;
    bool hasType = false;
    spv::HasResultAndType(instruction.opcode, &hasResult, &hasType);
    const std::size_t at = hasType ? 2 : 1;
    return hasResult && instruction.words.size() > at ? instruction.words[at] : 0;
}

std::uint32_t resultType(const Instruction& instruction) {
    bool hasResult = false;
    bool hasType = false;
    spv::HasResultAndType(instruction.opcode, &hasResult, &hasType);
    return hasType && instruction.words.size() > 1 ? instruction.words[1] : 0;
}

bool hasCapability(const Module& module, spv::Capability capability) {
    for (const Instruction& instruction : module.instructions) {
        if (instruction.opcode == spv::OpCapability && instruction.words[1] == capability) return true;
    }
    return false;
}

void addCapability(Module& module, spv::Capability capability) {
    if (hasCapability(module, capability)) return;
    std::size_t at = 0;
    while (at < module.instructions.size() && module.instructions[at].opcode == spv::OpCapability)
        ++at;
    module.instructions.insert(module.instructions.begin() + static_cast<std::ptrdiff_t>(at),
                               {spv::OpCapability, {firstWord(spv::OpCapability, 2), capability}});
}

void addExtension(Module& module, const std::string& name) {
    std::vector<std::uint32_t> literal((name.size() + 4) / 4, 0);
    std::memcpy(literal.data(), name.data(), name.size());
    std::size_t at = 0;
    for (; at < module.instructions.size(); ++at) {
        const Instruction& instruction = module.instructions[at];
        if (instruction.opcode == spv::OpExtension &&
            std::equal(literal.begin(), literal.end(), instruction.words.begin() + 1, instruction.words.end()))
            return;
        if (instruction.opcode != spv::OpCapability && instruction.opcode != spv::OpExtension) break;
    }
    std::vector<std::uint32_t> words{firstWord(spv::OpExtension, literal.size() + 1)};
    words.insert(words.end(), literal.begin(), literal.end());
    module.instructions.insert(module.instructions.begin() + static_cast<std::ptrdiff_t>(at),
                               {spv::OpExtension, std::move(words)});
}

bool isFragmentModule(const Module& module) {
    for (const Instruction& instruction : module.instructions) {
        if (instruction.opcode == spv::OpEntryPoint && instruction.words[1] == spv::ExecutionModelFragment)
            return true;
    }
    return false;
}

bool moveSecondTargetToIndexOne(Module& module) {
    if (!isFragmentModule(module)) return fail("declared dual-source, but it is not a pixel module");
    std::unordered_set<std::uint32_t> outputs;
    for (const Instruction& instruction : module.instructions) {
        if (instruction.opcode == spv::OpVariable && instruction.words[3] == spv::StorageClassOutput)
            outputs.insert(instruction.words[2]);
    }
    for (std::size_t at = 0; at < module.instructions.size(); ++at) {
        Instruction& instruction = module.instructions[at];
        if (instruction.opcode != spv::OpDecorate || instruction.words[2] != spv::DecorationLocation ||
            instruction.words[3] != 1 || !outputs.contains(instruction.words[1]))
            continue;
        const std::uint32_t target = instruction.words[1];
        instruction.words[3] = 0;
        module.instructions.insert(
            module.instructions.begin() + static_cast<std::ptrdiff_t>(at) + 1,
            {spv::OpDecorate, {firstWord(spv::OpDecorate, 4), target, spv::DecorationIndex, 1}});
        return true;
    }
    return fail("declared dual-source, but it writes no second colour (SV_Target1)");
}

void dropFloat4StorageFormats(Module& module) {
    std::unordered_set<std::uint32_t> rewritten;
    for (Instruction& instruction : module.instructions) {
        // OpTypeImage: result, sampled type, dim, depth, arrayed, MS, sampled, format.
        if (instruction.opcode == spv::OpTypeImage && instruction.words[7] == 2 &&
            instruction.words[8] == spv::ImageFormatRgba32f) {
            instruction.words[8] = spv::ImageFormatUnknown;
            rewritten.insert(instruction.words[1]);
        }
    }
    if (rewritten.empty()) return;
    std::unordered_map<std::uint32_t, std::uint32_t> typeOf;
    bool reads = false;
    bool writes = false;
    for (const Instruction& instruction : module.instructions) {
        if (const std::uint32_t id = resultId(instruction); id != 0) typeOf[id] = resultType(instruction);
        if (instruction.opcode == spv::OpImageRead || instruction.opcode == spv::OpImageSparseRead) {
            reads = reads || rewritten.contains(typeOf[instruction.words[3]]);
        } else if (instruction.opcode == spv::OpImageWrite) {
            writes = writes || rewritten.contains(typeOf[instruction.words[1]]);
        }
    }
    if (reads) addCapability(module, spv::CapabilityStorageImageReadWithoutFormat);
    if (writes) addCapability(module, spv::CapabilityStorageImageWriteWithoutFormat);
}

bool makeMarkedArraysRuntime(Module& module) {
    std::unordered_set<std::uint32_t> markerConstants;
    std::unordered_map<std::uint32_t, spv::Op> typeKinds;
    bool any = false;
    for (Instruction& instruction : module.instructions) {
        if (instruction.opcode == spv::OpConstant && instruction.words.size() == 4 &&
            instruction.words[3] == kUnboundedMarker)
            markerConstants.insert(instruction.words[2]);
        if (const std::uint32_t id = resultId(instruction); id != 0) typeKinds[id] = instruction.opcode;
        if (instruction.opcode != spv::OpTypeArray || !markerConstants.contains(instruction.words[3])) continue;
        const spv::Op element = typeKinds[instruction.words[2]];
        if (element != spv::OpTypeImage && element != spv::OpTypeSampler && element != spv::OpTypeSampledImage)
            return fail("an unbounded array (UNBOUNDED_ARRAY) must hold textures or samplers");
        instruction = {spv::OpTypeRuntimeArray,
                       {firstWord(spv::OpTypeRuntimeArray, 3), instruction.words[1], instruction.words[2]}};
        any = true;
    }
    if (any) {
        // Vulkan 1.1 modules reach runtime descriptor arrays through the extension.
        addCapability(module, spv::CapabilityRuntimeDescriptorArrayEXT);
        addExtension(module, "SPV_EXT_descriptor_indexing");
    }
    return true;
}

} // namespace

int main(int argc, char** argv) {
    bool dualSource = false;
    std::vector<const char*> paths;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--dual-source") == 0) {
            dualSource = true;
        } else if (std::strcmp(argv[i], "--source") == 0 && i + 1 < argc) {
            sourceName = argv[++i];
        } else {
            paths.push_back(argv[i]);
        }
    }
    if (paths.size() != 2) {
        std::fputs("usage: spirv_post_pass [--dual-source] --source <name> <input.spv> <output.spv>\n", stderr);
        return 2;
    }
    std::optional<Module> module = readModule(paths[0]);
    if (!module) return 1;
    if (dualSource && !moveSecondTargetToIndexOne(*module)) return 1;
    dropFloat4StorageFormats(*module);
    if (!makeMarkedArraysRuntime(*module)) return 1;
    return writeModule(*module, paths[1]) ? 0 : 1;
}
