// Parsing embedded SPIR-V modules: header checks, the instruction index, the
// dependency graph and the evaluation order, on modules written by spirv-as.

#include "spirv_test_module.h"
#include "targets/spirv_module_set.h"
#include "targets/spirv_specializer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <sstream>

#define SPV_ENABLE_UTILITY_CODE
#include <spirv/unified1/spirv.hpp>

namespace {

using Plix::SpirvModuleSet;
using Plix::SpirvSpecializer;
using spirv_test::Words;

// kNone is the specializer's marker for "no index". The tests compare arc list ends, spec-constant
// slots, the switch constant and search results against it.
constexpr std::uint32_t kNone = SpirvSpecializer::kNone;

// A parse result paired with everything the parse wrote to stderr, so a test can check both the
// failure and its exact wording.
struct ParseOutcome {
    bool parsed;
    std::string message;
};

// The byte size is passed apart from the words, so a caller can claim fewer bytes than the buffer
// holds. The capture opened here is closed in the return statement, before any other capture can
// start.
ParseOutcome parseCapturing(SpirvSpecializer& module, const Words& words, std::size_t byteSize) {
    testing::internal::CaptureStderr();
    const bool parsed = module.parse(words.data(), byteSize);
    return {parsed, testing::internal::GetCapturedStderr()};
}

// Hands over the whole fixture. The byte size is the word count times four, because SPIR-V words
// are 32 bits.
ParseOutcome parseFixture(SpirvSpecializer& module, const Words& words) {
    return parseCapturing(module, words, words.size() * 4);
}

// All four cyclic fixtures (loop, loop counter, loop in a called function, cyclic values) end with
// this same text, so one constant serves them.
constexpr const char* kSortFailure = "Sorting shader failed, possibly due to a cyclic dependency in the instruction "
                                     "graph (possibly from loop operations).\n";

struct ErrorCase {
    const char* fixture;
    const char* message;
};

// Each message is compared byte for byte, trailing newline included, so any change to the
// specializer's wording must be repeated here.
constexpr ErrorCase kErrorCases[] = {
    {"parse/short_header.spv", "Not enough words in SPIR-V.\n"},
    {"parse/bad_magic.spv", "Invalid SPIR-V Magic Number on header.\n"},
    {"parse/version_too_new.spv",
     "SPIR-V Version is too new for the library. Max version for the library is 0x10600.\n"},
    {"parse/result_id_at_bound.spv", "SPIR-V Parsing error. Invalid Result ID: 5.\n"},
    {"parse/bound_too_large.spv", "SPIR-V Parsing error. Invalid ID bound: 4194304.\n"},
    {"parse/spec_constant_true.spv", "OpSpecConstantTrue is not supported yet.\n"},
    {"parse/unknown_opcode.spv", "Unknown is not supported yet.\n"},
    {"parse/invalid_type_id.spv", "SPIR-V Parsing error. Invalid Type ID: 40.\n"},
    {"parse/undefined_type.spv", "SPIR-V Parsing error. Result 9 is not valid.\n"},
    {"parse/invalid_operand_id.spv", "SPIR-V Parsing error. Invalid Operand ID: 40.\n"},
    {"parse/undefined_operand.spv", "SPIR-V Parsing error. Result 9 is not valid.\n"},
    {"parse/invalid_parent_id.spv", "SPIR-V Parsing error. Invalid Parent ID: 20.\n"},
    {"parse/parent_not_label.spv", "SPIR-V Parsing error. Invalid Parent ID: 4.\n"},
    {"parse/invalid_branch_target.spv", "SPIR-V Parsing error. Invalid Operand ID: 9.\n"},
    {"parse/branch_target_not_label.spv", "SPIR-V Parsing error. Invalid Operand ID: 2.\n"},
    {"parse/switch_without_int_constant.spv",
     "Unable to find an OpConstantInt to use as replacement for switches. Adding this instruction automatically is "
     "not supported yet.\n"},
    {"parse/switch_selector_64bit.spv", "SPIR-V Parsing error. Switch selector 5 is wider than 32 bits.\n"},
    {"parse/loop.spv", kSortFailure},
    {"parse/loop_counter.spv", kSortFailure},
    {"parse/loop_in_called_function.spv", kSortFailure},
    {"parse/cyclic_values.spv", kSortFailure},
    {"parse/zero_word_count.spv", "SPIR-V Parsing error. Invalid word count 0 at word 7.\n"},
    {"parse/past_end.spv", "SPIR-V Parsing error. Invalid word count 5 at word 10.\n"},
    {"parse/too_short.spv", "SPIR-V Parsing error. OpTypeInt at word 7 has too few words.\n"},
    {"parse/duplicate_result.spv", "SPIR-V Parsing error. Result 3 is defined twice.\n"},
    {"parse/spec_id_too_large.spv", "SPIR-V Parsing error. SpecId 5000 is too large.\n"},
};

// Every refusal prints its one line, leaves the record empty and unusable,
// and a specialization from it fails without handing out any words.
TEST(spirv_specializer_parse, refused_modules_report_one_line_and_leave_nothing_usable) {
    for (const ErrorCase& errorCase : kErrorCases) {
        // Labels any failure inside the loop with the fixture path, since every case runs under
        // the one test.
        SCOPED_TRACE(errorCase.fixture);
        const Words words = spirv_test::loadFixture(errorCase.fixture);
        SpirvSpecializer module;
        const ParseOutcome outcome = parseFixture(module, words);
        EXPECT_FALSE(outcome.parsed);
        EXPECT_EQ(outcome.message, errorCase.message);
        // A refused module must look like a fresh one. This catches a parse that fills its tables
        // partway and then fails.
        EXPECT_FALSE(module.isParsed());
        EXPECT_TRUE(module.instructions.empty());
        EXPECT_TRUE(module.order.empty());
        EXPECT_EQ(module.switchConstantId, kNone);

        // The output starts with three words so the test can show that specialize empties it, not
        // merely that it appends nothing.
        std::vector<std::uint32_t> output{1, 2, 3};
        testing::internal::CaptureStderr();
        EXPECT_FALSE(module.specialize({}, output, true));
        // The refused parse leaves the module unparsed, so specialize stops with this message
        // before reading any constants.
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "Optimization error. The SPIR-V module was not parsed.\n");
        EXPECT_TRUE(output.empty());
    }
}

