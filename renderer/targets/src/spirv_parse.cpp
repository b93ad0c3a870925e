// Parsing a module: header checks and the instruction index, the dependency
// graph between instructions, and the evaluation order.

#include "spirv_opcodes.h"

#include <algorithm>
#include <cstdio>
#include <span>
#include <utility>
#include <vector>

namespace Plix {

namespace {

using namespace spirv;

constexpr std::uint32_t kMaxVersion = 0x10600;
// The universal limit of SPIR-V on ids; a larger bound would only make the
// id table huge.
constexpr std::uint32_t kMaxIdBound = 0x3FFFFF;
// The ubershaders use SpecIds 0 to 4; the table is indexed by SpecId.
constexpr std::uint32_t kMaxSpecId = 1023;

bool fail(const char* message) {
    std::fputs(message, stderr);
    return false;
}

struct ControlFlowFacts {
    bool backEdge = false;           // a cycle reachable from a function's entry
    bool forwardBranchesOnly = true; // every branch names a block later in the module
};

// Whether a function's control flow has a cycle: a depth-first walk from each
// function's entry block that reaches a block still on its own path has
// found a back edge. Module order says nothing about it: a merge block may
// come before a block that branches to it. Folding may then leave the merge
// before its only remaining predecessor, so whether every branch goes
// forward in the module is noted as well. The labels are known to be valid.
ControlFlowFacts controlFlowFacts(const std::uint32_t* data,
                                  std::span<const SpirvSpecializer::InstructionRecord> instructions,
                                  std::span<const std::uint32_t> results) {
    ControlFlowFacts facts;
    constexpr std::uint32_t kNoBlock = SpirvSpecializer::kNone;
    std::vector<std::uint32_t> blockOfId(results.size(), kNoBlock);
    std::vector<std::uint32_t> firstEdge; // per block, into targets; one more entry closes the last
    std::vector<std::uint32_t> targets;   // label ids, mapped to blocks below
    std::vector<std::uint32_t> entries;
    bool entryPending = false;
    for (const SpirvSpecializer::InstructionRecord& instruction : instructions) {
        const std::uint32_t* words = data + instruction.wordIndex;
        switch (opcodeOf(words[0])) {
        case spv::OpFunction:
            entryPending = true;
            break;
        case spv::OpLabel:
            if (entryPending) entries.push_back(static_cast<std::uint32_t>(firstEdge.size()));
            entryPending = false;
            blockOfId[words[1]] = static_cast<std::uint32_t>(firstEdge.size());
            firstEdge.push_back(static_cast<std::uint32_t>(targets.size()));
            break;
        case spv::OpBranch:
        case spv::OpBranchConditional:
        case spv::OpSwitch:
            forEachNamedLabel(words, wordCountOf(words[0]), [&](std::uint32_t label) { targets.push_back(label); });
            break;
        default:
            break;
        }
    }
    firstEdge.push_back(static_cast<std::uint32_t>(targets.size()));
    for (std::uint32_t& target : targets)
        target = blockOfId[target];
    for (std::uint32_t block = 0; block + 1 < firstEdge.size(); ++block) {
        for (std::uint32_t edge = firstEdge[block]; edge < firstEdge[block + 1]; ++edge) {
            facts.forwardBranchesOnly = facts.forwardBranchesOnly && targets[edge] > block;
        }
    }

    enum : std::uint8_t { kUnseen, kOnPath, kDone };
    std::vector<std::uint8_t> state(firstEdge.size() - 1, kUnseen);
    std::vector<std::pair<std::uint32_t, std::uint32_t>> path; // block, next edge
    for (const std::uint32_t entry : entries) {
        if (state[entry] != kUnseen) continue;
        state[entry] = kOnPath;
        path.push_back({entry, firstEdge[entry]});
        while (!path.empty()) {
            auto& [block, edge] = path.back();
            if (edge == firstEdge[block + 1]) {
                state[block] = kDone;
                path.pop_back();
                continue;
            }
            const std::uint32_t next = targets[edge++];
            if (next == kNoBlock || state[next] == kDone) continue;
            if (state[next] == kOnPath) {
                facts.backEdge = true;
                return facts;
            }
            state[next] = kOnPath;
            path.push_back({next, firstEdge[next]});
        }
    }
    return facts;
}

} // namespace

void SpirvSpecializer::clear() {
    data = nullptr;
    wordCount = 0;
    instructions.clear();
    inDegrees.clear();
    outDegrees.clear();
    order.clear();
    results.clear();
    specConstants.clear();
    decorations.clear();
    phis.clear();
    arcs.clear();
    switchConstantId = kNone;
    hasSwitch = false;
    forwardBranchesOnly = false;
    parsed = false;
}

bool SpirvSpecializer::parse(const std::uint32_t* moduleData, std::size_t byteSize) {
    // A stale switch constant of an earlier module would name an id of the
    // wrong module, so the whole record starts afresh.
    clear();
    parsed = indexInstructions(moduleData, byteSize) && link() && sort();
    if (!parsed) clear();
    return parsed;
}

bool SpirvSpecializer::indexInstructions(const std::uint32_t* moduleData, std::size_t byteSize) {
    data = moduleData;
    wordCount = byteSize / 4;
    if (byteSize < kHeaderWords * 4) return fail("Not enough words in SPIR-V.\n");
    if (data[0] != kMagic) return fail("Invalid SPIR-V Magic Number on header.\n");
    if (data[1] > kMaxVersion) {
        std::fprintf(stderr, "SPIR-V Version is too new for the library. Max version for the library is 0x%X.\n",
                     kMaxVersion);
        return false;
    }
    const std::uint32_t bound = data[3];
    if (bound > kMaxIdBound) {
        std::fprintf(stderr, "SPIR-V Parsing error. Invalid ID bound: %u.\n", bound);
        return false;
    }
    if (wordCount > kNone) {
        std::fprintf(stderr, "SPIR-V Parsing error. Module of %llu words is too large.\n",
                     static_cast<unsigned long long>(wordCount));
        return false;
    }
    const std::size_t expected = std::min<std::uint64_t>(bound, wordCount);
    instructions.reserve(expected);
    arcs.reserve(expected);
    results.assign(bound, kNone);

    for (std::uint64_t at = kHeaderWords; at < wordCount;) {
        const std::uint32_t first = data[at];
        const std::uint32_t opcode = opcodeOf(first);
        const std::uint32_t count = wordCountOf(first);
        // The walk trusts nothing: a word count of 0 would never advance and
        // one past the end would read beyond the module, and an instruction
        // shorter than the grammar allows would lend its words to the next.
        if (count == 0 || at + count > wordCount) {
            std::fprintf(stderr, "SPIR-V Parsing error. Invalid word count %u at word %llu.\n", count,
                         static_cast<unsigned long long>(at));
            return false;
        }
        if (count < opcodeMinWordCount(opcode)) {
            std::fprintf(stderr, "SPIR-V Parsing error. %s at word %llu has too few words.\n", opcodeName(opcode),
                         static_cast<unsigned long long>(at));
            return false;
        }
        const auto index = static_cast<std::uint32_t>(instructions.size());
        const ResultFlags flags = resultFlags(opcode);
        if (flags.hasResult) {
            const std::uint32_t id = data[at + 1 + (flags.hasResultType ? 1 : 0)];
            if (id >= bound) {
                std::fprintf(stderr, "SPIR-V Parsing error. Invalid Result ID: %u.\n", id);
                return false;
            }
            if (results[id] != kNone) {
                std::fprintf(stderr, "SPIR-V Parsing error. Result %u is defined twice.\n", id);
                return false;
            }
            results[id] = index;
        }
        if (opcode == spv::OpDecorate || opcode == spv::OpMemberDecorate) decorations.push_back(index);
        if (opcode == spv::OpPhi) phis.push_back(index);
        instructions.push_back({static_cast<std::uint32_t>(at), kNone});
        at += count;
    }
    return true;
}

void SpirvSpecializer::addArc(std::uint32_t from, std::uint32_t to) {
    arcs.push_back({to, instructions[from].firstArc});
    instructions[from].firstArc = static_cast<std::uint32_t>(arcs.size() - 1);
}

bool SpirvSpecializer::link() {
    const auto resultCount = static_cast<std::uint32_t>(results.size());
    auto isDefined = [&](std::uint32_t id) { return id < resultCount && results[id] != kNone; };
    auto opcodeOfId = [&](std::uint32_t id) { return opcodeOf(data[instructions[results[id]].wordIndex]); };
    auto isLabel = [&](std::uint32_t id) { return isDefined(id) && opcodeOfId(id) == spv::OpLabel; };

    for (std::uint32_t index = 0; index < instructions.size(); ++index) {
        const std::uint32_t* words = data + instructions[index].wordIndex;
        const std::uint32_t opcode = opcodeOf(words[0]);
        const std::uint32_t count = wordCountOf(words[0]);
        if (!isSupportedOpcode(opcode)) {
            std::fprintf(stderr, "%s is not supported yet.\n", opcodeName(opcode));
            return false;
        }

        if (resultFlags(opcode).hasResultType) {
            const std::uint32_t typeId = words[1];
            if (typeId >= resultCount) {
                std::fprintf(stderr, "SPIR-V Parsing error. Invalid Type ID: %u.\n", typeId);
                return false;
            }
            if (results[typeId] == kNone) {
                std::fprintf(stderr, "SPIR-V Parsing error. Result %u is not valid.\n", typeId);
                return false;
            }
            addArc(results[typeId], index);
            if (opcode == spv::OpConstant && switchConstantId == kNone && opcodeOfId(typeId) == spv::OpTypeInt) {
                switchConstantId = words[2];
            }
        }

        bool operandsValid = forEachIdOperand(words, count, operandLayout(opcode), [&](std::uint32_t id) {
            if (id >= resultCount) {
                std::fprintf(stderr, "SPIR-V Parsing error. Invalid Operand ID: %u.\n", id);
                return false;
            }
            if (results[id] == kNone) {
                std::fprintf(stderr, "SPIR-V Parsing error. Result %u is not valid.\n", id);
                return false;
            }
            addArc(results[id], index);
            return true;
        });
        if (!operandsValid) return false;

        switch (opcode) {
        case spv::OpPhi:
            for (std::uint32_t at = 4; at < count; at += 2) {
                if (!isLabel(words[at])) {
                    std::fprintf(stderr, "SPIR-V Parsing error. Invalid Parent ID: %u.\n", words[at]);
                    return false;
                }
                addArc(results[words[at]], index);
            }
            break;
        case spv::OpSwitch: {
            // Case literals are read as one word each; a wider selector
            // would have its literals taken for labels.
            const std::uint32_t* selector = data + instructions[results[words[1]]].wordIndex;
            if (resultFlags(opcodeOf(selector[0])).hasResultType && isDefined(selector[1])) {
                const std::uint32_t* type = data + instructions[results[selector[1]]].wordIndex;
                if (opcodeOf(type[0]) == spv::OpTypeInt && type[2] > 32) {
                    std::fprintf(stderr, "SPIR-V Parsing error. Switch selector %u is wider than 32 bits.\n", words[1]);
                    return false;
                }
            }
            hasSwitch = true;
            [[fallthrough]];
        }
        case spv::OpLoopMerge:
        case spv::OpSelectionMerge:
        case spv::OpBranch:
        case spv::OpBranchConditional: {
            bool labelsValid = true;
            forEachNamedLabel(words, count, [&](std::uint32_t label) {
                if (!labelsValid) return;
                if (!isLabel(label)) {
                    std::fprintf(stderr, "SPIR-V Parsing error. Invalid Operand ID: %u.\n", label);
                    labelsValid = false;
                    return;
                }
                addArc(index, results[label]);
            });
            if (!labelsValid) return false;
            break;
        }
        case spv::OpDecorate:
            if (words[2] == spv::DecorationSpecId) {
                if (count < 4) {
                    std::fprintf(stderr, "SPIR-V Parsing error. %s at word %u has too few words.\n", opcodeName(opcode),
                                 instructions[index].wordIndex);
                    return false;
                }
                const std::uint32_t target = words[1];
                if (!isDefined(target)) {
                    std::fprintf(stderr, "SPIR-V Parsing error. Invalid Operand ID: %u.\n", target);
                    return false;
                }
                const std::uint32_t specId = words[3];
                if (specId > kMaxSpecId) {
                    std::fprintf(stderr, "SPIR-V Parsing error. SpecId %u is too large.\n", specId);
                    return false;
                }
                if (specConstants.size() <= specId) specConstants.resize(specId + 1);
                specConstants[specId] = {results[target], index};
            }
            break;
        default:
            break;
        }
    }

    if (hasSwitch && switchConstantId == kNone) {
        return fail("Unable to find an OpConstantInt to use as replacement for switches. Adding this instruction "
                    "automatically is not supported yet.\n");
    }
    return true;
}

bool SpirvSpecializer::sort() {
    const auto count = static_cast<std::uint32_t>(instructions.size());
    inDegrees.assign(count, 0);
    outDegrees.assign(count, 0);
    for (std::uint32_t from = 0; from < count; ++from) {
        for (std::uint32_t arc = instructions[from].firstArc; arc != kNone; arc = arcs[arc].next) {
            ++inDegrees[arcs[arc].instruction];
            ++outDegrees[from];
        }
    }
    // A loop is refused even without an OpPhi to close a cycle in the
    // instruction graph: folding inside a loop would break its structure.
    const ControlFlowFacts facts = controlFlowFacts(data, instructions, results);
    forwardBranchesOnly = facts.forwardBranchesOnly;

    // Kahn's sort; `order` holds the topological order until the depths are known.
    std::vector<std::uint32_t> remaining = inDegrees;
    std::vector<std::uint32_t> stack;
    stack.reserve(count);
    for (std::uint32_t index = 0; index < count; ++index) {
        if (remaining[index] == 0) stack.push_back(index);
    }
    order.clear();
    order.reserve(count);
    while (!stack.empty()) {
        const std::uint32_t index = stack.back();
        stack.pop_back();
        order.push_back(index);
        for (std::uint32_t arc = instructions[index].firstArc; arc != kNone; arc = arcs[arc].next) {
            if (--remaining[arcs[arc].instruction] == 0) stack.push_back(arcs[arc].instruction);
        }
    }
    if (facts.backEdge || order.size() < count) {
        return fail("Sorting shader failed, possibly due to a cyclic dependency in the instruction graph (possibly "
                    "from loop operations).\n");
    }

    // Depth: the longest path from an instruction without incoming arcs.
    std::vector<std::uint32_t>& depths = remaining;
    std::fill(depths.begin(), depths.end(), 0);
    std::uint32_t maxDepth = 0;
    for (std::uint32_t index : order) {
        for (std::uint32_t arc = instructions[index].firstArc; arc != kNone; arc = arcs[arc].next) {
            std::uint32_t& target = depths[arcs[arc].instruction];
            target = std::max(target, depths[index] + 1);
            maxDepth = std::max(maxDepth, target);
        }
    }

    // Counting sort by depth; walking indices upwards keeps equal depths in index order.
    std::vector<std::uint32_t> starts(std::size_t{maxDepth} + 2, 0);
    for (std::uint32_t depth : depths)
        ++starts[depth + 1];
    for (std::size_t depth = 1; depth < starts.size(); ++depth)
        starts[depth] += starts[depth - 1];
    for (std::uint32_t index = 0; index < count; ++index)
        order[starts[depths[index]]++] = index;
    return true;
}

} // namespace Plix
