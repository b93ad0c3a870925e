// The two builders: the indices they hand out, the descriptions they yield,
// and that those descriptions point only into the builder's own storage.

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <vector>

#include "rhi/render_builders.h"
#include "rhi/render_descriptor_set.h"

namespace {

using namespace Tarvis;
using Type = RenderDescriptorRangeType;

// Samplers are only compared by address, never used, so any distinct
// addresses stand in for them.
struct FakeSamplers {
    int storage[4] = {};
    // Valid indices run 0 to 3, one distinct address per int of storage.
    const RenderSampler* operator[](int i) const { return reinterpret_cast<const RenderSampler*>(&storage[i]); }
};

// ---- Descriptor-set builder -----------------------------------------------------

TEST(rhi_contract_descriptor_set_builder, adding_returns_each_range_s_first_index) {
    // One addRange call and the index it should return.
    struct Add {
        Type type;
        std::uint32_t binding;
        std::uint32_t count;
        std::uint32_t expected;
    };
    struct Row {
        const char* name;
        std::vector<Add> adds;
    };
    // Indices are the running total of descriptors: three count-1 ranges get 0, 1 and 2, and a
    // count-4 range fills 0 to 3, so the range after it starts at 4.
    const Row rows[] = {
        {"texture, read-write texture, sampler with count 1",
         {{Type::TEXTURE, 1, 1, 0}, {Type::READ_WRITE_TEXTURE, 2, 1, 1}, {Type::SAMPLER, 3, 1, 2}}},
        {"count 4 then count 1", {{Type::CONSTANT_BUFFER, 0, 4, 0}, {Type::STRUCTURED_BUFFER, 1, 1, 4}}},
    };
    RenderDescriptorSetBuilder builder;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // One builder for every row: each begin must start again from 0.
        builder.begin();
        for (const Add& add : row.adds) {
            // addRange takes binding before count and returns the first descriptor index of the
            // new range.
            EXPECT_EQ(builder.addRange(add.type, add.binding, add.count), add.expected);
        }
        builder.end();
        const RenderDescriptorSetDescription& desc = builder.descriptorSetDesc;
        // end() fills descriptorSetDesc from what was added since begin, with rangeCount equal to
        // the number of addRange calls.
        ASSERT_EQ(desc.rangeCount, row.adds.size());
        ASSERT_NE(desc.ranges, nullptr);
        for (std::size_t i = 0; i < row.adds.size(); i++) {
            // The record's field order is type, count, binding, samplers, the reverse of
            // addRange's binding-then-count, and ranges from addRange attach no immutable
            // samplers.
            const RenderDescriptorRange expected{row.adds[i].type, row.adds[i].count, row.adds[i].binding, nullptr};
            EXPECT_EQ(desc.ranges[i], expected) << "range " << i;
        }
        // end() with no arguments leaves the last range bounded and the boundless count at 0.
        EXPECT_FALSE(desc.lastRangeBoundless);
        EXPECT_EQ(desc.boundlessCount, 0u);
    }
}

TEST(rhi_contract_descriptor_set_builder, immutable_samplers_are_copied) {
    const FakeSamplers fakes;
    const RenderSampler* callers[2] = {fakes[0], fakes[1]};

    RenderDescriptorSetBuilder builder;
    builder.begin();
    EXPECT_EQ(builder.addRange(Type::TEXTURE, 1, 1), 0u);
    EXPECT_EQ(builder.addRange(Type::READ_WRITE_TEXTURE, 2, 1), 1u);
    // The sampler range has binding 3 and two samplers, so it starts at index 2 after the two
    // count-1 ranges and the range after it starts at 2 + 2 = 4.
    EXPECT_EQ(builder.addImmutableSampler(3, callers, 2), 2u);
    EXPECT_EQ(builder.addRange(Type::CONSTANT_BUFFER, 4, 1), 4u);
    // end(true, 17) marks the description's last range as boundless with a count of 17.
    builder.end(true, 17);

    // The caller's array is overwritten after end(); the description must still show fakes 0 and
    // 1, so the builder keeps its own copy of the sampler pointers.
    callers[0] = fakes[2];
    callers[1] = fakes[3];

    const RenderDescriptorSetDescription& desc = builder.descriptorSetDesc;
    ASSERT_EQ(desc.rangeCount, 4u);
    const RenderDescriptorRange& samplerRange = desc.ranges[2];
    EXPECT_EQ(samplerRange.type, Type::SAMPLER);
    EXPECT_EQ(samplerRange.binding, 3u);
    EXPECT_EQ(samplerRange.count, 2u);
    ASSERT_NE(samplerRange.immutableSamplers, nullptr);
    EXPECT_NE(samplerRange.immutableSamplers, callers);
    EXPECT_EQ(samplerRange.immutableSamplers[0], fakes[0]);
    EXPECT_EQ(samplerRange.immutableSamplers[1], fakes[1]);
    // Ranges added with addRange carry no samplers.
    EXPECT_EQ(desc.ranges[3].immutableSamplers, nullptr);
    EXPECT_TRUE(desc.lastRangeBoundless);
    EXPECT_EQ(desc.boundlessCount, 17u);
}