TEST(spirv_specializer_parse, a_module_of_the_header_alone_has_no_instructions) {
    const Words words = spirv_test::loadFixture("parse/header_only.spv");
    // Guards that the fixture really is the five-word SPIR-V header (magic, version, generator,
    // bound, schema) with no instruction after it.
    ASSERT_EQ(words.size(), 5u);
    SpirvSpecializer module;
    const ParseOutcome outcome = parseFixture(module, words);
    ASSERT_TRUE(outcome.parsed) << outcome.message;
    EXPECT_TRUE(module.instructions.empty());
    std::vector<std::uint32_t> output;
    // With no constants and nothing to fold, the output equals the input word for word.
    ASSERT_TRUE(module.specialize({}, output, true));
    EXPECT_EQ(output, words);
}

// Loops are found in the control flow, not in module order: a branch to a
// merge block placed earlier in the module is no loop (spirv-val accepts the
// module). Specialized with the condition false, the then block goes.
TEST(spirv_specializer_parse, a_branch_to_an_earlier_merge_block_is_no_loop) {
    const Words words = spirv_test::loadFixture("fold/merge_before_branch.spv");
    SpirvSpecializer module;
    const ParseOutcome outcome = parseFixture(module, words);
    ASSERT_TRUE(outcome.parsed) << outcome.message;
    // A successful parse prints nothing, so the earlier merge block draws no warning either.
    EXPECT_EQ(outcome.message, "");
    std::vector<std::uint32_t> output;
    // Gives SpecId 0 the value 5. With that value the condition folds false, and two blocks remain
    // once the then block is gone.
    ASSERT_TRUE(module.specialize({{{0, {5}}}}, output, true));
    EXPECT_EQ(spirv_test::Module(output).blockCount(), 2u);
}

