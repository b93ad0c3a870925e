// The table of the fixed programs, walked row by row: each row is what its
// module is and reaches a record of every set kind it names.

#include "targets/fixed_programs.h"

#include <gtest/gtest.h>

#include <string>

#include "targets/framebuffer_descriptor_sets.h"
#include "targets/rsp_descriptor_sets.h"
#include "targets/texture_descriptor_sets.h"

namespace {

using Plix::FixedProgram;
using Stage = Tarvis::RenderShaderStageFlags;

// Maps a stage to the suffix its module name must end with. Any other stage yields "?", which no
// module name should end with, so a row with an unexpected stage fails the check below.
std::string suffixOf(Stage stage) {
    switch (stage) {
    case Stage::VERTEX:
        return ".vs";
    case Stage::PIXEL:
        return ".ps";
    case Stage::COMPUTE:
        return ".cs";
    default:
        return "?";
    }
}

TEST(fixed_programs, rows_agree_with_their_modules) {
    // Each row is checked against itself. SCOPED_TRACE tags any failure with the row's module
    // name.
    for (const FixedProgram& program : Plix::fixedPrograms()) {
        const std::string module(program.module);
        SCOPED_TRACE(module);
        // The lookup by id must hand back the very row in the table, compared by address, not an
        // equal copy.
        EXPECT_EQ(&Plix::fixedProgram(program.id), &program);
        EXPECT_TRUE(module.ends_with(suffixOf(program.stage)));
        ASSERT_FALSE(program.spirv.empty());
        // Every SPIR-V module starts with the word 0x07230203, so a wrong or truncated embedded
        // array shows up here.
        EXPECT_EQ(program.spirv[0], 0x07230203u) << "SPIR-V magic";
        // A row carries a push block exactly when it has a push size. A nonzero size with no
        // block, or a block with size 0, fails.
        EXPECT_EQ(program.pushBlock.empty(), program.pushSize == 0);
        // Push constant ranges in Vulkan must be a multiple of 4 bytes, e.g. 12 passes and 10
        // fails.
        EXPECT_EQ(program.pushSize % 4, 0u);
        const bool compute = program.stage == Stage::COMPUTE;
        // The group size must be positive in all three dimensions exactly for compute rows. A
        // non-compute row can still set one or two of them.
        EXPECT_EQ(program.group[0] > 0 && program.group[1] > 0 && program.group[2] > 0, compute);
        EXPECT_EQ(program.target != Plix::FixedTarget::None, program.stage == Stage::PIXEL);
        // setCount may not exceed the capacity of the sets array.
        EXPECT_LE(program.setCount, program.sets.size());
    }
}

// Only SPIR-V has bytecode; DXIL and UNKNOWN give an empty result. The SPIR-V size is compared
// with size_bytes(), so the result is counted in bytes while spirv holds 32-bit words.
TEST(fixed_programs, bytecode_by_shader_format) {
    const FixedProgram& decode = Plix::fixedProgram(Plix::FixedProgramId::TextureDecode);
    EXPECT_EQ(Plix::fixedProgramBytecode(decode, Tarvis::RenderShaderFormat::SPIRV).size(), decode.spirv.size_bytes());
    EXPECT_TRUE(Plix::fixedProgramBytecode(decode, Tarvis::RenderShaderFormat::DXIL).empty());
    EXPECT_TRUE(Plix::fixedProgramBytecode(decode, Tarvis::RenderShaderFormat::UNKNOWN).empty());
}

// Every kind makes the record it names, without a device only a description.
TEST(fixed_programs, every_set_kind_makes_its_record) {
    using Kind = Plix::FixedSetKind;
    struct Case {
        Kind kind;
        bool (*isRecord)(const Plix::DescriptorSetRecord*);
    };
    // is<T> deduces T from a typed null pointer and returns a captureless checker. The unary +
    // turns that lambda into the plain function pointer Case::isRecord holds.
    const auto is = []<typename T>(T*) {
        return +[](const Plix::DescriptorSetRecord* record) { return dynamic_cast<const T*>(record) != nullptr; };
    };
    const Case cases[] = {
        {Kind::TextureCopy, is((Plix::TextureCopyDescriptorSet*)nullptr)},
        {Kind::Texture, is((Plix::TextureDescriptorSet*)nullptr)},
        {Kind::TextureSampler, is((Plix::TextureSamplerDescriptorSet*)nullptr)},
        {Kind::ChangeCount, is((Plix::ChangeCountDescriptorSet*)nullptr)},
        {Kind::FramebufferWrite, is((Plix::FramebufferWriteDescriptorSet*)nullptr)},
        {Kind::FramebufferChanges, is((Plix::FramebufferChangesDescriptorSet*)nullptr)},
        {Kind::FramebufferChangesDraw, is((Plix::FramebufferChangesDrawDescriptorSet*)nullptr)},
        {Kind::FramebufferReinterpret, is((Plix::FramebufferReinterpretDescriptorSet*)nullptr)},
        {Kind::FramebufferReadBuffer, is((Plix::FramebufferReadBufferDescriptorSet*)nullptr)},
        {Kind::FramebufferReadTexture, is((Plix::FramebufferReadTextureDescriptorSet*)nullptr)},
        {Kind::RSPModify, is((Plix::RSPModifyDescriptorSet*)nullptr)},
        {Kind::RSPProcess, is((Plix::RSPProcessDescriptorSet*)nullptr)},
        {Kind::RSPWorld, is((Plix::RSPWorldDescriptorSet*)nullptr)},
        {Kind::VertexTestZ, is((Plix::VertexTestZDescriptorSet*)nullptr)},
        {Kind::FramebufferParams, is((Plix::FramebufferParamsDescriptorSet*)nullptr)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.kind));
        // With a null device the record must still be made, of the kind's own class, but with no
        // descriptor set behind it.
        const auto record = Plix::makeDescriptorSetRecord(c.kind, nullptr);
        ASSERT_NE(record, nullptr);
        EXPECT_TRUE(c.isRecord(record.get()));
        EXPECT_EQ(record->descriptorSet, nullptr);
    }
}

} // namespace
