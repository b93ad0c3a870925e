// The supported opcodes with the places of their id operands, and the names
// and shortest word counts generated from the SPIR-V grammar.

#include "spirv_opcodes.h"

#include <algorithm>
#include <array>

namespace Plix {

namespace {

using Layout = SpirvSpecializer::OperandLayout;
// kNone serves twice. As a count it means "up to the instruction's end". As a literalIndex it
// names a position the walk never reaches, that is, no literal to skip.
constexpr std::uint32_t kAll = SpirvSpecializer::kNone;

// {found, start, count, step, literalIndex, isString}
constexpr Layout kNoIds{};
// Result types appear in no layout, since link adds the type arc separately. OpExtInst visits the
// set id at word 3, skips the instruction-number literal at word 4 (k = 1), then visits every word
// from 5.
constexpr Layout kExtInst{true, 3, kAll, 1, 1, false};
// The function id at word 2 is visited, then the name string is skipped over as many words as
// stringWordCount gives, then interface ids follow. Example: "main" is 4 bytes, so (4 + 4) / 4 = 2
// words, the second holding its nul.
constexpr Layout kEntryPoint{true, 2, kAll, 1, 1, true};
// A single id at word 1, such as a decoration target, a branch condition or a switch selector. Any
// literals after it are not ids.
constexpr Layout kWord1{true, 1, 1, 1, kAll, false};
constexpr Layout kWord2{true, 2, 1, 1, kAll, false};
constexpr Layout kWords2To3{true, 2, 2, 1, kAll, false};
constexpr Layout kFromWord2{true, 2, kAll, 1, kAll, false};
constexpr Layout kWord3{true, 3, 1, 1, kAll, false};
constexpr Layout kFromWord3{true, 3, kAll, 1, kAll, false};
// A single id at word 4. For OpVariable this is the optional initializer; without one the walk
// stops at the instruction's end and visits nothing.
constexpr Layout kWord4{true, 4, 1, 1, kAll, false};
constexpr Layout kWords1To2{true, 1, 2, 1, kAll, false};
constexpr Layout kWords3To4{true, 3, 2, 1, kAll, false};
// Sampled image and coordinate at words 3–4, the image-operands mask at word 5 skipped, then
// optional operand ids. The "Third" form adds a dref or component at word 5 and skips the mask at
// word 6.
constexpr Layout kImageMaskSecond{true, 3, kAll, 1, 2, false};
constexpr Layout kImageMaskThird{true, 3, kAll, 1, 3, false};
// Image, coordinate and texel at words 1–3, the mask at word 4 skipped, and any ids after it
// visited.
constexpr Layout kImageWrite{true, 1, kAll, 1, 3, false};
constexpr Layout kWords3To5{true, 3, 3, 1, kAll, false};
constexpr Layout kWords3To6{true, 3, 4, 1, kAll, false};
// A step of 2 from word 3 visits the values at 3, 5, 7 and so on, passing over the parent labels,
// which link adds as separate label-to-phi arcs.
constexpr Layout kPhiValues{true, 3, kAll, 2, kAll, false};

struct SupportedOpcode {
    spv::Op opcode;
    Layout layout;
};

// Every opcode a module may contain; an opcode without id operands in this
// table has kNoIds (labels named by control flow are linked separately).
constexpr SupportedOpcode kSupported[] = {
    {spv::OpUndef, kNoIds},
    {spv::OpSource, kNoIds},
    {spv::OpName, kNoIds},
    {spv::OpMemberName, kNoIds},
    {spv::OpExtension, kNoIds},
    {spv::OpExtInstImport, kNoIds},
    {spv::OpExtInst, kExtInst},
    {spv::OpMemoryModel, kNoIds},
    {spv::OpEntryPoint, kEntryPoint},
    {spv::OpExecutionMode, kWord1},
    {spv::OpCapability, kNoIds},
    {spv::OpTypeVoid, kNoIds},
    {spv::OpTypeBool, kNoIds},
    {spv::OpTypeInt, kNoIds},
    {spv::OpTypeFloat, kNoIds},
    {spv::OpTypeVector, kWord2},
    {spv::OpTypeMatrix, kNoIds},
    {spv::OpTypeImage, kWord2},
    {spv::OpTypeSampler, kNoIds},
    {spv::OpTypeSampledImage, kWord2},
    {spv::OpTypeArray, kWords2To3},
    {spv::OpTypeRuntimeArray, kWord2},
    {spv::OpTypeStruct, kFromWord2},
    {spv::OpTypePointer, kWord3},
    {spv::OpTypeFunction, kFromWord2},
    {spv::OpConstantTrue, kNoIds},
    {spv::OpConstantFalse, kNoIds},
    {spv::OpConstant, kNoIds},
    {spv::OpConstantComposite, kFromWord3},
    {spv::OpConstantNull, kNoIds},
    {spv::OpSpecConstant, kNoIds},
    {spv::OpFunction, kWord4},
    {spv::OpFunctionParameter, kNoIds},
    {spv::OpFunctionEnd, kNoIds},
    {spv::OpFunctionCall, kFromWord3},
    {spv::OpVariable, kWord4},
    {spv::OpLoad, kWord3},
    {spv::OpStore, kWords1To2},
    {spv::OpAccessChain, kFromWord3},
    {spv::OpDecorate, kWord1},
    {spv::OpMemberDecorate, kWord1},
    {spv::OpVectorShuffle, kWords3To4},
    {spv::OpCompositeConstruct, kFromWord3},
    {spv::OpCompositeExtract, kWord3},
    {spv::OpCompositeInsert, kWords3To4},
    {spv::OpCopyObject, kWord3},
    {spv::OpTranspose, kWord3},
    {spv::OpSampledImage, kWords3To4},
    {spv::OpImageSampleImplicitLod, kImageMaskSecond},
    {spv::OpImageSampleExplicitLod, kImageMaskSecond},
    {spv::OpImageSampleDrefImplicitLod, kImageMaskThird},
    {spv::OpImageSampleDrefExplicitLod, kImageMaskThird},
    {spv::OpImageSampleProjImplicitLod, kImageMaskSecond},
    {spv::OpImageSampleProjExplicitLod, kImageMaskSecond},
    {spv::OpImageSampleProjDrefImplicitLod, kImageMaskThird},
    {spv::OpImageSampleProjDrefExplicitLod, kImageMaskThird},
    {spv::OpImageFetch, kImageMaskSecond},
    {spv::OpImageGather, kImageMaskThird},
    {spv::OpImageDrefGather, kImageMaskThird},
    {spv::OpImageRead, kImageMaskSecond},
    {spv::OpImageWrite, kImageWrite},
    {spv::OpImage, kWord3},
    {spv::OpImageQuerySizeLod, kWords3To4},
    {spv::OpImageQueryLevels, kWord3},
    {spv::OpConvertFToU, kWord3},
    {spv::OpConvertFToS, kWord3},
    {spv::OpConvertSToF, kWord3},
    {spv::OpConvertUToF, kWord3},
    {spv::OpBitcast, kWord3},
    {spv::OpSNegate, kWord3},
    {spv::OpFNegate, kWord3},
    {spv::OpIAdd, kWords3To4},
    {spv::OpFAdd, kWords3To4},
    {spv::OpISub, kWords3To4},
    {spv::OpFSub, kWords3To4},
    {spv::OpIMul, kWords3To4},
    {spv::OpFMul, kWords3To4},
    {spv::OpUDiv, kWords3To4},
    {spv::OpSDiv, kWords3To4},
    {spv::OpFDiv, kWords3To4},
    {spv::OpUMod, kWords3To4},
    {spv::OpSRem, kWords3To4},
    {spv::OpSMod, kWords3To4},
    {spv::OpFRem, kWords3To4},
    {spv::OpFMod, kWords3To4},
    {spv::OpVectorTimesScalar, kWords3To4},
    {spv::OpMatrixTimesScalar, kWords3To4},
    {spv::OpVectorTimesMatrix, kWords3To4},
    {spv::OpMatrixTimesVector, kWords3To4},
    {spv::OpMatrixTimesMatrix, kWords3To4},
    {spv::OpOuterProduct, kWords3To4},
    {spv::OpDot, kWords3To4},
    {spv::OpIAddCarry, kWords3To4},
    {spv::OpISubBorrow, kWords3To4},
    {spv::OpUMulExtended, kWords3To4},
    {spv::OpSMulExtended, kWords3To4},
    {spv::OpAny, kWord3},
    {spv::OpAll, kWord3},
    {spv::OpLogicalEqual, kWords3To4},
    {spv::OpLogicalNotEqual, kWords3To4},
    {spv::OpLogicalOr, kWords3To4},
    {spv::OpLogicalAnd, kWords3To4},
    {spv::OpLogicalNot, kWord3},
    {spv::OpSelect, kWords3To5},
    {spv::OpIEqual, kWords3To4},
    {spv::OpINotEqual, kWords3To4},
    {spv::OpUGreaterThan, kWords3To4},
    {spv::OpSGreaterThan, kWords3To4},
    {spv::OpUGreaterThanEqual, kWords3To4},
    {spv::OpSGreaterThanEqual, kWords3To4},
    {spv::OpULessThan, kWords3To4},
    {spv::OpSLessThan, kWords3To4},
    {spv::OpULessThanEqual, kWords3To4},
    {spv::OpSLessThanEqual, kWords3To4},
    {spv::OpFOrdEqual, kWords3To4},
    {spv::OpFUnordEqual, kWords3To4},
    {spv::OpFOrdNotEqual, kWords3To4},
    {spv::OpFUnordNotEqual, kWords3To4},
    {spv::OpFOrdLessThan, kWords3To4},
    {spv::OpFUnordLessThan, kWords3To4},
    {spv::OpFOrdGreaterThan, kWords3To4},
    {spv::OpFUnordGreaterThan, kWords3To4},
    {spv::OpFOrdLessThanEqual, kWords3To4},
    {spv::OpFUnordLessThanEqual, kWords3To4},
    {spv::OpFOrdGreaterThanEqual, kWords3To4},
    {spv::OpFUnordGreaterThanEqual, kWords3To4},
    {spv::OpShiftRightLogical, kWords3To4},
    {spv::OpShiftRightArithmetic, kWords3To4},
    {spv::OpShiftLeftLogical, kWords3To4},
    {spv::OpBitwiseOr, kWords3To4},
    {spv::OpBitwiseXor, kWords3To4},
    {spv::OpBitwiseAnd, kWords3To4},
    {spv::OpNot, kWord3},
    {spv::OpBitFieldInsert, kWords3To6},
    {spv::OpBitFieldSExtract, kWords3To5},
    {spv::OpBitFieldUExtract, kWords3To5},
    {spv::OpBitReverse, kWord3},
    {spv::OpBitCount, kWord3},
    {spv::OpDPdx, kWord3},
    {spv::OpDPdy, kWord3},
    {spv::OpFwidth, kWord3},
    {spv::OpPhi, kPhiValues},
    {spv::OpLoopMerge, kNoIds},
    {spv::OpSelectionMerge, kNoIds},
    {spv::OpLabel, kNoIds},
    {spv::OpBranch, kNoIds},
    {spv::OpBranchConditional, kWord1},
    {spv::OpSwitch, kWord1},
    {spv::OpKill, kNoIds},
    {spv::OpReturn, kNoIds},
    {spv::OpReturnValue, kWord1},
    {spv::OpUnreachable, kNoIds},
    {spv::OpCopyLogical, kWord3},
};
// The count also keeps the one-based row numbers, up to 153, within the uint8_t entries of
// kRowByOpcode.
static_assert(std::size(kSupported) == 153);

// Gives the length of the opcode lookup table, so it covers the highest opcode listed.
constexpr std::uint32_t kLargestSupported = [] {
    std::uint32_t largest = 0;
    for (const SupportedOpcode& row : kSupported)
        largest = std::max(largest, static_cast<std::uint32_t>(row.opcode));
    return largest;
}();

// Opcode -> row of kSupported plus one, 0 for an unsupported opcode.
constexpr auto kRowByOpcode = [] {
    std::array<std::uint8_t, kLargestSupported + 1> rows{};
    for (std::uint32_t i = 0; i < std::size(kSupported); ++i)
        rows[kSupported[i].opcode] = static_cast<std::uint8_t>(i + 1);
    return rows;
}();

const SupportedOpcode* supportedRow(std::uint32_t opcode) {
    // Opcodes above the largest listed fall outside the table and must be refused before indexing.
    if (opcode > kLargestSupported || kRowByOpcode[opcode] == 0) return nullptr;
    return &kSupported[kRowByOpcode[opcode] - 1];
}

struct GrammarRow {
    std::uint32_t opcode;
    const char* name;
    std::uint32_t minWordCount;
};

// grammarRow searches this table with lower_bound, so the generated rows must come in ascending
// opcode order.
constexpr GrammarRow kGrammar[] = {
#define SPIRV_OPCODE(opcode, name, minWords) {opcode, name, minWords},
#include "spirv_opcode_table.inc"
#undef SPIRV_OPCODE
};

const GrammarRow* grammarRow(std::uint32_t opcode) {
    const auto* end = std::end(kGrammar);
    const auto* row = std::lower_bound(std::begin(kGrammar), end, opcode,
                                       [](const GrammarRow& r, std::uint32_t op) { return r.opcode < op; });
    // lower_bound yields the first row not below `opcode`, so an exact match is still required.
    return row != end && row->opcode == opcode ? row : nullptr;
}

} // namespace

SpirvSpecializer::OperandLayout SpirvSpecializer::operandLayout(std::uint32_t opcode) {
    const SupportedOpcode* row = supportedRow(opcode);
    // An unsupported opcode gets kNoIds, whose false `found` makes forEachIdOperand visit nothing.
    // link refuses such opcodes before it walks their operands.
    return row ? row->layout : kNoIds;
}

namespace spirv {

const char* opcodeName(std::uint32_t opcode) {
    const GrammarRow* row = grammarRow(opcode);
    return row ? row->name : "Unknown";
}

std::uint32_t opcodeMinWordCount(std::uint32_t opcode) {
    const GrammarRow* row = grammarRow(opcode);
    // The 0 lets an opcode the grammar lacks pass the shortest-length check in indexInstructions.
    // It is then refused in link as unsupported.
    return row ? row->minWordCount : 0;
}

bool isSupportedOpcode(std::uint32_t opcode) { return supportedRow(opcode) != nullptr; }

} // namespace spirv

} // namespace Plix
