#pragma once
// One SPIR-V module of the raster ubershader held in parsed form, and its
// specialization: the module's specialization constants replaced by the
// values of one shader description, with the integer and boolean operations,
// branches and switches that become constant folded away.
//
// Parsing (`parse`) runs once per module on the thread that sets up the raster
// shader cache; it computes everything that depends only on the module, so
// that `specialize` is one linear pass. After a successful parse the record is
// only read, and any number of compile threads may call `specialize` on it at
// once: every vector a call writes besides the caller's output is local to
// the calling thread and keeps its capacity from call to call.
//
// Failures print one line to standard error and return false. A record whose
// parse failed is left empty and refuses to specialize; a failed
// specialization leaves the output empty, never a partly rewritten module.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace Plix {

class SpirvSpecializer {
public:
    static constexpr std::uint32_t kNone = 0xFFFFFFFFu;

    struct InstructionRecord {
        std::uint32_t wordIndex; // first word of the instruction in `data`
        std::uint32_t firstArc;  // head of its list in `arcs`, kNone when empty
    };

    // Indexed by SpecId; kNone in both fields for a SpecId the module lacks.
    struct SpecConstantRecord {
        std::uint32_t instruction = kNone; // the OpSpecConstant
        std::uint32_t decoration = kNone;  // the OpDecorate that gives the SpecId
    };

    // A node of a per-instruction arc list: the arc from the list's owner to
    // `instruction`, which must be evaluated after the owner.
    struct ArcRecord {
        std::uint32_t instruction;
        std::uint32_t next; // kNone at the end of the list
    };

    // One value given for specialization: `values` replace the constant's value
    // words (one word for a 32-bit constant, two for a 64-bit one).
    struct SpecConstant {
        std::uint32_t specId = 0;
        std::vector<std::uint32_t> values;
    };

    // Where an instruction's id operands lie, counted in words from its first
    // word. Operand k (k = 0 .. count - 1, count kNone for "to the end") sits
    // `step` words after operand k - 1; operand `literalIndex` is a literal
    // (a nul-terminated string when `isString`) and is skipped.
    struct OperandLayout {
        bool found = false;
        std::uint32_t start = 0;
        std::uint32_t count = 0;
        std::uint32_t step = 1;
        std::uint32_t literalIndex = kNone;
        bool isString = false;
    };

    enum ResolutionState : std::uint32_t { kUnresolved = 0, kConstant = 1, kNotConstant = 2 };

    struct ResolutionRecord {
        std::uint32_t state = kUnresolved;
        std::uint32_t value = 0; // booleans as 1 and 0 when `state` is kConstant
    };

    // The working vectors of one specialization; they belong to the calling
    // thread. An instruction counts as removed once its first word in
    // `output` is kNone.
    struct SpecializationContext {
        const SpirvSpecializer& module;
        std::vector<std::uint32_t>& remainingInDegrees; // for a label: branch and merge arcs still reaching it
        std::vector<std::uint32_t>& useCounts;          // for a result: uses left
        std::vector<ResolutionRecord>& resolutions;     // by id
        std::vector<std::uint32_t>& releaseList;        // ids to release after a fold
        std::vector<std::uint32_t>& droppedValues;      // values an OpPhi repair dropped
        std::vector<std::uint32_t>& labelStack;         // blocks that may have died
        std::vector<std::uint32_t>& operandList;        // operands of removed instructions
        std::vector<std::uint32_t>& output;
    };

    const std::uint32_t* data = nullptr; // not owned: the embedded module outlives the record
    std::uint64_t wordCount = 0;
    std::vector<InstructionRecord> instructions;
    std::vector<std::uint32_t> inDegrees;
    std::vector<std::uint32_t> outDegrees; // for a result: the number of its uses
    std::vector<std::uint32_t> order;      // evaluation order: by depth, then index
    std::vector<std::uint32_t> results;    // id -> defining instruction, kNone where none
    std::vector<SpecConstantRecord> specConstants;
    std::vector<std::uint32_t> decorations; // every OpDecorate and OpMemberDecorate
    std::vector<std::uint32_t> phis;
    std::vector<ArcRecord> arcs;
    std::uint32_t switchConstantId = kNone; // selector of a folded OpSwitch

    // Parses the module at `data` (byteSize bytes, host word order; the words
    // must outlive the record). Starts from an empty record; on failure the
    // record is emptied again and `isParsed` is false.
    bool parse(const std::uint32_t* data, std::size_t byteSize);
    bool isParsed() const { return parsed; }

    // The three steps of `parse`, each building on the previous one.
    bool indexInstructions(const std::uint32_t* data, std::size_t byteSize);
    bool link();
    bool sort();

    static OperandLayout operandLayout(std::uint32_t opcode);

    // Writes the module specialized with `constants` into `output` (resized
    // to the result; its capacity is reused). With `optimize` off only the
    // constants are patched; with it on, constant branches and switches are
    // folded, dead blocks and unused results removed and debug names dropped,
    // and a function whose blocks the folds left before a block that now
    // dominates them has its blocks sorted; any other keeps its order.
    bool specialize(std::span<const SpecConstant> constants, std::vector<std::uint32_t>& output, bool optimize) const;

    // Steps of `specialize`, exposed for its own use on a context.
    static bool fixPhi(std::uint32_t phiInstruction, SpecializationContext& context);
    static void releaseResults(SpecializationContext& context, std::vector<std::uint32_t>& worklist);
    static void removeBlock(std::uint32_t labelId, SpecializationContext& context);

private:
    void clear();
    void addArc(std::uint32_t from, std::uint32_t to);
    bool specializeInto(std::span<const SpecConstant> constants, SpecializationContext& context, bool optimize) const;

    bool hasSwitch = false;
    // Every branch names a later block: whatever the folds remove, each block
    // still follows its dominators, so specialization need not look at the order.
    bool forwardBranchesOnly = false;
    bool parsed = false;
};

} // namespace Plix
