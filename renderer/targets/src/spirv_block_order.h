#pragma once
// Putting the blocks of a specialized module back into an order SPIR-V
// accepts. Folding a branch can leave a block reached only from blocks that
// come after it in the module (a merge block written before the arm that now
// alone reaches it), and a block must follow every block that dominates it.

#include <cstdint>
#include <vector>

namespace Plix::spirv {

// Where a block or a function ends, noted while the specialized module is
// compacted: the word of an OpLabel or OpFunctionEnd in the compacted
// module, and of the two instructions before it (kNone where there are none).
struct BlockBoundary {
    std::uint32_t at;
    std::uint32_t last;
    std::uint32_t beforeLast;
};

struct BlockRecord {
    std::uint32_t label;      // its id
    std::uint32_t begin;      // word of its OpLabel
    std::uint32_t merge;      // word of its OpSelectionMerge or OpLoopMerge, kNone without one
    std::uint32_t terminator; // word of its terminator, kNone in a malformed block
};

// The working vectors of the ordering; they belong to the calling thread and
// keep their capacity from call to call. Only `boundaries`, `blocks`,
// `blockOfId` and `reached` are touched when every block already follows its
// dominators.
struct BlockOrderWorkspace {
    std::vector<BlockBoundary> boundaries; // filled by the compaction, in module order
    std::vector<BlockRecord> blocks;       // one function's blocks, in module order
    std::vector<std::uint32_t> blockOfId;  // label id -> index in `blocks`; may hold stale entries
    std::vector<std::uint8_t> reached;     // per block
    std::vector<std::uint32_t> dominators; // per block its immediate dominator; arcs left while sorting
    std::vector<std::uint32_t> stack;      // walk, heap, then per block its rank in `order`
    std::vector<std::uint32_t> order;      // the new order of the blocks
    std::vector<std::uint32_t> words;      // one function's blocks, copied while they are rewritten
};

// Goes through the functions of the compacted module in `output` (ids below
// `idBound`, blocks where `workspace.boundaries` notes them) and rewrites
// each one whose blocks do not all follow their dominators: its blocks then
// come in the order of a topological sort of its branch and merge arcs that
// takes, of the blocks ready, the one first in the module. A function whose
// order is already valid is left word for word as it is.
void orderBlocks(std::vector<std::uint32_t>& output, std::uint32_t idBound, BlockOrderWorkspace& workspace);

} // namespace Plix::spirv
