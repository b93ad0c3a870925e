// Specialized modules checked by spirv-tools: each passes spirv-val, leaves
// spirv-opt's dead-branch elimination nothing to fold, and agrees with
// spirv-opt's own specialization on the blocks that survive and the
// constants they store.

#include "spirv_test_module.h"
#include "targets/spirv_specializer.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace {

using Plix::SpirvSpecializer;
using spirv_test::Module;
using spirv_test::Words;

struct ToolCase {
    std::string fixture;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> values;
    // Whether spirv-opt's specialization is expected to fold the same: not
    // where SPIR-V leaves a result undefined (shifts past the width, division
    // by zero) or where spirv-opt folds more than integers (floats, 64 bits).
    bool comparable = true;
};

std::string describe(const ToolCase& c) {
    std::ostringstream text;
    text << c.fixture;
    for (const auto& [specId, value] : c.values)
        text << " " << specId << ":" << value;
    return text.str();
}

std::vector<ToolCase> toolCases() {
    std::vector<ToolCase> cases = {
        {"fold/branch_selection.spv", {{0, 1}, {1, 5}}},
        {"fold/branch_selection.spv", {{0, 2}, {1, 5}}},
        {"fold/if_without_else.spv", {{0, 9}}},
        {"fold/if_without_else.spv", {{0, 5}}},
        {"fold/switch_cases.spv", {{0, 0}}},
        {"fold/switch_cases.spv", {{0, 1}}},
        {"fold/switch_cases.spv", {{0, 2}}},
        {"fold/switch_cases.spv", {{0, 3}}},
        {"fold/switch_default_only.spv", {{0, 7}}},
        {"fold/phi_merge.spv", {{0, 0}, {1, 0}}},
        {"fold/phi_merge.spv", {{0, 1}, {1, 0}}},
        {"fold/phi_merge.spv", {{0, 1}, {1, 8}}},
        {"fold/nested_dead.spv", {{0, 1}, {1, 0}}},
        {"fold/nested_dead.spv", {{0, 0}, {1, 0}}},
        {"fold/nested_dead.spv", {{0, 0}, {1, 1}}},
        {"fold/merge_lookalike.spv", {{0, 4}, {1, 1}}},
        {"fold/merge_lookalike.spv", {{0, 5}, {1, 1}}},
        {"fold/merge_lookalike.spv", {{0, 4}, {1, 2}}},
        // The merge block comes first; a true condition leaves it reached only from the later then block.
        {"fold/merge_before_branch.spv", {{0, 5}}},
        {"fold/merge_before_branch.spv", {{0, 6}}},
        {"fold/merge_before_branch.spv", {{0, 9}}},
        {"fold/merge_before_branch.spv", {{0, 0xFFFFFFFFu}}},
        {"fold/nested_out_of_order.spv", {{0, 9}}},
        {"fold/nested_out_of_order.spv", {{0, 5}}},
        // Nothing folds, and the blocks are valid as written (spirv-opt would freeze SpecId 0 at 0).
        {"fold/nested_out_of_order.spv", {}, false},
        {"fold/switch_constant_released.spv", {{0, 1}}},
        {"fold/switch_constant_released.spv", {{0, 0}}},
        {"fold/switch_constant_released.spv", {{0, 2}}},
        {"fold/shift_33.spv", {{0, 1}, {1, 1}}},
        {"fold/shift_33.spv", {{0, 1}, {1, 33}}, false},
        {"fold/not_constant_types.spv", {}, false},
        {"fold/function_calls.spv", {{0, 0}}, false},
        {"fold/function_calls.spv", {{0, 3}}, false},
    };
    // Shader descriptions (omL, omH, ccL, ccH, flags) on the ubershader stand-in.
    constexpr std::uint32_t kDescriptions[][5] = {
        {0x0C192048u, 0x00802CF0u, 0xFC121824u, 0xFF33FFFFu, 0x5u},
        {0, 0, 0, 0, 0},
        {0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu},
        {0x12345678u, 0x9ABCDEF0u, 0x0F0F0F0Fu, 0xF0F0F0F0u, 0x8u},
    };
    for (const auto& description : kDescriptions) {
        ToolCase c{"fold/ubershader_like.spv", {}};
        for (std::uint32_t id = 0; id < 5; ++id)
            c.values.push_back({id, description[id]});
        cases.push_back(std::move(c));
    }
    // Every row of the evaluation table, with its comparisons true and false.
    std::ifstream in(std::string(SPIRV_FIXTURES) + "/fold/eval_ops.tsv");
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream fields(line);
        std::uint32_t a, b, comparable;
        fields >> a >> b >> comparable;
        std::vector<std::uint32_t> expected;
        std::string value;
        while (fields >> value)
            expected.push_back(value == "-" ? 0 : static_cast<std::uint32_t>(std::stoul(value)));
        for (std::uint32_t offset : {0u, 1u}) {
            ToolCase c{"fold/eval_ops.spv", {{0, a}, {1, b}}, comparable != 0};
            for (std::uint32_t k = 0; k < expected.size(); ++k)
                c.values.push_back({k + 2, expected[k] + offset});
            cases.push_back(std::move(c));
        }
    }
    return cases;
}