TEST(rhi_contract_descriptor_set_builder, no_ranges_gives_a_null_description) {
    // Once with a builder that never held a range, once after a full one,
    // whose old pointer and flags must not survive the new begin.
    RenderDescriptorSetBuilder fresh;
    fresh.begin();
    fresh.end();

    const FakeSamplers fakes;
    const RenderSampler* callers[1] = {fakes[0]};
    RenderDescriptorSetBuilder reused;
    reused.begin();
    // The reused builder first gets a large range, an immutable sampler and a boundless end, so
    // all the state a new begin must clear is set.
    reused.addRange(Type::TEXTURE, 0, 8192);
    reused.addImmutableSampler(1, callers, 1);
    reused.end(true, 300);
    reused.begin();
    reused.end();

    for (const RenderDescriptorSetBuilder* builder : {&fresh, &reused}) {
        const RenderDescriptorSetDescription& desc = builder->descriptorSetDesc;
        EXPECT_EQ(desc.ranges, nullptr);
        EXPECT_EQ(desc.rangeCount, 0u);
        EXPECT_FALSE(desc.lastRangeBoundless);
        EXPECT_EQ(desc.boundlessCount, 0u);
        // descriptorCount must also read 0 after a begin and end with nothing added.
        EXPECT_EQ(builder->descriptorCount, 0u);
    }
}

// ---- Pipeline-layout builder ------------------------------------------------------

TEST(rhi_contract_pipeline_layout_builder, sets_are_copied_and_indexed_in_order) {
    const FakeSamplers fakes;
    const RenderSampler* callers[2] = {fakes[0], fakes[1]};

    RenderPipelineLayoutBuilder layout;
    layout.begin();
    const RenderPushConstantRange push{0, 0, 16, 48, RenderShaderStageFlags::PIXEL};
    layout.addPushConstant(push);
    const RenderRootDescriptorDescription root{2, 1, RenderRootDescriptorType::SHADER_RESOURCE};
    layout.addRootDescriptor(root);

    // The indices addDescriptorSet returns, expected to count 0, 1, 2 and 3 in call order.
    std::vector<std::uint32_t> setIndices;
    {
        // Set builders that end without creating a set and then go away,
        // taking their ranges and sampler copies with them.
        RenderDescriptorSetBuilder textures;
        textures.begin();
        textures.addRange(Type::TEXTURE, 1, 1);
        textures.addRange(Type::READ_WRITE_TEXTURE, 2, 1);
        textures.end();
        // The set is added while its builder is alive; the builder is destroyed at the end of the
        // block, so the layout can only read these ranges from its own copy.
        setIndices.push_back(layout.addDescriptorSet(textures.descriptorSetDesc));

        // A plain array owned by the caller, overwritten after the copy.
        RenderDescriptorRange samplerRanges[1] = {{Type::SAMPLER, 2, 3, callers}};
        const RenderDescriptorSetDescription samplerSet{samplerRanges, 1, false, 0};
        setIndices.push_back(layout.addDescriptorSet(samplerSet));
        // Range and samplers are overwritten right after the copy; the checks below still expect
        // the sampler type, count 2, binding 3 and fakes 0 and 1.
        samplerRanges[0] = {Type::CONSTANT_BUFFER, 99, 99, nullptr};
        callers[0] = fakes[2];
        callers[1] = fakes[3];

        RenderDescriptorSetBuilder big;
        big.begin();
        big.addRange(Type::CONSTANT_BUFFER, 0, 4);
        big.addRange(Type::SAMPLER, 5, 1);
        big.addRange(Type::TEXTURE, 0, 8192);
        big.end(true, 300);
        setIndices.push_back(layout.addDescriptorSet(big.descriptorSetDesc));
        // Reusing the builder after its set was added must leave the copied set unchanged; the
        // acceleration-structure range shows up nowhere below.
        big.begin();
        big.addRange(Type::ACCELERATION_STRUCTURE, 7, 7);
        big.end();

        RenderDescriptorSetBuilder empty;
        empty.begin();
        empty.end();
        // An empty builder's description has a null ranges pointer and count 0, which the layout
        // must still take as a fourth set.
        setIndices.push_back(layout.addDescriptorSet(empty.descriptorSetDesc));
    }
    layout.end();

    EXPECT_EQ(setIndices, (std::vector<std::uint32_t>{0, 1, 2, 3}));

    const RenderPipelineLayoutDescription& desc = layout.pipelineLayoutDesc;
    ASSERT_EQ(desc.pushConstantRangesCount, 1u);
    ASSERT_NE(desc.pushConstantRanges, nullptr);
    EXPECT_EQ(desc.pushConstantRanges[0], push);
    ASSERT_EQ(desc.rootDescriptorDescsCount, 1u);
    ASSERT_NE(desc.rootDescriptorDescs, nullptr);
    EXPECT_EQ(desc.rootDescriptorDescs[0], root);
    // The layout builder leaves both flags false.
    EXPECT_FALSE(desc.isLocal);
    EXPECT_FALSE(desc.allowInputLayout);

    ASSERT_EQ(desc.descriptorSetDescsCount, 4u);
    ASSERT_NE(desc.descriptorSetDescs, nullptr);
    const RenderDescriptorSetDescription* sets = desc.descriptorSetDescs;

    // Each set at its own copied ranges: 2, 1 and 3 ranges kept one after another.
    const RenderDescriptorRange* kept = layout.descriptorRanges.data();
    EXPECT_EQ(sets[0].ranges, kept + 0);
    EXPECT_EQ(sets[1].ranges, kept + 2);
    // The offsets are running sums of range counts, 0, 0 + 2 and 2 + 1.
    EXPECT_EQ(sets[2].ranges, kept + 3);

    ASSERT_EQ(sets[0].rangeCount, 2u);
    EXPECT_EQ(sets[0].ranges[0], (RenderDescriptorRange{Type::TEXTURE, 1, 1, nullptr}));
    // Field order is type, count, binding, so this is binding 2 with count 1, as added.
    EXPECT_EQ(sets[0].ranges[1], (RenderDescriptorRange{Type::READ_WRITE_TEXTURE, 1, 2, nullptr}));
    EXPECT_FALSE(sets[0].lastRangeBoundless);

    ASSERT_EQ(sets[1].rangeCount, 1u);
    const RenderDescriptorRange& samplerRange = sets[1].ranges[0];
    EXPECT_EQ(samplerRange.type, Type::SAMPLER);
    EXPECT_EQ(samplerRange.count, 2u);
    EXPECT_EQ(samplerRange.binding, 3u);
    ASSERT_NE(samplerRange.immutableSamplers, nullptr);
    // The samplers point into the layout's storage, not at the caller's array that was
    // overwritten.
    EXPECT_NE(samplerRange.immutableSamplers, callers);
    EXPECT_EQ(samplerRange.immutableSamplers[0], fakes[0]);
    EXPECT_EQ(samplerRange.immutableSamplers[1], fakes[1]);

    ASSERT_EQ(sets[2].rangeCount, 3u);
    EXPECT_EQ(sets[2].ranges[0], (RenderDescriptorRange{Type::CONSTANT_BUFFER, 4, 0, nullptr}));
    EXPECT_EQ(sets[2].ranges[1], (RenderDescriptorRange{Type::SAMPLER, 1, 5, nullptr}));
    EXPECT_EQ(sets[2].ranges[2], (RenderDescriptorRange{Type::TEXTURE, 8192, 0, nullptr}));
    // The boundless flag and its count of 300 come across with the set; counts 4 and 1 before the
    // texture range put descriptor 5 at that range's first slot, the leading 2 and 0 the locate
    // check expects.
    EXPECT_TRUE(sets[2].lastRangeBoundless);
    EXPECT_EQ(sets[2].boundlessCount, 300u);
    // The copy keeps the index space of the set it came from.
    EXPECT_EQ(RenderLocateDescriptor(sets[2], 5), (RenderDescriptorLocation{2, 0, 0}));

    // A set without ranges, like an empty set builder's, points at nothing.
    EXPECT_EQ(sets[3].ranges, nullptr);
    EXPECT_EQ(sets[3].rangeCount, 0u);
}