TEST(spirv_specializer_parse, spirv_1_6_is_accepted) {
    const Words words = spirv_test::loadFixture("parse/version_1_6.spv");
    // words[1] is the header's version word. 0x10600 encodes 1.6 (major in bits 16 to 23, minor in
    // bits 8 to 15), the same maximum the version_too_new message names.
    ASSERT_EQ(words[1], 0x10600u);
    SpirvSpecializer module;
    EXPECT_TRUE(parseFixture(module, words).parsed);
}

// The byte size decides, not the buffer: 19 bytes of a valid module are too few.
TEST(spirv_specializer_parse, byte_sizes_below_twenty_are_refused) {
    const Words words = spirv_test::loadFixture("parse/header_only.spv");
    SpirvSpecializer module;
    // A five-word header needs 20 bytes. The buffer holds those 20, but the parse gets 19 and must
    // refuse on the stated size alone.
    const ParseOutcome outcome = parseCapturing(module, words, 19);
    EXPECT_FALSE(outcome.parsed);
    EXPECT_EQ(outcome.message, "Not enough words in SPIR-V.\n");
}

TEST(spirv_specializer_parse, switch_constant_is_the_first_integer_constant_of_any_width) {
    const Words words = spirv_test::loadFixture("parse/switch_constant_64bit.spv");
    SpirvSpecializer module;
    ASSERT_TRUE(parseFixture(module, words).parsed);
    // The expected id comes from the fixture's OpName "first_int", not a hard-coded number, so
    // reassembling the fixture cannot break the test.
    EXPECT_EQ(module.switchConstantId, spirv_test::Module(words).names().at("first_int"));
}

// A parse starts afresh: a second module never keeps the first one's switch constant.
TEST(spirv_specializer_parse, parsing_again_replaces_everything) {
    const Words first = spirv_test::loadFixture("parse/switch_constant_64bit.spv");
    const Words second = spirv_test::loadFixture("fold/switch_cases.spv");
    SpirvSpecializer module;
    // The first parse sets a switch constant that differs from the second module's, so a value
    // left over would fail the check below.
    ASSERT_TRUE(parseFixture(module, first).parsed);
    ASSERT_TRUE(parseFixture(module, second).parsed);
    const spirv_test::Module reference(second);
    EXPECT_EQ(module.switchConstantId, reference.names().at("first_int"));
    EXPECT_EQ(module.instructions.size(), reference.instructions().size());
    // data is compared with the address of the caller's buffer: the module points at the words it
    // was given, and after a second parse at the second buffer.
    EXPECT_EQ(module.data, second.data());
}

TEST(spirv_specializer_parse, spec_id_table_has_holes_for_missing_ids) {
    const Words words = spirv_test::loadFixture("parse/spec_ids.spv");
    SpirvSpecializer module;
    ASSERT_TRUE(parseFixture(module, words).parsed);
    // specConstants is indexed by SpecId and reaches the highest one. SpecIds 0, 1 and 4 give five
    // entries, and 2 and 3 are holes.
    ASSERT_EQ(module.specConstants.size(), 5u);
    const spirv_test::Module reference(words);
    const auto names = reference.names();
    const std::pair<std::uint32_t, const char*> declared[] = {{0, "om_l"}, {1, "om_h"}, {4, "flags"}};
    for (const auto& [specId, name] : declared) {
        SCOPED_TRACE(name);
        // Each entry holds two instruction indices: the OpSpecConstant and its OpDecorate.
        const auto& record = module.specConstants[specId];
        ASSERT_NE(record.instruction, kNone);
        const auto& constant = reference.instructions()[record.instruction];
        EXPECT_EQ(constant.opcode, spv::OpSpecConstant);
        // In OpSpecConstant, words[1] is the result type and words[2] the result id.
        EXPECT_EQ(constant.words[2], names.at(name));
        const auto& decoration = reference.instructions()[record.decoration];
        EXPECT_EQ(decoration.opcode, spv::OpDecorate);
        EXPECT_EQ(decoration.words[1], names.at(name));
        // In OpDecorate, words[1] is the target, words[2] the decoration and words[3] the SpecId
        // literal.
        EXPECT_EQ(decoration.words[3], specId);
    }
    for (std::uint32_t hole : {2u, 3u}) {
        // Holes hold kNone in both fields, so a lookup by SpecId must check for kNone before using
        // either index.
        EXPECT_EQ(module.specConstants[hole].instruction, kNone);
        EXPECT_EQ(module.specConstants[hole].decoration, kNone);
    }
    // Three decorations are recorded for this fixture, the same count as its declared SpecIds.
    EXPECT_EQ(module.decorations.size(), 3u);
}

