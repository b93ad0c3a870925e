// The modules a specialized raster shader hands the device, for a table of
// descriptions, checked by spirv-tools: each passes spirv-val, and each
// agrees with spirv-opt's own specialization of the same unspecialized
// module (the description's words as the constants' values): it keeps
// every block spirv-opt keeps, finishing it with spirv-opt's folding passes
// leaves the same blocks and branches, and it stores the same constants.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "recording_render_device.h"
#include "spirv_test_module.h"
#include "targets/raster_programs.h"
#include "targets/raster_shader.h"
#include "targets/shader_compiler.h"
#include "targets/spirv_module_set.h"

namespace {

using Plix::ShaderDescription;
using Plix::SpirvModuleSet;
using spirv_test::Module;
using spirv_test::Words;

// The raster programs are SPIR-V 1.3, as Vulkan 1.1 takes it.
const std::string kEnvironment = "vulkan1.1";

struct DescriptionRow {
    const char* name;
    ShaderDescription description;
    std::uint32_t samples;
};

// ccL, ccH, omL, omH, flags.
const DescriptionRow kRows[] = {
    {"textured_blend_one_cycle", {0xFC121824u, 0xFF33FFFFu, 0x0C192048u, 0x00802CF0u, 0x5u}, 1},
    {"two_cycle_force_blend_multisample", {0x00FFFE04u, 0xFFFFF3F9u, 0xC8104A50u, 0x00102CF0u, 0x20000002u}, 4},
    {"copy_mode_no_flat_colour", {0x00000000u, 0x00000000u, 0x00000000u, 0x00200000u, 0x8u}, 1},
    {"fill_mode_no_flat_colour_multisample", {0xFFFFFFFFu, 0xFFFFFFFFu, 0x0F0F0F0Fu, 0x00300000u, 0x2000000Cu}, 2},
};

std::string describe(const ShaderDescription& d) {
    std::ostringstream text;
    text << "0:" << d.omL << " 1:" << d.omH << " 2:" << d.ccL << " 3:" << d.ccH << " 4:" << d.flags;
    return text.str();
}

// spirv-opt's folding after the constants are fixed: fold, propagate
// constants (without which it folds no computed condition), then drop dead
// branches and dead code.
const std::vector<std::string> kFoldingPasses = {"--fold-spec-const-op-composite", "--ccp", "--simplify-instructions",
                                                 "--eliminate-dead-branches", "--eliminate-dead-code-aggressive"};

// The ids of a module's blocks; spirv-opt keeps ids as they are.
std::set<std::uint32_t> labels(const Module& module) {
    std::set<std::uint32_t> ids;
    for (const spirv_test::Instruction& instruction : module.instructions()) {
        if (instruction.opcode == 248) ids.insert(instruction.words[1]); // OpLabel
    }
    return ids;
}

Words unspecialized(std::uint32_t slot) {
    const auto modules = Plix::specializableRasterModules();
    for (std::size_t i = 0; i < modules.size(); i++) {
        if (SpirvModuleSet::kEmbeddedSlots[i] == slot) {
            return Words(modules[i].words, modules[i].words + modules[i].byteSize / 4);
        }
    }
    ADD_FAILURE() << "no module in slot " << slot;
    return {};
}

TEST(SpecializedShaderTools, specialized_shader_modules_pass_spirv_val_and_agree_with_spirv_opt) {
    SpirvModuleSet modules;
    ASSERT_TRUE(modules.prepare(Plix::specializableRasterModules()));
    const Plix::ShaderCompiler compiler;
    for (const DescriptionRow& row : kRows) {
        SCOPED_TRACE(row.name);
        render_double::RecordingRenderDevice device;
        const auto layout = device.createPipelineLayout(Tarvis::RenderPipelineLayoutDescription{});
        Tarvis::RenderMultisampling multisampling;
        multisampling.sampleCount = row.samples;
        const Plix::RasterShader shader(device, row.description, layout.get(), Tarvis::RenderShaderFormat::SPIRV,
                                        multisampling, compiler, modules);
        const auto created = device.log().all<render_double::CreateShader>();
        ASSERT_EQ(created.size(), 2u);
        const std::uint32_t slots[2] = {SpirvModuleSet::vertexSlot(row.description.flags),
                                        SpirvModuleSet::pixelSlot(row.description.flags, row.samples)};
        for (std::size_t stage = 0; stage < 2; stage++) {
            SCOPED_TRACE(created[stage].entryPointName);
            Words ours(created[stage].code.size() / 4);
            std::memcpy(ours.data(), created[stage].code.data(), ours.size() * 4);
            const spirv_test::ToolResult valid = spirv_test::validate(ours, kEnvironment);
            EXPECT_EQ(valid.status, 0) << valid.output;

            // spirv-opt's specialization folds more than ours (floats, and a
            // logical operation with one constant operand), so ours keeps
            // every block spirv-opt keeps and may keep more; finishing our
            // module with the same folding passes must land on spirv-opt's.
            std::string failure;
            std::vector<std::string> passes = kFoldingPasses;
            passes.insert(passes.begin(),
                          {"--set-spec-const-default-value=" + describe(row.description), "--freeze-spec-const"});
            const auto reference = spirv_test::optimize(unspecialized(slots[stage]), passes, &failure, kEnvironment);
            ASSERT_TRUE(reference) << failure;
            const auto finished = spirv_test::optimize(ours, kFoldingPasses, &failure, kEnvironment);
            ASSERT_TRUE(finished) << failure;
            const Module mine(ours);
            const Module theirs(*reference);
            const Module mineFinished(*finished);
            const std::set<std::uint32_t> kept = labels(mine);
            for (const std::uint32_t label : labels(theirs))
                EXPECT_TRUE(kept.contains(label)) << "block %" << label << " removed";
            EXPECT_EQ(labels(mineFinished), labels(theirs));
            EXPECT_EQ(mineFinished.conditionalCount(), theirs.conditionalCount());
            EXPECT_EQ(mine.storedConstants(), theirs.storedConstants());
        }
    }
}

} // namespace