Words specializeCase(const ToolCase& c, const Words& words) {
    SpirvSpecializer module;
    EXPECT_TRUE(module.parse(words.data(), words.size() * 4));
    std::vector<SpirvSpecializer::SpecConstant> constants;
    for (const auto& [specId, value] : c.values)
        constants.push_back({specId, {value}});
    Words output;
    EXPECT_TRUE(module.specialize(constants, output, true));
    return output;
}

TEST(spirv_specializer_tools, every_specialized_module_passes_spirv_val) {
    for (const ToolCase& c : toolCases()) {
        SCOPED_TRACE(describe(c));
        const Words output = specializeCase(c, spirv_test::loadFixture(c.fixture));
        const spirv_test::ToolResult result = spirv_test::validate(output);
        EXPECT_EQ(result.status, 0) << result.output;
    }
}

TEST(spirv_specializer_tools, dead_branch_elimination_finds_nothing_left_to_fold) {
    for (const ToolCase& c : toolCases()) {
        SCOPED_TRACE(describe(c));
        const Words output = specializeCase(c, spirv_test::loadFixture(c.fixture));
        std::string failure;
        const auto again = spirv_test::optimize(output, {"--eliminate-dead-branches"}, &failure);
        ASSERT_TRUE(again) << failure;
        const Module ours(output);
        const Module theirs(*again);
        EXPECT_EQ(ours.blockCount(), theirs.blockCount());
        EXPECT_EQ(ours.conditionalCount(), theirs.conditionalCount());
    }
}

// Blocks keep their module order unless spirv-val refuses it: a module
// whose blocks moved is refused once they are put back.
TEST(spirv_specializer_tools, blocks_move_only_where_spirv_val_refuses_their_module_order) {
    for (const ToolCase& c : toolCases()) {
        SCOPED_TRACE(describe(c));
        const Words words = spirv_test::loadFixture(c.fixture);
        const Words output = specializeCase(c, words);
        const Words inModuleOrder = spirv_test::withBlocksInOrderOf(output, words);
        if (inModuleOrder == output) continue;
        const spirv_test::ToolResult result = spirv_test::validate(inModuleOrder);
        EXPECT_NE(result.status, 0);
        EXPECT_NE(result.output.find("before its dominator"), std::string::npos) << result.output;
    }
}

// spirv-opt specializes with the same values: it sets and freezes the
// constants, folds them, propagates constants (without which it would fold
// no computed condition at all), eliminates dead branches and dead code.
TEST(spirv_specializer_tools, agrees_with_spirv_opt_on_blocks_and_constants) {
    std::size_t compared = 0;
    for (const ToolCase& c : toolCases()) {
        if (!c.comparable) continue;
        SCOPED_TRACE(describe(c));
        const Words words = spirv_test::loadFixture(c.fixture);
        const Words output = specializeCase(c, words);
        std::string defaults;
        for (const auto& [specId, value] : c.values) {
            defaults += (defaults.empty() ? "" : " ") + std::to_string(specId) + ":" + std::to_string(value);
        }
        std::string failure;
        const auto reference = spirv_test::optimize(
            words,
            {"--set-spec-const-default-value=" + defaults, "--freeze-spec-const", "--fold-spec-const-op-composite",
             "--ccp", "--simplify-instructions", "--eliminate-dead-branches", "--eliminate-dead-code-aggressive"},
            &failure);
        ASSERT_TRUE(reference) << failure;
        const Module ours(output);
        const Module theirs(*reference);
        EXPECT_EQ(ours.blockCount(), theirs.blockCount());
        EXPECT_EQ(ours.conditionalCount(), theirs.conditionalCount());
        EXPECT_EQ(ours.storedConstants(), theirs.storedConstants());
        ++compared;
    }
    EXPECT_GT(compared, 20u);
}

} // namespace