// parse/order.spvasm, instruction by instruction (depth = longest path from
// an instruction without incoming arcs):
//   0 OpCapability, 1 OpMemoryModel, 4 OpName, 5 void, 7 uint, 8 bool,
//   11 OpLabel, 13 OpReturn, 14 OpFunctionEnd: no arcs in, depth 0;
//   6 OpTypeFunction (void), 9 OpConstant (uint): depth 1;
//   10 OpFunction (void, fn), 12 OpIAdd (uint, constant twice): depth 2;
//   2 OpEntryPoint, 3 OpExecutionMode (main): depth 3.
TEST(spirv_specializer_parse, order_is_by_depth_then_index) {
    const Words words = spirv_test::loadFixture("parse/order.spv");
    SpirvSpecializer module;
    ASSERT_TRUE(parseFixture(module, words).parsed);
    EXPECT_EQ(module.order, (std::vector<std::uint32_t>{0, 1, 4, 5, 7, 8, 11, 13, 14, 6, 9, 10, 12, 2, 3}));
    // OpName (4) names main yet has no arc in, so a name creates no dependency. The nine arcs in
    // (2, 3, 6, 9, 10 once, 10 twice, 12 three times) match the nine arcs out counted below.
    EXPECT_EQ(module.inDegrees, (std::vector<std::uint32_t>{0, 0, 1, 1, 0, 0, 1, 0, 0, 1, 2, 0, 3, 0, 0}));
    // void: fn and main; fn: main; uint: constant and sum; constant: twice in the sum; main: entry point and mode.
    EXPECT_EQ(module.outDegrees, (std::vector<std::uint32_t>{0, 0, 0, 0, 0, 2, 1, 2, 0, 2, 2, 0, 0, 0, 0}));
    // This module has no OpPhi, so no phi is recorded.
    EXPECT_TRUE(module.phis.empty());
}

// The arcs of one instruction run from the newest to the oldest.
TEST(spirv_specializer_parse, arc_lists_run_newest_first) {
    const Words words = spirv_test::loadFixture("parse/order.spv");
    SpirvSpecializer module;
    ASSERT_TRUE(parseFixture(module, words).parsed);
    std::vector<std::uint32_t> fromVoid;
    // Arcs form singly linked lists in module.arcs. instructions[i].firstArc heads the list of
    // instruction i, arcs[a].next links to the next arc, kNone ends the list, and
    // arcs[a].instruction is the instruction that uses i.
    for (std::uint32_t arc = module.instructions[5].firstArc; arc != kNone; arc = module.arcs[arc].next) {
        fromVoid.push_back(module.arcs[arc].instruction);
    }
    // In module order, void is used first by 6 and then by 10. The list yields 10 first, so each
    // new arc is pushed at the head.
    EXPECT_EQ(fromVoid, (std::vector<std::uint32_t>{10, 6}));
}

