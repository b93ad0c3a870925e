// Specializing parsed modules: patching the constants, evaluating and folding
// what became constant, removing dead blocks and repairing OpPhi, on modules
// written by spirv-as. Every module here is also checked by spirv-val and
// spirv-opt in spirv_specializer_tools_test.cpp.

#include "spirv_test_module.h"
#include "targets/spirv_specializer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <thread>

#include <spirv/unified1/spirv.hpp>

namespace {

using Plix::SpirvSpecializer;
using spirv_test::Module;
using spirv_test::Words;
using Constants = std::vector<SpirvSpecializer::SpecConstant>;

constexpr const char* kFoldFixtures[] = {
    "fold/branch_selection.spv",
    "fold/eval_ops.spv",
    "fold/function_calls.spv",
    "fold/if_without_else.spv",
    "fold/merge_before_branch.spv",
    "fold/merge_lookalike.spv",
    "fold/nested_dead.spv",
    "fold/nested_out_of_order.spv",
    "fold/not_constant_types.spv",
    "fold/phi_merge.spv",
    "fold/shift_33.spv",
    "fold/switch_cases.spv",
    "fold/switch_constant_released.spv",
    "fold/switch_default_only.spv",
    "fold/ubershader_like.spv",
};

Constants constants(std::initializer_list<std::pair<std::uint32_t, std::uint32_t>> values) {
    Constants result;
    for (const auto& [specId, value] : values)
        result.push_back({specId, {value}});
    return result;
}

// A fixture, parsed; the words stay alive as long as the record.
struct Parsed {
    explicit Parsed(const std::string& fixture) : words(spirv_test::loadFixture(fixture)) {
        testing::internal::CaptureStderr();
        parsed = module.parse(words.data(), words.size() * 4);
        const std::string message = testing::internal::GetCapturedStderr();
        EXPECT_TRUE(parsed) << fixture << ": " << message;
    }
    Words specialize(const Constants& values, bool optimize = true) const {
        Words output;
        testing::internal::CaptureStderr();
        const bool ok = module.specialize(values, output, optimize);
        const std::string message = testing::internal::GetCapturedStderr();
        EXPECT_TRUE(ok) << message;
        EXPECT_EQ(message, "");
        return output;
    }
    std::uint32_t id(const std::string& name) const { return Module(words).names().at(name); }

