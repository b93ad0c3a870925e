// Pipeline layouts as root signatures: an example of two constant
// ranges and two sets, on the built description and again as vkd3d's own
// deserializer reads the bytes vkd3d's serializer made of it, and layouts
// on vkd3d over lavapipe.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "d3d12_device_fixture.h"
#include "d3d12_pipeline_layout.h"
#include "d3d12_sampler.h"
#include "rhi/render_descriptor_set.h"

namespace {

using namespace Tarvis;
using d3d12_test::downcast;
using Type = RenderDescriptorRangeType;

// The example's layout: constants at b0 and b1 of space 0; set 0 with a
// constant buffer, a texture and an immutable sampler; set 1 with a sampler
// range.
struct ExampleLayout {
    // desc and sets end up holding pointers into this object's own arrays, so a copy of an
    // ExampleLayout would still point at the original's arrays; the tests keep each one where it
    // was built.
    explicit ExampleLayout(const RenderSampler* immutable) {
        immutableSamplers[0] = immutable;
        set0[0] = {Type::CONSTANT_BUFFER, 1, 0};
        set0[1] = {Type::TEXTURE, 1, 1};
        // This is the only range given an immutable sampler. expectExample finds it as the static
        // sampler at register 2 of space 0, and not as a range in set 0's table.
        set0[2] = {Type::SAMPLER, 1, 2, immutableSamplers};
        set1[0] = {Type::SAMPLER, 1, 0};
        sets[0].ranges = set0;
        sets[0].rangeCount = 3;
        sets[1].ranges = set1;
        sets[1].rangeCount = 1;
        // The last field is a size in bytes, which the device test reads back as 6. Here 16 bytes
        // become 4 32-bit root constants.
        constants[0] = {0, 0, 0, 16};
        // The 6 bytes round up to 2 root constants, because a third 32-bit value would only begin
        // past byte 8.
        constants[1] = {1, 0, 16, 6};
        desc.pushConstantRanges = constants;
        desc.pushConstantRangesCount = 2;
        desc.descriptorSetDescs = sets;
        desc.descriptorSetDescsCount = 2;
    }