// The entry point's name takes five words; the two interface ids after it are linked.
TEST(spirv_specializer_parse, entry_point_interface_ids_after_the_name_are_linked) {
    const Words words = spirv_test::loadFixture("parse/entry_point.spv");
    SpirvSpecializer module;
    ASSERT_TRUE(parseFixture(module, words).parsed);
    const spirv_test::Module reference(words);
    const auto names = reference.names();
    std::uint32_t entryPoint = kNone;
    // Keeps the last OpEntryPoint found. If there is none, entryPoint stays kNone and the ASSERT
    // below stops the test.
    for (std::uint32_t i = 0; i < reference.instructions().size(); ++i) {
        if (reference.instructions()[i].opcode == spv::OpEntryPoint) entryPoint = i;
    }
    ASSERT_NE(entryPoint, kNone);
    // OpEntryPoint holds the execution model, the function id, the name literal and then the
    // interface ids. Only the function and the two variables give arcs, and the name words are
    // skipped.
    EXPECT_EQ(module.inDegrees[entryPoint], 3u); // main, in, out
    for (const char* variable : {"in", "out"}) {
        SCOPED_TRACE(variable);
        // module.results maps a result id to the index of the instruction that defines it.
        const std::uint32_t index = module.results[names.at(variable)];
        // The entry point, the Location decoration and the load or store.
        EXPECT_EQ(module.outDegrees[index], 3u);
        bool reachesEntryPoint = false;
        for (std::uint32_t arc = module.instructions[index].firstArc; arc != kNone; arc = module.arcs[arc].next) {
            // Walks the variable's arc list to find the entry point among its users.
            reachesEntryPoint = reachesEntryPoint || module.arcs[arc].instruction == entryPoint;
        }
        EXPECT_TRUE(reachesEntryPoint);
    }
}

// Literals among the operands are skipped, not taken for ids: per
// instruction, the names of the ids it depends on (its type first, then its
// id operands in order; a repeated operand counts each time).
TEST(spirv_specializer_parse, literal_operands_are_skipped) {
    const Words words = spirv_test::loadFixture("parse/literal_operands.spv");
    SpirvSpecializer module;
    ASSERT_TRUE(parseFixture(module, words).parsed);
    const spirv_test::Module reference(words);
    std::map<std::uint32_t, std::string> nameOf;
    for (const auto& [name, id] : reference.names())
        nameOf[id] = name;

    // Who each instruction depends on, by the result names of the arcs' starts.
    std::vector<std::multiset<std::string>> dependencies(module.instructions.size());
    // Arcs are stored on the instruction being used. Walking every user list and filing the used
    // instruction's name under each arc's end inverts the graph into "what each instruction
    // depends on".
    for (std::uint32_t from = 0; from < module.instructions.size(); ++from) {
        const auto& instruction = reference.instructions()[from];
        bool hasResult = false;
        bool hasType = false;
        // The spirv.hpp utility code tells whether the opcode has a result and a type. With a
        // type, words[1] is the type and words[2] the result; without one, the result is words[1].
        spv::HasResultAndType(static_cast<spv::Op>(instruction.opcode), &hasResult, &hasType);
        // Instructions without a result would contribute an empty name. Both the reference and the
        // module index instructions in module order, so from means the same instruction in both.
        const std::string name = hasResult ? nameOf[instruction.words[hasType ? 2 : 1]] : "";
        for (std::uint32_t arc = module.instructions[from].firstArc; arc != kNone; arc = module.arcs[arc].next) {
            dependencies[module.arcs[arc].instruction].insert(name);
        }
    }
    // A multiset keeps repeats, so "compared" lists zero twice. For "larger", the OpExtInst's
    // literal instruction number after glsl is skipped, leaving the type, the set, red and
    // compared.
    const std::pair<const char*, std::multiset<std::string>> expected[] = {
        {"sampled", {"v4", "loaded", "coord", "zero"}},
        {"compared", {"float", "loaded", "coord", "zero", "zero"}},
        {"image", {"img", "loaded"}},
        {"fetched", {"v4", "image", "icoord", "int_0"}},
        {"red", {"float", "sampled"}},
        {"larger", {"float", "glsl", "red", "compared"}},
    };
    const auto names = reference.names();
    for (const auto& [name, ids] : expected) {
        EXPECT_EQ(dependencies[module.results[names.at(name)]], ids) << name;
    }
}

