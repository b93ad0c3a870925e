#pragma once
// What the specializer needs to know about SPIR-V opcodes: the result flags
// of the SPIR-V headers, the names and shortest word counts generated from
// their grammar, the supported opcodes and a walk over id operands.

#include "targets/spirv_specializer.h"

#include <cstring>

#define SPV_ENABLE_UTILITY_CODE
#include <spirv/unified1/spirv.hpp>

namespace Plix::spirv {

inline constexpr std::uint32_t kMagic = 0x07230203u;
inline constexpr std::uint32_t kHeaderWords = 5;
inline constexpr std::uint32_t kNone = SpirvSpecializer::kNone;

constexpr std::uint32_t opcodeOf(std::uint32_t firstWord) { return firstWord & 0xFFFFu; }
constexpr std::uint32_t wordCountOf(std::uint32_t firstWord) { return firstWord >> 16; }
constexpr std::uint32_t firstWord(spv::Op opcode, std::uint32_t wordCount) {
    return (wordCount << 16) | static_cast<std::uint32_t>(opcode);
}

struct ResultFlags {
    bool hasResult = false;
    bool hasResultType = false;
};

inline ResultFlags resultFlags(std::uint32_t opcode) {
    ResultFlags flags;
    spv::HasResultAndType(static_cast<spv::Op>(opcode), &flags.hasResult, &flags.hasResultType);
    return flags;
}

// The opcode name as SPIR-V tools print it ("OpLabel"), "Unknown" for a value
// that has none.
const char* opcodeName(std::uint32_t opcode);

// Words the grammar requires at least (first word included); 0 for an
// opcode the grammar does not know.
std::uint32_t opcodeMinWordCount(std::uint32_t opcode);

// One of the opcodes a module may contain; every other fails the link.
bool isSupportedOpcode(std::uint32_t opcode);

constexpr bool isTerminator(std::uint32_t opcode) {
    switch (opcode) {
    case spv::OpBranch:
    case spv::OpBranchConditional:
    case spv::OpSwitch:
    case spv::OpKill:
    case spv::OpReturn:
    case spv::OpReturnValue:
    case spv::OpUnreachable:
        return true;
    default:
        return false;
    }
}

// Words of a nul-terminated string that starts at `words`, reading no more
// than `maxWords` words: its length in bytes plus 4, divided by 4.
inline std::uint32_t stringWordCount(const std::uint32_t* words, std::uint32_t maxWords) {
    const std::size_t bytes = strnlen(reinterpret_cast<const char*>(words), std::size_t{maxWords} * 4);
    return static_cast<std::uint32_t>((bytes + 4) / 4);
}

// Calls `visit(id)` for every id operand of the instruction at `words`
// (`wordCount` words) as `layout` places them, stopping at the instruction's
// end. `visit` returns false to stop the walk; the walk then returns false.
template <typename Visit>
bool forEachIdOperand(const std::uint32_t* words, std::uint32_t wordCount,
                      const SpirvSpecializer::OperandLayout& layout, Visit&& visit) {
    if (!layout.found || layout.count == 0) return true;
    std::uint32_t at = layout.start;
    for (std::uint32_t k = 0; layout.count == kNone || k < layout.count; ++k) {
        if (at >= wordCount) break;
        if (k == layout.literalIndex) {
            at += layout.isString ? stringWordCount(words + at, wordCount - at) : 1;
            continue;
        }
        if (!visit(words[at])) return false;
        at += layout.step;
    }
    return true;
}

// Calls `visit(labelId)` for every block a control-flow instruction names:
// merge and continue targets, branch targets, switch default and cases.
template <typename Visit> void forEachNamedLabel(const std::uint32_t* words, std::uint32_t wordCount, Visit&& visit) {
    switch (opcodeOf(words[0])) {
    case spv::OpLoopMerge:
        visit(words[1]);
        visit(words[2]);
        break;
    case spv::OpSelectionMerge:
    case spv::OpBranch:
        visit(words[1]);
        break;
    case spv::OpBranchConditional:
        visit(words[2]);
        visit(words[3]);
        break;
    case spv::OpSwitch:
        for (std::uint32_t at = 2; at < wordCount; at += 2)
            visit(words[at]);
        break;
    default:
        break;
    }
}

} // namespace Plix::spirv