    // Set 0's sampler range points at this one-entry array, so it must outlive every use of desc.
    const RenderSampler* immutableSamplers[1] = {};
    RenderDescriptorRange set0[3];
    RenderDescriptorRange set1[1];
    RenderDescriptorSetDescription sets[2];
    RenderPushConstantRange constants[2];
    RenderPipelineLayoutDescription desc;
};

// The example's root signature, wherever it was read from.
void expectExample(const D3D12_ROOT_SIGNATURE_DESC& desc, const char* where) {
    // The description is checked twice, as built and as deserialized; the label tells a failure
    // from one apart from a failure from the other.
    SCOPED_TRACE(where);
    // The order is both constant ranges, then set 0's view table, then set 1's sampler table.
    ASSERT_EQ(desc.NumParameters, 4u);
    for (std::uint32_t i = 0; i < 2; i++) {
        const D3D12_ROOT_PARAMETER& constants = desc.pParameters[i];
        EXPECT_EQ(constants.ParameterType, D3D12_ROOT_PARAMETER_TYPE_32BIT_CONSTANTS);
        EXPECT_EQ(constants.Constants.ShaderRegister, i);
        EXPECT_EQ(constants.Constants.RegisterSpace, 0u);
        EXPECT_EQ(constants.ShaderVisibility, D3D12_SHADER_VISIBILITY_ALL);
    }
    EXPECT_EQ(desc.pParameters[0].Constants.Num32BitValues, 4u);
    EXPECT_EQ(desc.pParameters[1].Constants.Num32BitValues, 2u); // 6 bytes round up

    // Set 0 has three ranges, but its table carries only two. The immutable sampler becomes a
    // static sampler instead, and the views' offsets run 0 and 1 as each range holds one
    // descriptor.
    const D3D12_ROOT_PARAMETER& views = desc.pParameters[2];
    ASSERT_EQ(views.ParameterType, D3D12_ROOT_PARAMETER_TYPE_DESCRIPTOR_TABLE);
    ASSERT_EQ(views.DescriptorTable.NumDescriptorRanges, 2u);
    const D3D12_DESCRIPTOR_RANGE& cbv = views.DescriptorTable.pDescriptorRanges[0];
    const D3D12_DESCRIPTOR_RANGE& srv = views.DescriptorTable.pDescriptorRanges[1];
    EXPECT_EQ(cbv.RangeType, D3D12_DESCRIPTOR_RANGE_TYPE_CBV);
    EXPECT_EQ(cbv.NumDescriptors, 1u);
    EXPECT_EQ(cbv.BaseShaderRegister, 0u);
    EXPECT_EQ(cbv.RegisterSpace, 0u);
    EXPECT_EQ(cbv.OffsetInDescriptorsFromTableStart, 0u);
    EXPECT_EQ(srv.RangeType, D3D12_DESCRIPTOR_RANGE_TYPE_SRV);
    EXPECT_EQ(srv.BaseShaderRegister, 1u);
    EXPECT_EQ(srv.OffsetInDescriptorsFromTableStart, 1u);

    const D3D12_ROOT_PARAMETER& samplers = desc.pParameters[3];
    ASSERT_EQ(samplers.ParameterType, D3D12_ROOT_PARAMETER_TYPE_DESCRIPTOR_TABLE);
    ASSERT_EQ(samplers.DescriptorTable.NumDescriptorRanges, 1u);
    const D3D12_DESCRIPTOR_RANGE& sampler = samplers.DescriptorTable.pDescriptorRanges[0];
    EXPECT_EQ(sampler.RangeType, D3D12_DESCRIPTOR_RANGE_TYPE_SAMPLER);
    // The set's index becomes the register space, so set 1's sampler lies in space 1 although its
    // register is 0.
    EXPECT_EQ(sampler.RegisterSpace, 1u);
    EXPECT_EQ(sampler.OffsetInDescriptorsFromTableStart, 0u);

    // The filter, border colour and visibility checked here are those set by
    // linearWhitePixelSampler.
    ASSERT_EQ(desc.NumStaticSamplers, 1u);
    EXPECT_EQ(desc.pStaticSamplers[0].RegisterSpace, 0u);
    EXPECT_EQ(desc.pStaticSamplers[0].ShaderRegister, 2u);
    EXPECT_EQ(desc.pStaticSamplers[0].Filter, D3D12_FILTER_MIN_MAG_MIP_LINEAR);
    EXPECT_EQ(desc.pStaticSamplers[0].BorderColor, D3D12_STATIC_BORDER_COLOR_OPAQUE_WHITE);
    EXPECT_EQ(desc.pStaticSamplers[0].ShaderVisibility, D3D12_SHADER_VISIBILITY_PIXEL);
}

RenderSamplerDescription linearWhitePixelSampler() {
    RenderSamplerDescription desc;
    desc.minFilter = desc.magFilter = RenderSamplerFilter::LINEAR;
    desc.mipmapMode = RenderSamplerMipmapMode::LINEAR;
    desc.borderColor = RenderSamplerBorderColor::OPAQUE_WHITE;
    desc.shaderVisibility = RenderSamplerVisibility::PIXEL;
    desc.maxLOD = 1000.0f;
    return desc;
}

TEST(d3d12_root_signature, example_as_built_and_as_vkd3d_reads_it_back) {
    // The sampler has a null device pointer; it reaches the build only through the layout's
    // immutable sampler slot.
    D3D12Sampler sampler(nullptr, linearWhitePixelSampler());
    const ExampleLayout layout(&sampler);
    D3D12RootSignatureBuild build;
    buildD3D12RootSignature(layout.desc, build);
    expectExample(build.desc, "built");
    // A set without a table of one kind takes the index of the next table. Set 1 has no views, so
    // it gets 3, its sampler table. Set 0's sampler is static, so it also gets 3.
    EXPECT_EQ(build.setViewRootIndices, (std::vector<std::uint32_t>{2, 3}));
    EXPECT_EQ(build.setSamplerRootIndices, (std::vector<std::uint32_t>{3, 3}));

    D3D12Ref<ID3DBlob> blob;
    D3D12Ref<ID3DBlob> error;
    // The description is serialized as root signature version 1, and any non-negative HRESULT
    // counts as success.
    ASSERT_GE(vkd3d_serialize_root_signature(&build.desc, D3D_ROOT_SIGNATURE_VERSION_1, blob.put(), error.put()), 0);
    D3D12Ref<ID3D12RootSignatureDeserializer> deserializer;
    // vkd3d reads the serialized bytes back, and expectExample checks that nothing was lost on the
    // way.
    ASSERT_GE(vkd3d_create_root_signature_deserializer(blob->GetBufferPointer(), blob->GetBufferSize(),
                                                       IID_ID3D12RootSignatureDeserializer, deserializer.putVoid()),
              0);
    expectExample(*deserializer->GetRootSignatureDesc(), "deserialized");
}

TEST(d3d12_root_signature, boundless_ranges_and_sets_of_static_samplers_only) {
    const RenderSampler* immutable[1] = {nullptr};
    D3D12Sampler sampler(nullptr, RenderSamplerDescription{});
    immutable[0] = &sampler;
    // Set 0: two textures, the last boundless. Set 1: only immutable
    // samplers. Set 2: textures of the same type, not boundless.
    const RenderDescriptorRange set0[] = {{Type::TEXTURE, 4, 0}, {Type::TEXTURE, 8192, 4}};
    const RenderDescriptorRange set1[] = {{Type::SAMPLER, 1, 0, immutable}};
    const RenderDescriptorRange set2[] = {{Type::TEXTURE, 8192, 0}, {Type::TEXTURE, 4, 1}};
    RenderDescriptorSetDescription sets[3];
    // The third field marks set 0 as boundless; only its last range is turned unbounded.
    sets[0] = {set0, 2, true, 100};
    sets[1] = {set1, 1, false, 0};
    sets[2] = {set2, 2, false, 0};
    RenderPipelineLayoutDescription desc;
    desc.descriptorSetDescs = sets;
    desc.descriptorSetDescsCount = 3;
    const RenderRootDescriptorDescription roots[] = {{3, 1, RenderRootDescriptorType::UNORDERED_ACCESS}};
    desc.rootDescriptorDescs = roots;
    desc.rootDescriptorDescsCount = 1;
    desc.allowInputLayout = true;
    D3D12RootSignatureBuild build;
    buildD3D12RootSignature(desc, build);

    // Three root parameters: table 0 for set 0, table 1 for set 2, and root 2 for the UAV. Set 1
    // has only an immutable sampler, so it adds a static sampler and no parameter.
    ASSERT_EQ(build.desc.NumParameters, 3u);
    const D3D12_DESCRIPTOR_RANGE* first = build.desc.pParameters[0].DescriptorTable.pDescriptorRanges;
    EXPECT_EQ(first[0].NumDescriptors, 4u);
    // In D3D12, a count of 0xFFFFFFFF means an unbounded range; the 8192 asked for is replaced.
    EXPECT_EQ(first[1].NumDescriptors, 0xFFFFFFFFu);
    // The offset follows the first range's 4 descriptors.
    EXPECT_EQ(first[1].OffsetInDescriptorsFromTableStart, 4u);
    const D3D12_DESCRIPTOR_RANGE* third = build.desc.pParameters[1].DescriptorTable.pDescriptorRanges;
    // Set 2 is not boundless, so its 8192 is kept, and its register space is its set index, 2.
    EXPECT_EQ(third[0].NumDescriptors, 8192u);
    EXPECT_EQ(third[0].RegisterSpace, 2u);
    // Set 1 has neither a view nor a sampler table. It takes index 1, the index of the next table
    // (set 2's views). Set 2 has no sampler table, and its sampler index 2 is the next root index,
    // the UAV's.
    EXPECT_EQ(build.setViewRootIndices, (std::vector<std::uint32_t>{0, 1, 1}));
    EXPECT_EQ(build.setSamplerRootIndices, (std::vector<std::uint32_t>{1, 1, 2}));
    ASSERT_EQ(build.desc.NumStaticSamplers, 1u);
    EXPECT_EQ(build.desc.pStaticSamplers[0].RegisterSpace, 1u);
    // Root descriptors come after all tables. The register 3 and space 1 given in roots are copied
    // as they are.
    EXPECT_EQ(build.desc.pParameters[2].ParameterType, D3D12_ROOT_PARAMETER_TYPE_UAV);
    EXPECT_EQ(build.desc.pParameters[2].Descriptor.ShaderRegister, 3u);
    EXPECT_EQ(build.desc.pParameters[2].Descriptor.RegisterSpace, 1u);
    ASSERT_EQ(build.rootDescriptors.size(), 1u);
    EXPECT_EQ(build.rootDescriptors[0].rootIndex, 2u);
    EXPECT_EQ(build.desc.Flags, D3D12_ROOT_SIGNATURE_FLAG_ALLOW_INPUT_ASSEMBLER_INPUT_LAYOUT);
    // Set 0 is boundless, so the whole build is flagged boundless.
    EXPECT_TRUE(build.boundless);
}

class D3D12RootSignatureTest : public d3d12_test::DeviceTest {};

TEST_F(D3D12RootSignatureTest, d3d12_root_signature_example_on_the_device) {
    std::unique_ptr<RenderSampler> sampler = device->createSampler(linearWhitePixelSampler());
    const ExampleLayout example(sampler.get());
    // The layout is downcast so its D3D12 fields can be read; they should match the standalone
    // build of the same example.
    auto layout = downcast<D3D12PipelineLayout>(device->createPipelineLayout(example.desc));
    ASSERT_TRUE(layout->isValid());
    EXPECT_EQ(layout->setViewRootIndices, (std::vector<std::uint32_t>{2, 3}));
    EXPECT_EQ(layout->setSamplerRootIndices, (std::vector<std::uint32_t>{3, 3}));
    EXPECT_EQ(layout->setCount, 2u);
    EXPECT_EQ(layout->rootCount, 4u);
    ASSERT_EQ(layout->pushConstantRanges.size(), 2u);
    // The size stays 6 bytes here, although the root signature holds 2 constants for this range.
    EXPECT_EQ(layout->pushConstantRanges[1].size, 6u);
}

TEST_F(D3D12RootSignatureTest, d3d12_root_signature_boundless_layout_without_descriptor_indexing_is_refused) {
    // The refusal can be tested only on a device that reports no descriptor indexing, which is
    // what vkd3d gives here.
    ASSERT_FALSE(device->getCapabilities().descriptorIndexing);
    const RenderDescriptorRange ranges[] = {{Type::TEXTURE, 8192, 0}};
    RenderDescriptorSetDescription set{ranges, 1, true, 300};
    RenderPipelineLayoutDescription desc;
    desc.descriptorSetDescs = &set;
    desc.descriptorSetDescsCount = 1;
    ::testing::internal::CaptureStderr();
    // A layout object is still returned; it reports itself invalid, and exactly one line is
    // printed.
    std::unique_ptr<RenderPipelineLayout> layout = device->createPipelineLayout(desc);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "Unable to create a boundless descriptor set layout: the device lacks descriptor indexing.\n");
    EXPECT_FALSE(layout->isValid());
}

// What descriptorIndexing is probed with: vkd3d 1.2 refuses the range.
TEST_F(D3D12RootSignatureTest, d3d12_root_signature_vkd3d_refuses_unbounded_ranges) {
    // A false result here matches the missing descriptorIndexing that the previous test requires.
    EXPECT_FALSE(d3d12UnboundedRangesSupported(device->d3d.get()));
}

} // namespace