// The 153 opcodes a module may hold, as listed for the specializer; every
// other opcode fails the link naming itself.
constexpr spv::Op kSupported[] = {
    spv::OpUndef,
    spv::OpSource,
    spv::OpName,
    spv::OpMemberName,
    spv::OpExtension,
    spv::OpExtInstImport,
    spv::OpExtInst,
    spv::OpMemoryModel,
    spv::OpEntryPoint,
    spv::OpExecutionMode,
    spv::OpCapability,
    spv::OpTypeVoid,
    spv::OpTypeBool,
    spv::OpTypeInt,
    spv::OpTypeFloat,
    spv::OpTypeVector,
    spv::OpTypeMatrix,
    spv::OpTypeImage,
    spv::OpTypeSampler,
    spv::OpTypeSampledImage,
    spv::OpTypeArray,
    spv::OpTypeRuntimeArray,
    spv::OpTypeStruct,
    spv::OpTypePointer,
    spv::OpTypeFunction,
    spv::OpConstantTrue,
    spv::OpConstantFalse,
    spv::OpConstant,
    spv::OpConstantComposite,
    spv::OpConstantNull,
    spv::OpSpecConstant,
    spv::OpFunction,
    spv::OpFunctionParameter,
    spv::OpFunctionEnd,
    spv::OpFunctionCall,
    spv::OpVariable,
    spv::OpLoad,
    spv::OpStore,
    spv::OpAccessChain,
    spv::OpDecorate,
    spv::OpMemberDecorate,
    spv::OpVectorShuffle,
    spv::OpCompositeConstruct,
    spv::OpCompositeExtract,
    spv::OpCompositeInsert,
    spv::OpCopyObject,
    spv::OpTranspose,
    spv::OpSampledImage,
    spv::OpImageSampleImplicitLod,
    spv::OpImageSampleExplicitLod,
    spv::OpImageSampleDrefImplicitLod,
    spv::OpImageSampleDrefExplicitLod,
    spv::OpImageSampleProjImplicitLod,
    spv::OpImageSampleProjExplicitLod,
    spv::OpImageSampleProjDrefImplicitLod,
    spv::OpImageSampleProjDrefExplicitLod,
    spv::OpImageFetch,
    spv::OpImageGather,
    spv::OpImageDrefGather,
    spv::OpImageRead,
    spv::OpImageWrite,
    spv::OpImage,
    spv::OpImageQuerySizeLod,
    spv::OpImageQueryLevels,
    spv::OpConvertFToU,
    spv::OpConvertFToS,
    spv::OpConvertSToF,
    spv::OpConvertUToF,
    spv::OpBitcast,
    spv::OpSNegate,
    spv::OpFNegate,
    spv::OpIAdd,
    spv::OpFAdd,
    spv::OpISub,
    spv::OpFSub,
    spv::OpIMul,
    spv::OpFMul,
    spv::OpUDiv,
    spv::OpSDiv,
    spv::OpFDiv,
    spv::OpUMod,
    spv::OpSRem,
    spv::OpSMod,
    spv::OpFRem,
    spv::OpFMod,
    spv::OpVectorTimesScalar,
    spv::OpMatrixTimesScalar,
    spv::OpVectorTimesMatrix,
    spv::OpMatrixTimesVector,
    spv::OpMatrixTimesMatrix,
    spv::OpOuterProduct,
    spv::OpDot,
    spv::OpIAddCarry,
    spv::OpISubBorrow,
    spv::OpUMulExtended,
    spv::OpSMulExtended,
    spv::OpAny,
    spv::OpAll,
    spv::OpLogicalEqual,
    spv::OpLogicalNotEqual,
    spv::OpLogicalOr,
    spv::OpLogicalAnd,
    spv::OpLogicalNot,
    spv::OpSelect,
    spv::OpIEqual,
    spv::OpINotEqual,
    spv::OpUGreaterThan,
    spv::OpSGreaterThan,
    spv::OpUGreaterThanEqual,
    spv::OpSGreaterThanEqual,
    spv::OpULessThan,
    spv::OpSLessThan,
    spv::OpULessThanEqual,
    spv::OpSLessThanEqual,
    spv::OpFOrdEqual,
    spv::OpFUnordEqual,
    spv::OpFOrdNotEqual,
    spv::OpFUnordNotEqual,
    spv::OpFOrdLessThan,
    spv::OpFUnordLessThan,
    spv::OpFOrdGreaterThan,
    spv::OpFUnordGreaterThan,
    spv::OpFOrdLessThanEqual,
    spv::OpFUnordLessThanEqual,
    spv::OpFOrdGreaterThanEqual,
    spv::OpFUnordGreaterThanEqual,
    spv::OpShiftRightLogical,
    spv::OpShiftRightArithmetic,
    spv::OpShiftLeftLogical,
    spv::OpBitwiseOr,
    spv::OpBitwiseXor,
    spv::OpBitwiseAnd,
    spv::OpNot,
    spv::OpBitFieldInsert,
    spv::OpBitFieldSExtract,
    spv::OpBitFieldUExtract,
    spv::OpBitReverse,
    spv::OpBitCount,
    spv::OpDPdx,
    spv::OpDPdy,
    spv::OpFwidth,
    spv::OpPhi,
    spv::OpLoopMerge,
    spv::OpSelectionMerge,
    spv::OpLabel,
    spv::OpBranch,
    spv::OpBranchConditional,
    spv::OpSwitch,
    spv::OpKill,
    spv::OpReturn,
    spv::OpReturnValue,
    spv::OpUnreachable,
    spv::OpCopyLogical,
};
// Keeps the count of 153 stated above in step with the array.
static_assert(std::size(kSupported) == 153);