    Words words;
    SpirvSpecializer module;
    bool parsed = false;
};

// The surviving blocks among `names`, by their labels.
std::vector<std::string> blocksLeft(const Parsed& parsed, const Words& output, std::vector<std::string> names) {
    const Module result(output);
    std::vector<std::string> left;
    for (const std::string& name : names) {
        const spirv_test::Instruction* definition = result.definition(parsed.id(name));
        if (definition && definition->opcode == spv::OpLabel) left.push_back(name);
    }
    return left;
}

using Names = std::vector<std::string>;

// The surviving blocks among `names`, in the order the output writes them.
Names blocksInOrder(const Parsed& parsed, const Words& output, const Names& names) {
    std::map<std::uint32_t, std::string> nameOf;
    for (const std::string& name : names)
        nameOf[parsed.id(name)] = name;
    Names order;
    const Module result(output);
    for (const spirv_test::Instruction& instruction : result.instructions()) {
        if (instruction.opcode != spv::OpLabel) continue;
        const auto found = nameOf.find(instruction.words[1]);
        if (found != nameOf.end()) order.push_back(found->second);
    }
    return order;
}

TEST(spirv_specializer_fold, without_optimization_or_constants_the_output_is_the_module) {
    for (const char* fixture : kFoldFixtures) {
        SCOPED_TRACE(fixture);
        Parsed parsed(fixture);
        EXPECT_EQ(parsed.specialize({}, false), parsed.words);
    }
}

// The expected module computed from the words directly: the SpecId
// decorations of the given constants gone, their OpSpecConstants turned
// into OpConstants with the new values, every other word as it was.
Words patchedByHand(const Words& words, const Constants& values) {
    const Module module(words);
    std::map<std::uint32_t, std::uint32_t> valueById;
    std::set<const std::uint32_t*> decorationsGone;
    for (const spirv_test::Instruction& instruction : module.instructions()) {
        if (instruction.opcode != spv::OpDecorate || instruction.words[2] != spv::DecorationSpecId) continue;
        for (const auto& value : values) {
            if (value.specId == instruction.words[3]) {
                valueById[instruction.words[1]] = value.values[0];
                decorationsGone.insert(instruction.words.data());
            }
        }
    }
    Words expected(words.begin(), words.begin() + 5);
    for (const spirv_test::Instruction& instruction : module.instructions()) {
        if (decorationsGone.count(instruction.words.data())) continue;
        Words copy(instruction.words.begin(), instruction.words.end());
        if (instruction.opcode == spv::OpSpecConstant && valueById.count(copy[2])) {
            copy[0] = (copy[0] & 0xFFFF0000u) | spv::OpConstant;
            copy[3] = valueById[copy[2]];
        }
        expected.insert(expected.end(), copy.begin(), copy.end());
    }
    return expected;
}

TEST(spirv_specializer_fold, without_optimization_only_the_constants_and_their_decorations_change) {
    struct PatchCase {
        const char* fixture;
        Constants values;
    };
    const PatchCase cases[] = {
        {"fold/branch_selection.spv", constants({{0, 1}, {1, 0xDEADBEEF}})},
        {"fold/phi_merge.spv", constants({{1, 4}})},
        {"fold/switch_cases.spv", constants({{0, 2}})},
        {"fold/nested_dead.spv", constants({{0, 0}, {1, 1}})},
    };
    for (const PatchCase& c : cases) {
        SCOPED_TRACE(c.fixture);
        Parsed parsed(c.fixture);
        EXPECT_EQ(parsed.specialize(c.values, false), patchedByHand(parsed.words, c.values));
    }
}

TEST(spirv_specializer_fold, a_spec_id_the_module_lacks_changes_nothing) {
    Parsed parsed("fold/branch_selection.spv");
    EXPECT_EQ(parsed.specialize(constants({{2, 5}, {3, 6}, {400, 1}}), false), parsed.words);
}

struct FailureCase {
    const char* fixture;
    Constants values;
    bool optimize;
    std::string message;
};

// A failure prints its one line and hands out no words at all.
TEST(spirv_specializer_fold, failures_leave_the_output_empty) {
    Parsed unsolved("invalid/unsolved_operand.spv");
    const FailureCase cases[] = {
        {"fold/branch_selection.spv", constants({{0, 1}, {0, 2}}), true,
         "Optimization error. Can't patch opCode 43.\n"},
        {"fold/branch_selection.spv",
         {{1, {1, 2}}},
         false,
         "Optimization error. Value count for specialization constant 1 differs from the expected size.\n"},
        {"fold/branch_selection.spv",
         {{0, {}}},
         true,
         "Optimization error. Value count for specialization constant 0 differs from the expected size.\n"},
        {"invalid/unsolved_operand.spv", constants({{0, 0}}), true,
         "Error in resolution of the operations. Operand " + std::to_string(unsolved.id("else_value")) +
             " was not solved.\n"},
        {"invalid/phi_without_label.spv", {}, false, "Unable to find a label before OpPhi.\n"},
    };
    for (const FailureCase& c : cases) {
        SCOPED_TRACE(c.message);
        Parsed parsed(c.fixture);
        Words output(40, 7);
        testing::internal::CaptureStderr();
        EXPECT_FALSE(parsed.module.specialize(c.values, output, c.optimize));
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.message);
        EXPECT_TRUE(output.empty());
    }
}

TEST(spirv_specializer_fold, optimization_drops_debug_names_and_keeps_the_id_bound) {
    Parsed parsed("fold/branch_selection.spv");
    const Words output = parsed.specialize(constants({{0, 1}, {1, 2}}));
    const Module result(output);
    EXPECT_EQ(result.count(spv::OpSource), 0u);
    EXPECT_EQ(result.count(spv::OpName), 0u);
    EXPECT_EQ(result.count(spv::OpMemberName), 0u);
    EXPECT_EQ(result.bound(), Module(parsed.words).bound());
    EXPECT_TRUE(std::equal(output.begin(), output.begin() + 5, parsed.words.begin()));
}

