// Block order after specialization. A block reachable from its function's
// entry must come after its immediate dominator; blocks nothing reaches may
// stand anywhere. Folding only removes arcs, so the order of the module
// stays valid almost always: one walk in module order proves it, and only
// when that walk fails are the dominators computed, and the blocks sorted
// only when one of them really comes before its dominator.

#include "spirv_block_order.h"

#include "spirv_opcodes.h"

#include <algorithm>
#include <functional>

namespace Plix::spirv {

namespace {

// The index among the function's blocks of the block labelled `label`;
// kNone for a label of no block of this function.
std::uint32_t blockIndex(const BlockOrderWorkspace& work, std::uint32_t label) {
    if (label >= work.blockOfId.size()) return kNone;
    const std::uint32_t index = work.blockOfId[label];
    return index < work.blocks.size() && work.blocks[index].label == label ? index : kNone;
}

// Calls `visit(index)` for every block that the instruction at `wordIndex`
// names; nothing for kNone.
template <typename Visit>
void forEachNamedBlock(const std::vector<std::uint32_t>& output, const BlockOrderWorkspace& work,
                       std::uint32_t wordIndex, Visit&& visit) {
    if (wordIndex == kNone) return;
    const std::uint32_t* words = output.data() + wordIndex;
    forEachNamedLabel(words, wordCountOf(words[0]), [&](std::uint32_t label) {
        const std::uint32_t index = blockIndex(work, label);
        if (index != kNone) visit(index);
    });
}

// Whether a walk in module order that follows the branches out of the blocks
// it has reached never meets a branch to an earlier block it has not
// reached. Then every reachable block is reached from an earlier one, so
// it has a path from the entry through earlier blocks only; each block that
// dominates it lies on that path and comes before it.
bool reachedInModuleOrder(const std::vector<std::uint32_t>& output, BlockOrderWorkspace& work) {
    std::vector<std::uint8_t>& reached = work.reached;
    reached.assign(work.blocks.size(), 0);
    reached[0] = 1;
    for (std::uint32_t block = 0; block < work.blocks.size(); ++block) {
        if (!reached[block]) continue;
        bool inOrder = true;
        forEachNamedBlock(output, work, work.blocks[block].terminator, [&](std::uint32_t next) {
            if (next > block) {
                reached[next] = 1;
            } else {
                inOrder = inOrder && reached[next];
            }
        });
        if (!inOrder) return false;
    }
    return true;
}

void markReachable(const std::vector<std::uint32_t>& output, BlockOrderWorkspace& work) {
    std::vector<std::uint8_t>& reached = work.reached;
    std::vector<std::uint32_t>& stack = work.stack;
    reached.assign(work.blocks.size(), 0);
    reached[0] = 1;
    stack.assign(1, 0);
    while (!stack.empty()) {
        const std::uint32_t block = stack.back();
        stack.pop_back();
        forEachNamedBlock(output, work, work.blocks[block].terminator, [&](std::uint32_t next) {
            if (!reached[next]) {
                reached[next] = 1;
                stack.push_back(next);
            }
        });
    }
}

// Calls `visit(index)` for every arc that the order must keep: the branch,
// merge and continue arcs out of a reachable block. Arcs out of a block
// nothing reaches constrain nothing.
template <typename Visit>
void forEachOrderingArc(const std::vector<std::uint32_t>& output, const BlockOrderWorkspace& work, std::uint32_t block,
                        Visit&& visit) {
    if (!work.reached[block]) return;
    forEachNamedBlock(output, work, work.blocks[block].merge, visit);
    forEachNamedBlock(output, work, work.blocks[block].terminator, visit);
}

// Fills `order` with a topological order of the ordering arcs that takes, of
// the blocks ready, the one first in the module: each construct's header
// comes before its body and merge, and blocks that need not move keep their
// places relative to each other. False if the arcs have a cycle, which no
// parsed module has among its reachable blocks.
bool sortBlocks(const std::vector<std::uint32_t>& output, BlockOrderWorkspace& work) {
    const auto count = static_cast<std::uint32_t>(work.blocks.size());
    std::vector<std::uint32_t>& arcsLeft = work.dominators; // until the dominators are computed
    std::vector<std::uint32_t>& heap = work.stack;
    arcsLeft.assign(count, 0);
    for (std::uint32_t block = 0; block < count; ++block) {
        forEachOrderingArc(output, work, block, [&](std::uint32_t next) { ++arcsLeft[next]; });
    }
    heap.clear();
    for (std::uint32_t block = 0; block < count; ++block) {
        if (arcsLeft[block] == 0) heap.push_back(block);
    }
    std::make_heap(heap.begin(), heap.end(), std::greater<>());
    work.order.clear();
    while (!heap.empty()) {
        std::pop_heap(heap.begin(), heap.end(), std::greater<>());
        const std::uint32_t block = heap.back();
        heap.pop_back();
        work.order.push_back(block);
        forEachOrderingArc(output, work, block, [&](std::uint32_t next) {
            if (--arcsLeft[next] == 0) {
                heap.push_back(next);
                std::push_heap(heap.begin(), heap.end(), std::greater<>());
            }
        });
    }
    return work.order.size() == count;
}

// Whether every reachable block comes after its immediate dominator in the
// module. The dominators are found as Cooper, Harvey and Kennedy do, in one
// pass since the reachable blocks form no cycle: visited in `order`, a
// block's predecessors all come first, and each branch narrows the
// dominator of its target to the nearest common dominator so far.
bool followsDominators(const std::vector<std::uint32_t>& output, BlockOrderWorkspace& work) {
    const auto count = static_cast<std::uint32_t>(work.blocks.size());
    std::vector<std::uint32_t>& ranks = work.stack;
    std::vector<std::uint32_t>& dominators = work.dominators;
    ranks.assign(count, 0);
    for (std::uint32_t rank = 0; rank < count; ++rank)
        ranks[work.order[rank]] = rank;
    auto nearestCommon = [&](std::uint32_t a, std::uint32_t b) {
        while (a != b) {
            while (ranks[a] > ranks[b])
                a = dominators[a];
            while (ranks[b] > ranks[a])
                b = dominators[b];
        }
        return a;
    };
    dominators.assign(count, kNone);
    dominators[0] = 0;
    for (const std::uint32_t block : work.order) {
        if (!work.reached[block]) continue;
        forEachNamedBlock(output, work, work.blocks[block].terminator, [&](std::uint32_t next) {
            if (next == 0) return; // only a malformed module branches to its entry
            dominators[next] = dominators[next] == kNone ? block : nearestCommon(block, dominators[next]);
        });
    }
    for (std::uint32_t block = 1; block < count; ++block) {
        if (work.reached[block] && dominators[block] > block) return false;
    }
    return true;
}

// Writes the function's blocks, which run from the first block's label to
// `end`, in `order`. The words keep their total, so nothing else moves.
void rewriteBlocks(std::vector<std::uint32_t>& output, BlockOrderWorkspace& work, std::uint32_t end) {
    const std::vector<BlockRecord>& blocks = work.blocks;
    const std::uint32_t begin = blocks.front().begin;
    work.words.assign(output.begin() + begin, output.begin() + end);
    std::uint32_t write = begin;
    for (const std::uint32_t block : work.order) {
        const std::uint32_t from = blocks[block].begin - begin;
        const std::uint32_t to = (block + 1 < blocks.size() ? blocks[block + 1].begin : end) - begin;
        std::copy(work.words.begin() + from, work.words.begin() + to, output.begin() + write);
        write += to - from;
    }
}

void orderFunction(std::vector<std::uint32_t>& output, BlockOrderWorkspace& work, std::uint32_t end) {
    if (work.blocks.size() < 2 || reachedInModuleOrder(output, work)) return;
    markReachable(output, work);
    if (!sortBlocks(output, work) || followsDominators(output, work)) return;
    rewriteBlocks(output, work, end);
}

} // namespace

void orderBlocks(std::vector<std::uint32_t>& output, std::uint32_t idBound, BlockOrderWorkspace& workspace) {
    BlockOrderWorkspace& work = workspace;
    if (work.blockOfId.size() < idBound) work.blockOfId.resize(idBound);
    work.blocks.clear();
    for (const BlockBoundary& boundary : work.boundaries) {
        // The block before ends at this boundary, with its terminator, after its merge if it has one.
        if (!work.blocks.empty() && boundary.last != kNone && boundary.last > work.blocks.back().begin) {
            BlockRecord& block = work.blocks.back();
            if (isTerminator(opcodeOf(output[boundary.last]))) block.terminator = boundary.last;
            if (boundary.beforeLast != kNone && boundary.beforeLast > block.begin) {
                const std::uint32_t opcode = opcodeOf(output[boundary.beforeLast]);
                if (opcode == spv::OpSelectionMerge || opcode == spv::OpLoopMerge) block.merge = boundary.beforeLast;
            }
        }
        const std::uint32_t* words = output.data() + boundary.at;
        if (opcodeOf(words[0]) == spv::OpLabel) {
            if (words[1] < idBound) work.blockOfId[words[1]] = static_cast<std::uint32_t>(work.blocks.size());
            work.blocks.push_back({words[1], boundary.at, kNone, kNone});
        } else {
            orderFunction(output, work, boundary.at);
            work.blocks.clear();
        }
    }
}

} // namespace Plix::spirv