// One 16-word instruction of each opcode, all operand words 0: long enough
// for every opcode's fixed operands, and the opcode check comes first.
TEST(spirv_specializer_parse, exactly_the_listed_opcodes_pass_the_opcode_check) {
    // Opcodes 0 through this bound are each tried in turn.
    constexpr std::uint32_t kLastOpcode = 7000;
    std::string messages;
    testing::internal::CaptureStderr();
    for (std::uint32_t opcode = 0; opcode <= kLastOpcode; ++opcode) {
        // The header is the SPIR-V magic, version 1.0, generator 0, bound 4 and schema 0. The
        // instruction word puts the word count 16 in the high half and the opcode in the low half.
        Words words{0x07230203u, 0x10000u, 0, 4, 0, (16u << 16) | opcode};
        words.resize(5 + 16, 0);
        SpirvSpecializer module;
        // The parse result is ignored. Only the stderr text of each attempt is judged, since a
        // listed opcode may still fail later on its zero operands.
        module.parse(words.data(), words.size() * 4);
        std::fputs("|\n", stderr); // one separator per opcode, even one that parses
    }
    // All 7001 parses write into one capture, and the "|" lines split it so that chunk N belongs
    // to opcode N.
    messages = testing::internal::GetCapturedStderr();

    std::istringstream lines(messages);
    std::string line;
    std::uint32_t opcode = 0;
    std::string current;
    while (std::getline(lines, line)) {
        if (line != "|") {
            current += line;
            continue;
        }
        const bool listed = std::find(std::begin(kSupported), std::end(kSupported), opcode) != std::end(kSupported);
        // Only the "not supported" phrase counts, so other errors a listed opcode raises on its
        // zero operands are ignored.
        const bool refused = current.find(" is not supported yet.") != std::string::npos;
        EXPECT_NE(listed, refused) << "opcode " << opcode << ": " << current;
        current.clear();
        ++opcode;
    }
    // Seeing exactly one separator per opcode shows that no parse printed a bare "|" line that
    // would shift the chunks.
    EXPECT_EQ(opcode, kLastOpcode + 1);
}