// The header's if/else on a true condition becomes one two-word OpBranch to
// the then block; the else block and the values only it used are gone.
TEST(spirv_specializer_fold, a_true_branch_keeps_the_then_block_alone) {
    Parsed parsed("fold/branch_selection.spv");
    const Words output = parsed.specialize(constants({{0, 3}, {1, 2}}));
    EXPECT_EQ(blocksLeft(parsed, output, {"then_block", "else_block", "merge_block"}),
              (Names{"then_block", "merge_block"}));
    const Module result(output);
    EXPECT_EQ(result.count(spv::OpSelectionMerge), 0u);
    EXPECT_EQ(result.count(spv::OpBranchConditional), 0u);
    // The condition, its operands and the header's sum had no other use.
    EXPECT_EQ(result.count(spv::OpIAdd), 0u);
    EXPECT_EQ(result.count(spv::OpBitwiseAnd), 0u);
    EXPECT_EQ(result.count(spv::OpINotEqual), 0u);
    // The decoration of the removed sum went with it.
    for (const auto& instruction : result.instructions()) {
        if (instruction.opcode == spv::OpDecorate) {
            EXPECT_NE(instruction.words[1], parsed.id("else_sum"));
        }
    }
    // The entry block is its label and the branch.
    const auto& list = result.instructions();
    for (std::size_t i = 0; i + 1 < list.size(); ++i) {
        if (list[i].opcode != spv::OpFunction) continue;
        ASSERT_EQ(list[i + 1].opcode, spv::OpLabel);
        ASSERT_EQ(list[i + 2].opcode, spv::OpBranch);
        EXPECT_EQ(list[i + 2].words.size(), 2u);
        EXPECT_EQ(list[i + 2].words[1], parsed.id("then_block"));
    }
}

TEST(spirv_specializer_fold, a_false_branch_keeps_the_else_block_and_what_it_uses) {
    Parsed parsed("fold/branch_selection.spv");
    const Words output = parsed.specialize(constants({{0, 2}, {1, 2}}));
    EXPECT_EQ(blocksLeft(parsed, output, {"then_block", "else_block", "merge_block"}),
              (Names{"else_block", "merge_block"}));
    const Module result(output);
    EXPECT_EQ(result.count(spv::OpIAdd), 2u);
    // The output's Location and the else block's RelaxedPrecision; the SpecIds went.
    EXPECT_EQ(result.count(spv::OpDecorate), 2u);
}

struct BlockCase {
    const char* fixture;
    Constants values;
    Names watched;
    Names left;
};