// A layout builder given nothing, or begun again after holding everything, ends with all three
// arrays null and their counts 0.
TEST(rhi_contract_pipeline_layout_builder, nothing_added_gives_null_pointers) {
    RenderPipelineLayoutBuilder fresh;
    fresh.begin();
    fresh.end();

    // A builder that held one of everything, begun again.
    RenderPipelineLayoutBuilder reused;
    reused.begin();
    reused.addPushConstant({0, 0, 0, 16, RenderShaderStageFlags::VERTEX});
    const RenderDescriptorRange range{Type::TEXTURE, 1, 0, nullptr};
    reused.addDescriptorSet({&range, 1, false, 0});
    reused.addRootDescriptor({0, 0, RenderRootDescriptorType::CONSTANT_BUFFER});
    reused.end();
    // The two flags are set by hand on the finished description, so the next begin must reset them
    // as well as the arrays.
    reused.pipelineLayoutDesc.isLocal = true;
    reused.pipelineLayoutDesc.allowInputLayout = true;
    reused.begin();
    reused.end();

    for (const RenderPipelineLayoutBuilder* builder : {&fresh, &reused}) {
        const RenderPipelineLayoutDescription& desc = builder->pipelineLayoutDesc;
        EXPECT_EQ(desc.pushConstantRanges, nullptr);
        EXPECT_EQ(desc.pushConstantRangesCount, 0u);
        EXPECT_EQ(desc.descriptorSetDescs, nullptr);
        EXPECT_EQ(desc.descriptorSetDescsCount, 0u);
        EXPECT_EQ(desc.rootDescriptorDescs, nullptr);
        EXPECT_EQ(desc.rootDescriptorDescsCount, 0u);
        EXPECT_FALSE(desc.isLocal);
        EXPECT_FALSE(desc.allowInputLayout);
    }
}

} // namespace
