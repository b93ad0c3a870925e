// Removing what specialization leaves dead: blocks that no branch reaches any
// more, results that lost their last use, and OpPhi pairs of vanished
// predecessors. Removed instructions are overwritten with kNone words in
// place; nothing moves until the final compaction.

#include "spirv_block_removal.h"

namespace Plix {

namespace spirv {

// Every later walk tells a removed instruction by its first word alone, so that word must become
// kNone along with the rest.
void removeInstruction(std::vector<std::uint32_t>& output, std::uint32_t wordIndex) {
    const std::uint32_t count = wordCountOf(output[wordIndex]);
    std::fill_n(output.begin() + wordIndex, count, kNone);
}

} // namespace spirv

using namespace spirv;

namespace {

// Instructions whose removal would break the module or drop an effect even
// when nothing uses their result: a function's own header and parameters
// and a call, which may store.
bool isKeptWithoutUses(std::uint32_t opcode) {
    return opcode == spv::OpFunction || opcode == spv::OpFunctionParameter || opcode == spv::OpFunctionCall ||
           opcode == spv::OpLabel;
}

// Whether the block of `parentLabel` is still there and ends in a branch to `blockLabel`.
bool parentBranchesTo(const SpirvSpecializer::SpecializationContext& context, std::uint32_t parentLabel,
                      std::uint32_t blockLabel) {
    const SpirvSpecializer& module = context.module;
    const std::vector<std::uint32_t>& output = context.output;
    const std::uint32_t parent = module.results[parentLabel];
    // A parent label that was never defined, or whose block is already wiped, cannot be a
    // predecessor any more.
    if (parent == kNone || output[module.instructions[parent].wordIndex] == kNone) return false;
    // Only the block's first live terminator decides. Merge instructions are not terminators and
    // are stepped over, so their targets never count. Reaching another label or the function end
    // first means the block has no terminator left and branches nowhere.
    for (std::uint32_t index = parent + 1; index < module.instructions.size(); ++index) {
        const std::uint32_t* words = output.data() + module.instructions[index].wordIndex;
        if (words[0] == kNone) continue;
        const std::uint32_t opcode = opcodeOf(words[0]);
        if (opcode == spv::OpLabel || opcode == spv::OpFunctionEnd) return false;
        if (!isTerminator(opcode)) continue;
        bool names = false;
        forEachNamedLabel(words, wordCountOf(words[0]),
                          [&](std::uint32_t label) { names = names || label == blockLabel; });
        return names;
    }
    return false;
}

} // namespace

// Each id popped loses one use. Only the drop from 1 to 0 wipes its instruction and queues that
// instruction's own id operands, so dead chains unwind without recursion. Example: with %a = IAdd
// %b %c, where %b has no other use and %c has two, popping %a at count 1 wipes it and queues %b
// and %c. %b then goes to 0 and is wiped, while %c drops to 1 and stays.
void SpirvSpecializer::releaseResults(SpecializationContext& context, std::vector<std::uint32_t>& worklist) {
    const SpirvSpecializer& module = context.module;
    std::vector<std::uint32_t>& output = context.output;
    while (!worklist.empty()) {
        const std::uint32_t id = worklist.back();
        worklist.pop_back();
        const std::uint32_t index = module.results[id];
        const std::uint32_t wordIndex = module.instructions[index].wordIndex;
        const std::uint32_t first = output[wordIndex];
        // An instruction already wiped, on its own or inside a removed block, is skipped without
        // touching its count.
        if (first == kNone) continue;
        std::uint32_t& uses = context.useCounts[index];
        // A count already at zero is never decremented, so it cannot wrap around.
        if (uses == 0 || --uses != 0) continue;
        // A label reaching zero uses stays as well; blocks go only through removeBlock.
        if (isKeptWithoutUses(opcodeOf(first))) continue;
        // Operands are read before the words are wiped. The callback returns true so that every
        // operand is queued.
        forEachIdOperand(output.data() + wordIndex, wordCountOf(first), operandLayout(opcodeOf(first)),
                         [&](std::uint32_t operand) {
                             worklist.push_back(operand);
                             return true;
                         });
        removeInstruction(output, wordIndex);
    }
}

// Releases one arc into the block of `labelId`. A block whose last arc goes is wiped from its
// label to its terminator, and each label it names is released in turn, so blocks reached only
// through it follow. Example: a merge block with two arcs in survives the first release (2 to 1)
// and is wiped on the second.
void SpirvSpecializer::removeBlock(std::uint32_t labelId, SpecializationContext& context) {
    const SpirvSpecializer& module = context.module;
    std::vector<std::uint32_t>& output = context.output;
    std::vector<std::uint32_t>& labels = context.labelStack;
    std::vector<std::uint32_t>& operands = context.operandList;
    labels.clear();
    operands.clear();
    labels.push_back(labelId);
    while (!labels.empty()) {
        const std::uint32_t label = labels.back();
        labels.pop_back();
        const std::uint32_t labelIndex = module.results[label];
        // The opcode is read from the original words, and anything that is not an OpLabel has no
        // in-degree to release.
        if (labelIndex == kNone || opcodeOf(module.data[module.instructions[labelIndex].wordIndex]) != spv::OpLabel) {
            continue;
        }
        std::uint32_t& arcsLeft = context.remainingInDegrees[labelIndex];
        if (arcsLeft == 0 || --arcsLeft != 0) continue;

        // The block is dead: everything from its label to its terminator goes.
        for (std::uint32_t index = labelIndex; index < module.instructions.size(); ++index) {
            const std::uint32_t wordIndex = module.instructions[index].wordIndex;
            const std::uint32_t* words = output.data() + wordIndex;
            if (words[0] == kNone) continue;
            const std::uint32_t opcode = opcodeOf(words[0]);
            // Only a malformed block lacks a terminator; never run into the next one.
            if (index != labelIndex && (opcode == spv::OpLabel || opcode == spv::OpFunctionEnd)) break;
            const std::uint32_t count = wordCountOf(words[0]);
            // Merge and continue targets are released as well as branch targets, since each named
            // label is one arc into its block.
            forEachNamedLabel(words, count, [&](std::uint32_t named) { labels.push_back(named); });
            forEachIdOperand(words, count, operandLayout(opcode), [&](std::uint32_t operand) {
                operands.push_back(operand);
                return true;
            });
            removeInstruction(output, wordIndex);
            if (isTerminator(opcode)) break;
        }
    }
    // Releasing only after every dead block is gone means a value defined in one wiped block and
    // used in another is skipped as gone rather than counted down.
    releaseResults(context, operands);
}

// Keeps only the (value, parent) pairs whose parent still branches to the phi's own block,
// compacts them to the front, shortens the instruction and releases the dropped values.
bool SpirvSpecializer::fixPhi(std::uint32_t phiInstruction, SpecializationContext& context) {
    const SpirvSpecializer& module = context.module;
    std::vector<std::uint32_t>& output = context.output;

    std::uint32_t blockLabel = kNone;
    // The label is located through the original words, but its id is read from `output`, so a
    // wiped label reads kNone and ends in the failure below.
    for (std::uint32_t index = phiInstruction; index >= 1; --index) {
        const std::uint32_t wordIndex = module.instructions[index].wordIndex;
        if (opcodeOf(module.data[wordIndex]) == spv::OpLabel) {
            blockLabel = output[wordIndex + 1];
            break;
        }
    }
    if (blockLabel == kNone) {
        std::fputs("Unable to find a label before OpPhi.\n", stderr);
        return false;
    }

    const std::uint32_t wordIndex = module.instructions[phiInstruction].wordIndex;
    std::uint32_t* words = output.data() + wordIndex;
    const std::uint32_t count = wordCountOf(words[0]);
    std::vector<std::uint32_t>& dropped = context.droppedValues;
    dropped.clear();
    // Pairs start after the first word, the result type and the result id. Example: in a 7-word
    // phi with pairs at 3–4 and 5–6, if only the second parent still branches here, it moves to
    // 3–4. The first word then says 5, and words 5–6 become kNone for the compaction to drop.
    std::uint32_t kept = 3;
    for (std::uint32_t at = 3; at + 1 < count; at += 2) {
        const std::uint32_t value = words[at];
        const std::uint32_t parent = words[at + 1];
        if (parentBranchesTo(context, parent, blockLabel)) {
            words[kept] = value;
            words[kept + 1] = parent;
            kept += 2;
        } else {
            dropped.push_back(value);
        }
    }
    words[0] = firstWord(spv::OpPhi, kept);
    std::fill(words + kept, words + count, kNone);
    releaseResults(context, dropped);
    return true;
}

} // namespace Plix