// Which blocks survive, fixture by fixture.
TEST(spirv_specializer_fold, surviving_blocks) {
    const BlockCase cases[] = {
        // The merge block is also the false target: it stays while the then block branches to it.
        {"fold/if_without_else.spv", constants({{0, 9}}), {"then_block", "merge_block"}, {"then_block", "merge_block"}},
        {"fold/if_without_else.spv", constants({{0, 5}}), {"then_block", "merge_block"}, {"merge_block"}},
        // Case 0 falls through into the block of cases 1 and 2, which stays.
        {"fold/switch_cases.spv",
         constants({{0, 0}}),
         {"case0", "case12", "default_block", "merge_block"},
         {"case0", "case12", "merge_block"}},
        {"fold/switch_cases.spv",
         constants({{0, 1}}),
         {"case0", "case12", "default_block", "merge_block"},
         {"case12", "merge_block"}},
        {"fold/switch_cases.spv",
         constants({{0, 6}}),
         {"case0", "case12", "default_block", "merge_block"},
         {"case12", "merge_block"}},
        // No case matches 3: the default alone.
        {"fold/switch_cases.spv",
         constants({{0, 3}}),
         {"case0", "case12", "default_block", "merge_block"},
         {"default_block", "merge_block"}},
        {"fold/switch_default_only.spv", constants({{0, 3}}), {"default_block"}, {"default_block"}},
        // The OpPhi keeps the then pair; its value 5 is known, so the second selection folds too.
        {"fold/phi_merge.spv",
         constants({{0, 0}, {1, 0}}),
         {"then_block", "else_block", "is_five", "not_five"},
         {"then_block", "is_five"}},
        // The else pair: 7 | 0 is 7, not 5.
        {"fold/phi_merge.spv",
         constants({{0, 1}, {1, 0}}),
         {"then_block", "else_block", "is_five", "not_five"},
         {"else_block", "not_five"}},
        // SpecId 1 left alone: the OpPhi's value is unknown, the second selection stays.
        {"fold/phi_merge.spv",
         constants({{0, 1}}),
         {"then_block", "else_block", "is_five", "not_five"},
         {"else_block", "is_five", "not_five"}},
        // Floats and 64-bit integers are never constant; 32-bit unsigned ones and false are.
        {"fold/not_constant_types.spv",
         {},
         {"float_yes", "float_no", "long_yes", "long_no", "uint_yes", "uint_no", "false_yes", "false_no"},
         {"float_yes", "float_no", "long_yes", "long_no", "uint_yes", "false_no"}},
        // 1 << 33 shifts by 1.
        {"fold/shift_33.spv", constants({{0, 1}, {1, 33}}), {"is_two", "not_two"}, {"is_two"}},
        {"fold/shift_33.spv", constants({{0, 1}, {1, 32}}), {"is_two", "not_two"}, {"not_two"}},
        // The whole nested construct in the dead else block goes.
        {"fold/nested_dead.spv",
         constants({{0, 1}, {1, 1}}),
         {"then_block", "else_block", "inner_yes", "inner_no", "inner_merge", "outer_merge"},
         {"then_block", "outer_merge"}},
        {"fold/nested_dead.spv",
         constants({{0, 0}, {1, 1}}),
         {"then_block", "else_block", "inner_yes", "inner_no", "inner_merge", "outer_merge"},
         {"else_block", "inner_yes", "inner_merge", "outer_merge"}},
        // A branch without a merge of its own: 4 + 3 is 7, so the break is taken.
        {"fold/merge_lookalike.spv", constants({{0, 4}, {1, 1}}), {"case1", "inner", "merge"}, {"case1", "merge"}},
        {"fold/merge_lookalike.spv",
         constants({{0, 5}, {1, 1}}),
         {"case1", "inner", "merge"},
         {"case1", "inner", "merge"}},
        {"fold/switch_constant_released.spv", constants({{0, 1}}), {"uses_first", "case_one"}, {"case_one"}},
        {"fold/function_calls.spv", constants({{0, 0}}), {"use_call"}, {}},
    };
    for (const BlockCase& c : cases) {
        std::ostringstream trace;
        trace << c.fixture;
        for (const auto& value : c.values)
            trace << " " << value.specId << "=" << value.values[0];
        SCOPED_TRACE(trace.str());
        Parsed parsed(c.fixture);
        EXPECT_EQ(blocksLeft(parsed, parsed.specialize(c.values), c.watched), c.left);
    }
}

struct OrderCase {
    const char* fixture;
    Constants values;
    Names watched;
    Names order; // the surviving blocks among the fixture's named ones, as written
    std::multiset<std::uint32_t> stored;
};

// Merge blocks written before the blocks that branch to them. That order is
// valid while the header still branches to the merge, and stays; once a
// true condition is folded the merge is reached only through the then arm,
// which has to come first. The values stored are those of the branches taken.
TEST(spirv_specializer_fold, merge_blocks_written_before_their_branches) {
    const Names single = {"merge_block", "then_block"};
    const Names nested = {"entry", "outer_merge", "then_block", "inner_merge", "inner_no", "inner_yes"};
    const OrderCase cases[] = {
        // Nothing folds: the OpPhi keeps both pairs.
        {"fold/merge_before_branch.spv", {}, single, single, {}},
        {"fold/merge_before_branch.spv", constants({{0, 5}}), single, {"merge_block"}, {33}},
        {"fold/merge_before_branch.spv", constants({{0, 9}}), single, {"then_block", "merge_block"}, {11}},
        {"fold/nested_out_of_order.spv", {}, nested, nested, {21, 22}},
        {"fold/nested_out_of_order.spv", constants({{0, 5}}), nested, {"entry", "outer_merge"}, {33}},
    };
    for (const OrderCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.fixture << " with " << c.values.size() << " constants");
        Parsed parsed(c.fixture);
        const Words output = parsed.specialize(c.values);
        EXPECT_EQ(blocksInOrder(parsed, output, c.watched), c.order);
        EXPECT_EQ(Module(output).storedConstants(), c.stored);
    }
}

