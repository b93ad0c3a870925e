// Specializing a parsed module: patching the specialization constants,
// evaluating what became constant, folding branches and switches on
// constants, and compacting the words that are left.

#include "spirv_block_order.h"
#include "spirv_block_removal.h"

#include <cstring>

namespace Plix {

using namespace spirv;

namespace {

using Resolution = SpirvSpecializer::ResolutionRecord;

// The working vectors of the calling thread: created empty on its first
// specialization, grown to the largest module it has seen, freed at its end.
struct Workspace {
    std::vector<std::uint32_t> remainingInDegrees;
    std::vector<std::uint32_t> useCounts;
    std::vector<Resolution> resolutions;
    std::vector<std::uint32_t> releaseList;
    std::vector<std::uint32_t> droppedValues;
    std::vector<std::uint32_t> labelStack;
    std::vector<std::uint32_t> operandList;
    BlockOrderWorkspace blockOrder;
};

thread_local Workspace workspace;

constexpr Resolution constant(std::uint32_t value) { return {SpirvSpecializer::kConstant, value}; }
constexpr Resolution constant(bool value) { return {SpirvSpecializer::kConstant, value ? 1u : 0u}; }
constexpr Resolution kNotConstant{SpirvSpecializer::kNotConstant, 0};

constexpr std::uint32_t kMergeFirstWord = firstWord(spv::OpSelectionMerge, 3);

// The result of an instruction whose operands are all constant. `words` is
// the instruction in the output; a and b are the values of words 3 and 4.
Resolution evaluate(const SpirvSpecializer& module, const std::vector<std::uint32_t>& output,
                    const std::vector<Resolution>& resolutions, const std::uint32_t* words) {
    const std::uint32_t opcode = opcodeOf(words[0]);
    const std::uint32_t count = wordCountOf(words[0]);
    auto valueAt = [&](std::uint32_t at) { return resolutions[words[at]].value; };
    auto signedAt = [&](std::uint32_t at) { return static_cast<std::int32_t>(valueAt(at)); };
    switch (opcode) {
    case spv::OpConstantTrue:
        return constant(true);
    case spv::OpConstantFalse:
        return constant(false);
    case spv::OpConstant: {
        const std::uint32_t* type = output.data() + module.instructions[module.results[words[1]]].wordIndex;
        if (opcodeOf(type[0]) == spv::OpTypeInt && type[2] == 32) return constant(words[3]);
        return kNotConstant;
    }
    case spv::OpBitcast:
        return constant(valueAt(3));
    case spv::OpIAdd:
        return constant(valueAt(3) + valueAt(4));
    case spv::OpISub:
        return constant(valueAt(3) - valueAt(4));
    case spv::OpIMul:
        return constant(valueAt(3) * valueAt(4));
    case spv::OpUDiv:
        // Division by zero has no value, and would trap the compile thread.
        if (valueAt(4) == 0) return kNotConstant;
        return constant(valueAt(3) / valueAt(4));
    case spv::OpSDiv:
        // The smallest value divided by -1 overflows, and traps like division by zero.
        if (valueAt(4) == 0 || (valueAt(3) == 0x80000000u && valueAt(4) == 0xFFFFFFFFu)) return kNotConstant;
        return constant(static_cast<std::uint32_t>(signedAt(3) / signedAt(4)));
    case spv::OpLogicalEqual:
        return constant((valueAt(3) != 0) == (valueAt(4) != 0));
    case spv::OpLogicalNotEqual:
        return constant((valueAt(3) != 0) != (valueAt(4) != 0));
    case spv::OpLogicalOr:
        return constant(valueAt(3) != 0 || valueAt(4) != 0);
    case spv::OpLogicalAnd:
        return constant(valueAt(3) != 0 && valueAt(4) != 0);
    case spv::OpLogicalNot:
        return constant(valueAt(3) == 0);
    case spv::OpSelect:
        return resolutions[valueAt(3) != 0 ? words[4] : words[5]];
    case spv::OpIEqual:
        return constant(valueAt(3) == valueAt(4));
    case spv::OpINotEqual:
        return constant(valueAt(3) != valueAt(4));
    case spv::OpUGreaterThan:
        return constant(valueAt(3) > valueAt(4));
    case spv::OpUGreaterThanEqual:
        return constant(valueAt(3) >= valueAt(4));
    case spv::OpULessThan:
        return constant(valueAt(3) < valueAt(4));
    case spv::OpULessThanEqual:
        return constant(valueAt(3) <= valueAt(4));
    case spv::OpSGreaterThan:
        return constant(signedAt(3) > signedAt(4));
    case spv::OpSGreaterThanEqual:
        return constant(signedAt(3) >= signedAt(4));
    case spv::OpSLessThan:
        return constant(signedAt(3) < signedAt(4));
    case spv::OpSLessThanEqual:
        return constant(signedAt(3) <= signedAt(4));
    case spv::OpShiftRightLogical:
        return constant(valueAt(3) >> (valueAt(4) & 31));
    case spv::OpShiftRightArithmetic:
        return constant(static_cast<std::uint32_t>(signedAt(3) >> (valueAt(4) & 31)));
    case spv::OpShiftLeftLogical:
        return constant(valueAt(3) << (valueAt(4) & 31));
    case spv::OpBitwiseOr:
        return constant(valueAt(3) | valueAt(4));
    case spv::OpBitwiseXor:
        return constant(valueAt(3) ^ valueAt(4));
    case spv::OpBitwiseAnd:
        return constant(valueAt(3) & valueAt(4));
    case spv::OpNot:
        return constant(~valueAt(3));
    case spv::OpPhi:
        // One pair left: the value of its only predecessor, even an unresolved one.
        return count == 5 ? resolutions[words[3]] : kNotConstant;
    default:
        return kNotConstant;
    }
}

void release(SpirvSpecializer::SpecializationContext& context, std::uint32_t id) {
    context.releaseList.clear();
    context.releaseList.push_back(id);
    SpirvSpecializer::releaseResults(context, context.releaseList);
}

// An OpBranchConditional on a constant becomes an OpBranch to the label it takes.
void foldBranch(SpirvSpecializer::SpecializationContext& context, std::uint32_t index) {
    const SpirvSpecializer& module = context.module;
    std::vector<std::uint32_t>& output = context.output;
    const std::uint32_t wordIndex = module.instructions[index].wordIndex;
    const std::uint32_t condition = output[wordIndex + 1];
    const bool taken = context.resolutions[condition].value != 0;
    const std::uint32_t takenLabel = output[wordIndex + (taken ? 2 : 3)];
    const std::uint32_t otherLabel = output[wordIndex + (taken ? 3 : 2)];
    const std::uint32_t end = wordIndex + wordCountOf(output[wordIndex]);
    SpirvSpecializer::removeBlock(otherLabel, context);
    // Only a malformed module can make a branch's own block die here; then
    // the branch and its condition went with it.
    if (output[wordIndex] == kNone) return;

    // The merge is the instruction before, recognised by its whole first
    // word: a word of another instruction may hold the merge opcode too.
    std::uint32_t start = wordIndex;
    if (index > 0) {
        const std::uint32_t previous = module.instructions[index - 1].wordIndex;
        if (output[previous] == kMergeFirstWord) {
            SpirvSpecializer::removeBlock(output[previous + 1], context);
            start = previous;
        }
    }
    output[start] = firstWord(spv::OpBranch, 2);
    output[start + 1] = takenLabel;
    std::fill(output.begin() + start + 2, output.begin() + end, kNone);
    release(context, condition);
}

// An OpSwitch on a constant keeps only the label it takes, as its default,
// with the module's switch constant as selector so the merge stays valid.
void foldSwitch(SpirvSpecializer::SpecializationContext& context, std::uint32_t index) {
    const SpirvSpecializer& module = context.module;
    std::vector<std::uint32_t>& output = context.output;
    const std::uint32_t wordIndex = module.instructions[index].wordIndex;
    const std::uint32_t count = wordCountOf(output[wordIndex]);
    const std::uint32_t selector = output[wordIndex + 1];
    const std::uint32_t value = context.resolutions[selector].value;

    // The word of the arc that survives: the default's, or the last matching case's.
    std::uint32_t takenAt = 2;
    for (std::uint32_t at = 3; at + 1 < count; at += 2) {
        if (output[wordIndex + at] == value) takenAt = at + 1;
    }
    const std::uint32_t target = output[wordIndex + takenAt];
    // Every other arc goes, so each block loses exactly the arcs it had from here.
    for (std::uint32_t at = 2; at < count; at += 2) {
        if (output[wordIndex] == kNone) return; // only in a malformed module, see foldBranch
        if (at != takenAt) SpirvSpecializer::removeBlock(output[wordIndex + at], context);
    }
    if (output[wordIndex] == kNone) return;

    output[wordIndex] = firstWord(spv::OpSwitch, 3);
    output[wordIndex + 1] = module.switchConstantId;
    output[wordIndex + 2] = target;
    std::fill(output.begin() + wordIndex + 3, output.begin() + wordIndex + count, kNone);
    ++context.useCounts[module.results[module.switchConstantId]];
    release(context, selector);
}

bool patchConstants(const SpirvSpecializer& module, std::span<const SpirvSpecializer::SpecConstant> constants,
                    std::vector<std::uint32_t>& output) {
    for (const SpirvSpecializer::SpecConstant& constant : constants) {
        if (constant.specId >= module.specConstants.size()) continue;
        const SpirvSpecializer::SpecConstantRecord& record = module.specConstants[constant.specId];
        if (record.instruction == SpirvSpecializer::kNone) continue;
        const std::uint32_t wordIndex = module.instructions[record.instruction].wordIndex;
        const std::uint32_t opcode = opcodeOf(output[wordIndex]);
        const std::uint32_t count = wordCountOf(output[wordIndex]);
        if (opcode != spv::OpSpecConstant) {
            std::fprintf(stderr, "Optimization error. Can't patch opCode %u.\n", opcode);
            return false;
        }
        if (count < 4) {
            std::fputs("Optimization error. Specialization constant has less words than expected.\n", stderr);
            return false;
        }
        if (constant.values.size() != count - 3) {
            std::fprintf(stderr,
                         "Optimization error. Value count for specialization constant %u differs from the expected "
                         "size.\n",
                         constant.specId);
            return false;
        }
        output[wordIndex] = firstWord(spv::OpConstant, count);
        std::copy(constant.values.begin(), constant.values.end(), output.begin() + wordIndex + 3);
        removeInstruction(output, module.instructions[record.decoration].wordIndex);
    }
    return true;
}

bool evaluateInOrder(SpirvSpecializer::SpecializationContext& context) {
    const SpirvSpecializer& module = context.module;
    std::vector<std::uint32_t>& output = context.output;
    std::vector<Resolution>& resolutions = context.resolutions;
    for (std::uint32_t index : module.order) {
        const std::uint32_t wordIndex = module.instructions[index].wordIndex;
        if (output[wordIndex] == kNone) continue;
        const std::uint32_t opcode = opcodeOf(output[wordIndex]);
        const ResultFlags flags = resultFlags(opcode);
        if (!flags.hasResult) {
            if (opcode != spv::OpBranchConditional && opcode != spv::OpSwitch) continue;
            if (resolutions[output[wordIndex + 1]].state != SpirvSpecializer::kConstant) continue;
            if (opcode == spv::OpBranchConditional) {
                foldBranch(context, index);
            } else {
                foldSwitch(context, index);
            }
            continue;
        }

        SpirvSpecializer::OperandLayout layout = SpirvSpecializer::operandLayout(opcode);
        if (opcode == spv::OpPhi && !SpirvSpecializer::fixPhi(index, context)) return false;
        const std::uint32_t* words = output.data() + wordIndex;
        const std::uint32_t resultId = words[flags.hasResultType ? 2 : 1];
        bool solved = true;
        bool constantOperands = forEachIdOperand(words, wordCountOf(words[0]), layout, [&](std::uint32_t id) {
            const std::uint32_t state = resolutions[id].state;
            if (state == SpirvSpecializer::kUnresolved && opcode != spv::OpPhi) {
                std::fprintf(stderr, "Error in resolution of the operations. Operand %u was not solved.\n", id);
                solved = false;
                return false;
            }
            return state != SpirvSpecializer::kNotConstant;
        });
        if (!solved) return false;
        resolutions[resultId] = constantOperands ? evaluate(module, output, resolutions, words) : kNotConstant;
    }
    return true;
}

// Debug names go with optimization: they name ids that may be gone.
bool isDropped(std::uint32_t opcode, bool optimize) {
    return optimize && (opcode == spv::OpSource || opcode == spv::OpName || opcode == spv::OpMemberName);
}

// Words only move towards the start, so the module compacts in place. The
// boundaries of its blocks are noted on the way when they are to be ordered.
void compact(const SpirvSpecializer& module, std::vector<std::uint32_t>& output, bool optimize, bool noteBoundaries,
             std::vector<BlockBoundary>& boundaries) {
    boundaries.clear();
    std::uint32_t write = kHeaderWords;
    std::uint32_t last = kNone;
    std::uint32_t beforeLast = kNone;
    for (const SpirvSpecializer::InstructionRecord& instruction : module.instructions) {
        const std::uint32_t first = output[instruction.wordIndex];
        if (first == kNone) continue;
        const std::uint32_t opcode = opcodeOf(first);
        if (isDropped(opcode, optimize)) continue;
        if (noteBoundaries && (opcode == spv::OpLabel || opcode == spv::OpFunctionEnd)) {
            boundaries.push_back({write, last, beforeLast});
        }
        const std::uint32_t count = wordCountOf(first);
        if (write != instruction.wordIndex) {
            std::memmove(output.data() + write, output.data() + instruction.wordIndex, count * sizeof(std::uint32_t));
        }
        beforeLast = last;
        last = write;
        write += count;
    }
    output.resize(write);
}

} // namespace

bool SpirvSpecializer::specialize(std::span<const SpecConstant> constants, std::vector<std::uint32_t>& output,
                                  bool optimize) const {
    if (!parsed) {
        std::fputs("Optimization error. The SPIR-V module was not parsed.\n", stderr);
        output.clear();
        return false;
    }
    Workspace& local = workspace;
    SpecializationContext context{*this,
                                  local.remainingInDegrees,
                                  local.useCounts,
                                  local.resolutions,
                                  local.releaseList,
                                  local.droppedValues,
                                  local.labelStack,
                                  local.operandList,
                                  output};
    // A partly rewritten module must never reach a caller.
    if (!specializeInto(constants, context, optimize)) {
        output.clear();
        return false;
    }
    // A fold can leave a block reached only from blocks written after it,
    // but only where a branch goes back in the module.
    const bool orderMayBreak = optimize && !forwardBranchesOnly;
    compact(*this, output, optimize, orderMayBreak, local.blockOrder.boundaries);
    if (orderMayBreak) orderBlocks(output, static_cast<std::uint32_t>(results.size()), local.blockOrder);
    return true;
}

bool SpirvSpecializer::specializeInto(std::span<const SpecConstant> constants, SpecializationContext& context,
                                      bool optimize) const {
    std::vector<std::uint32_t>& output = context.output;
    context.resolutions.assign(results.size(), ResolutionRecord{});
    context.remainingInDegrees.assign(inDegrees.begin(), inDegrees.end());
    context.useCounts.assign(outDegrees.begin(), outDegrees.end());
    output.assign(data, data + wordCount);
    // A folded switch names the switch constant, so no earlier fold may
    // release it before the switch is rewritten.
    if (hasSwitch) ++context.useCounts[results[switchConstantId]];

    if (!patchConstants(*this, constants, output)) return false;

    if (optimize) {
        if (!evaluateInOrder(context)) return false;
        for (std::uint32_t decoration : decorations) {
            const std::uint32_t wordIndex = instructions[decoration].wordIndex;
            if (output[wordIndex] == kNone) continue;
            const std::uint32_t target = instructions[results[output[wordIndex + 1]]].wordIndex;
            if (output[target] == kNone) removeInstruction(output, wordIndex);
        }
    }

    for (std::uint32_t phi : phis) {
        if (output[instructions[phi].wordIndex] != kNone && !fixPhi(phi, context)) return false;
    }

    return true;
}

} // namespace Plix