TEST(spirv_specializer_parse, module_set_fills_the_six_embedded_slots_in_order) {
    const Words vertexA = spirv_test::loadFixture("fold/if_without_else.spv");
    const Words vertexB = spirv_test::loadFixture("fold/branch_selection.spv");
    const Words pixelA = spirv_test::loadFixture("fold/switch_cases.spv");
    const Words broken = spirv_test::loadFixture("parse/loop.spv");
    const Words pixelC = spirv_test::loadFixture("fold/phi_merge.spv");
    const Words pixelD = spirv_test::loadFixture("fold/nested_dead.spv");
    // Each embedded module is a pointer to the words and their length in bytes.
    auto embedded = [](const Words& words) { return SpirvModuleSet::EmbeddedModule{words.data(), words.size() * 4}; };

    SpirvModuleSet set;
    testing::internal::CaptureStderr();
    // The slot list is 0, 1, 2, 3, 8 and 9, so the loop fixture lands in slot 3. Its sort failure
    // is the only message, and the modules after it are still parsed.
    const bool all = set.prepare(
        {embedded(vertexA), embedded(vertexB), embedded(pixelA), embedded(broken), embedded(pixelC), embedded(pixelD)});
    const std::string messages = testing::internal::GetCapturedStderr();
    // prepare reports false when any module fails, even though the others succeed.
    EXPECT_FALSE(all);
    EXPECT_EQ(messages, "Sorting shader failed, possibly due to a cyclic dependency in the instruction graph "
                        "(possibly from loop operations).\n");

    const std::pair<std::uint32_t, const Words*> filled[] = {
        {0, &vertexA}, {1, &vertexB}, {2, &pixelA}, {8, &pixelC}, {9, &pixelD}};
    for (const auto& [slot, words] : filled) {
        SCOPED_TRACE(slot);
        EXPECT_TRUE(set.module(slot).isParsed());
        // Each slot points at the caller's words, so the module set refers to them rather than
        // copying them.
        EXPECT_EQ(set.module(slot).data, words->data());
    }
    for (std::uint32_t slot : {3u, 4u, 5u, 6u, 7u})
        EXPECT_FALSE(set.module(slot).isParsed()) << slot;
}

// The slots as the raster shader picks them: flags bit 3 set means no second
// colour (vertex 0, pixel 2 or 3), clear means a second colour (vertex 1,
// pixel 8 or 9); the multisample pixel module from two samples on.
TEST(spirv_specializer_parse, module_set_slot_choice) {
    struct SlotCase {
        std::uint32_t flags, samples, vertex, pixel;
    };
    // Only bit 3 of flags matters. 0xF7 has bit 3 clear and picks vertex 1 and pixel 8, while
    // 0xFFFFFFFF has it set and picks vertex 0. Any sample count of 2 or more (2, 4, 8) picks the
    // multisample pixel slot (3 or 9).
    constexpr SlotCase kCases[] = {
        {0x8, 1, 0, 2}, {0x8, 2, 0, 3},  {0x8, 8, 0, 3},        {0x0, 1, 1, 8},
        {0x0, 4, 1, 9}, {0xF7, 1, 1, 8}, {0xFFFFFFFF, 2, 0, 3},
    };
    for (const SlotCase& c : kCases) {
        EXPECT_EQ(SpirvModuleSet::vertexSlot(c.flags), c.vertex) << c.flags;
        EXPECT_EQ(SpirvModuleSet::pixelSlot(c.flags, c.samples), c.pixel) << c.flags << " " << c.samples;
    }
}

} // namespace