// The inner selection survives the fold whole; its header now dominates the
// outer merge through the inner merge, so both come before it.
TEST(spirv_specializer_fold, a_nested_selection_comes_before_the_merge_it_now_dominates) {
    Parsed parsed("fold/nested_out_of_order.spv");
    const Words output = parsed.specialize(constants({{0, 9}}));
    const Names order =
        blocksInOrder(parsed, output, {"entry", "outer_merge", "then_block", "inner_merge", "inner_no", "inner_yes"});
    ASSERT_EQ(order.size(), 6u);
    EXPECT_EQ(order[0], "entry");
    EXPECT_EQ(order[1], "then_block");
    const auto at = [&](const char* name) { return std::find(order.begin(), order.end(), name) - order.begin(); };
    EXPECT_LT(at("inner_merge"), at("outer_merge"));
    EXPECT_EQ(Module(output).storedConstants(), (std::multiset<std::uint32_t>{11, 21, 22}));
    EXPECT_EQ(Module(output).conditionalCount(), 1u);
}

// The folded switch keeps only its target, as default, with the module's
// switch constant as selector.
TEST(spirv_specializer_fold, a_folded_switch_names_the_switch_constant) {
    Parsed parsed("fold/switch_cases.spv");
    const Words output = parsed.specialize(constants({{0, 3}}));
    const Module result(output);
    ASSERT_EQ(result.count(spv::OpSwitch), 1u);
    ASSERT_EQ(result.count(spv::OpSelectionMerge), 1u);
    for (const auto& instruction : result.instructions()) {
        if (instruction.opcode != spv::OpSwitch) continue;
        ASSERT_EQ(instruction.words.size(), 3u);
        EXPECT_EQ(instruction.words[1], parsed.module.switchConstantId);
        EXPECT_EQ(instruction.words[1], parsed.id("first_int"));
        EXPECT_EQ(instruction.words[2], parsed.id("default_block"));
    }
}

// The switch constant's only use is in a block an earlier fold removed; the
// folded switch still names it, so it must still be defined.
TEST(spirv_specializer_fold, the_switch_constant_outlives_an_earlier_fold) {
    Parsed parsed("fold/switch_constant_released.spv");
    const Words output = parsed.specialize(constants({{0, 1}}));
    EXPECT_TRUE(Module(output).defines(parsed.id("first_int")));
}

// The merge-lookalike's condition, a real instruction, stays until its branch folds.
TEST(spirv_specializer_fold, a_word_that_looks_like_a_merge_is_not_taken_for_one) {
    Parsed parsed("fold/merge_lookalike.spv");
    // SpecId 0 left alone: the condition is unknown and the branch stays as written.
    const Words output = parsed.specialize(constants({{1, 1}}));
    const Module result(output);
    EXPECT_TRUE(result.defines(247));
    EXPECT_EQ(result.count(spv::OpBranchConditional), 1u);
    EXPECT_EQ(result.count(spv::OpIAdd), 1u);
}

TEST(spirv_specializer_fold, phi_keeps_the_pair_of_the_surviving_predecessor) {
    Parsed parsed("fold/nested_dead.spv");
    const Words output = parsed.specialize(constants({{0, 1}, {1, 0}}));
    const Module result(output);
    std::size_t phis = 0;
    for (const auto& instruction : result.instructions()) {
        if (instruction.opcode != spv::OpPhi) continue;
        ++phis;
        ASSERT_EQ(instruction.words.size(), 5u);
        EXPECT_EQ(instruction.words[4], parsed.id("then_block"));
        EXPECT_EQ(result.definition(instruction.words[3])->words[3], 20u);
    }
    EXPECT_EQ(phis, 1u);
    EXPECT_EQ(result.storedConstants(), (std::multiset<std::uint32_t>{20, 20}));
}

