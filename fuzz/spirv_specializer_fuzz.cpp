// The SPIR-V specializer on arbitrary modules: the first 20 bytes are the
// values of SpecIds 0 to 4, the rest the module. A refused module leaves the
// record empty; a specialization either fails with an empty output or gives
// a module whose instructions walk cleanly and which is no longer than the
// input.

#include "targets/spirv_specializer.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

using Plix::SpirvSpecializer;

namespace {

void require(bool condition) {
    if (!condition) std::abort();
}

void checkWalk(const std::vector<std::uint32_t>& output, const std::vector<std::uint32_t>& module) {
    require(output.size() >= 5 && output.size() <= module.size());
    require(std::memcmp(output.data(), module.data(), 5 * sizeof(std::uint32_t)) == 0);
    std::size_t at = 5;
    while (at < output.size()) {
        const std::uint32_t count = output[at] >> 16;
        require(output[at] != SpirvSpecializer::kNone && count != 0);
        at += count;
    }
    require(at == output.size());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 20) return 0;
    std::vector<SpirvSpecializer::SpecConstant> constants(5);
    for (std::uint32_t id = 0; id < 5; ++id) {
        std::uint32_t value;
        std::memcpy(&value, data + id * 4, 4);
        constants[id] = {id, {value}};
    }
    const std::size_t byteSize = size - 20;
    std::vector<std::uint32_t> module(byteSize / 4);
    if (!module.empty()) std::memcpy(module.data(), data + 20, module.size() * 4);

    SpirvSpecializer parsed;
    if (!parsed.parse(module.data(), byteSize)) {
        require(!parsed.isParsed() && parsed.instructions.empty());
        return 0;
    }
    for (bool optimize : {false, true}) {
        std::vector<std::uint32_t> output;
        if (parsed.specialize(constants, output, optimize)) {
            checkWalk(output, module);
        } else {
            require(output.empty());
        }
    }
    return 0;
}