// A function's parameter and a call (which stores) stay when the blocks
// that used them are removed.
TEST(spirv_specializer_fold, functions_keep_their_parameters_and_calls) {
    Parsed parsed("fold/function_calls.spv");
    const Module result(parsed.specialize(constants({{0, 0}})));
    EXPECT_TRUE(result.defines(parsed.id("param")));
    EXPECT_TRUE(result.defines(parsed.id("call")));
    EXPECT_EQ(result.count(spv::OpFunctionParameter), 1u);
}

// eval_ops.tsv: per (a, b), the value Python computes for each opcode of the
// evaluation table, or "-" where the result is not constant.
struct EvalRow {
    std::uint32_t a, b;
    bool comparable;
    std::vector<std::optional<std::uint32_t>> expected;
};

std::vector<EvalRow> loadEvalRows() {
    std::ifstream in(std::string(SPIRV_FIXTURES) + "/fold/eval_ops.tsv");
    std::vector<EvalRow> rows;
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream fields(line);
        EvalRow row;
        std::uint32_t comparable;
        fields >> row.a >> row.b >> comparable;
        row.comparable = comparable != 0;
        std::string value;
        while (fields >> value) {
            row.expected.push_back(value == "-" ? std::nullopt : std::optional<std::uint32_t>(std::stoul(value)));
        }
        rows.push_back(std::move(row));
    }
    return rows;
}

// SpecId 2 + k is compared with opcode k's result; `offset` is added to
// each expectation, so 1 makes every comparison false.
Constants evalConstants(const EvalRow& row, std::uint32_t offset) {
    Constants values = constants({{0, row.a}, {1, row.b}});
    for (std::uint32_t k = 0; k < row.expected.size(); ++k) {
        values.push_back({k + 2, {row.expected[k].value_or(0) + offset}});
    }
    return values;
}

TEST(spirv_specializer_fold, evaluation_table_matches_python) {
    const std::vector<EvalRow> rows = loadEvalRows();
    ASSERT_GE(rows.size(), 8u);
    Parsed parsed("fold/eval_ops.spv");
    for (const EvalRow& row : rows) {
        for (std::uint32_t offset : {0u, 1u}) {
            SCOPED_TRACE(testing::Message() << "a=" << row.a << " b=" << row.b << " offset=" << offset);
            const Words output = parsed.specialize(evalConstants(row, offset));
            for (std::uint32_t k = 0; k < row.expected.size(); ++k) {
                const std::string ok = "ok_" + std::to_string(k);
                const std::string bad = "bad_" + std::to_string(k);
                Names expected;
                if (!row.expected[k]) {
                    expected = {ok, bad}; // not constant: the branch stays
                } else {
                    expected = {offset == 0 ? ok : bad};
                }
                EXPECT_EQ(blocksLeft(parsed, output, {ok, bad}), expected) << "opcode " << k;
            }
        }
    }
}

// Compile threads specialize from one module at once; each thread's result
// is the one a lone thread gets, blocks that had to move included.
TEST(spirv_specializer_fold, threads_specialize_one_module_at_once) {
    const std::vector<EvalRow> rows = loadEvalRows();
    Parsed parsed("fold/eval_ops.spv");
    std::vector<Words> alone;
    for (const EvalRow& row : rows)
        alone.push_back(parsed.specialize(evalConstants(row, 0)));
    Parsed reordered("fold/nested_out_of_order.spv");
    const Words reorderedAlone = reordered.specialize(constants({{0, 9}}));

    constexpr int kThreads = 4;
    std::vector<int> mismatches(kThreads, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            Words output;
            for (int round = 0; round < 20; ++round) {
                for (std::size_t r = 0; r < rows.size(); ++r) {
                    const std::size_t pick = (r + static_cast<std::size_t>(t)) % rows.size();
                    const bool ok = parsed.module.specialize(evalConstants(rows[pick], 0), output, true);
                    mismatches[t] += !ok || output != alone[pick];
                }
                const bool ok = reordered.module.specialize(constants({{0, 9}}), output, true);
                mismatches[t] += !ok || output != reorderedAlone;
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    for (int t = 0; t < kThreads; ++t)
        EXPECT_EQ(mismatches[t], 0) << "thread " << t;
}

} // namespace
