// The Direct3D 12 side of the render enumerations, against the values of
// vkd3d's own headers; values outside an enumeration take its first value.

#include <gtest/gtest.h>

#include <cstdint>

#include "d3d12_memory_allocator.h"
#include "d3d12_translate.h"

namespace {

using namespace Tarvis;

// Casts any integer to an enumeration so rows can hand the translators values that may name no
// enumerator; the expected results show each translator falling back to the first value of its
// D3D12 enumeration for them.
template <typename Render> Render raw(std::uint32_t value) { return static_cast<Render>(value); }

// Every factor is listed one by one because D3D12 numbers BLEND_FACTOR after a gap that follows
// SRC_ALPHA_SAT, so no fixed offset from the render numbering could give all of them; raw 0 and 18
// are expected to land on D3D12_BLEND_ZERO.
TEST(d3d12_translate, blend_factors_close_the_gap_before_the_blend_factor) {
    using B = RenderBlendFactor;
    const struct {
        B factor;
        D3D12_BLEND blend;
    } rows[] = {
        {B::ZERO, D3D12_BLEND_ZERO},
        {B::ONE, D3D12_BLEND_ONE},
        {B::SRC_COLOR, D3D12_BLEND_SRC_COLOR},
        {B::INV_SRC_COLOR, D3D12_BLEND_INV_SRC_COLOR},
        {B::SRC_ALPHA, D3D12_BLEND_SRC_ALPHA},
        {B::INV_SRC_ALPHA, D3D12_BLEND_INV_SRC_ALPHA},
        {B::DEST_ALPHA, D3D12_BLEND_DEST_ALPHA},
        {B::INV_DEST_ALPHA, D3D12_BLEND_INV_DEST_ALPHA},
        {B::DEST_COLOR, D3D12_BLEND_DEST_COLOR},
        {B::INV_DEST_COLOR, D3D12_BLEND_INV_DEST_COLOR},
        {B::SRC_ALPHA_SAT, D3D12_BLEND_SRC_ALPHA_SAT},
        {B::BLEND_FACTOR, D3D12_BLEND_BLEND_FACTOR},
        {B::INV_BLEND_FACTOR, D3D12_BLEND_INV_BLEND_FACTOR},
        {B::SRC1_COLOR, D3D12_BLEND_SRC1_COLOR},
        {B::INV_SRC1_COLOR, D3D12_BLEND_INV_SRC1_COLOR},
        {B::SRC1_ALPHA, D3D12_BLEND_SRC1_ALPHA},
        {B::INV_SRC1_ALPHA, D3D12_BLEND_INV_SRC1_ALPHA},
        {raw<B>(0), D3D12_BLEND_ZERO},
        {raw<B>(18), D3D12_BLEND_ZERO},
    };
    for (const auto& row : rows) {
        // The raw number of the factor goes into the failure message, so a broken row is named
        // even when two rows share an expected value.
        EXPECT_EQ(toD3D12(row.factor), row.blend) << std::uint32_t(row.factor);
    }
}

TEST(d3d12_translate, states_and_operations) {
    // Logic ops are compared as plain 32-bit integers, because toD3D12 returns a number here that
    // the OR_INVERTED check below also reads without any D3D12 enumerator.
    EXPECT_EQ(toD3D12(RenderLogicOp::CLEAR), std::uint32_t{D3D12_LOGIC_OP_CLEAR});
    EXPECT_EQ(toD3D12(RenderLogicOp::SET), std::uint32_t{D3D12_LOGIC_OP_SET});
    EXPECT_EQ(toD3D12(RenderLogicOp::NOOP), std::uint32_t{D3D12_LOGIC_OP_NOOP});
    // vkd3d 1.2's headers stop at NOOP; OR_INVERTED is 15 in Direct3D 12.
    EXPECT_EQ(toD3D12(RenderLogicOp::OR_INVERTED), 15u);
    // Raw 17 is expected to fall back to CLEAR, the first D3D12 logic op.
    EXPECT_EQ(toD3D12(raw<RenderLogicOp>(17)), std::uint32_t{D3D12_LOGIC_OP_CLEAR});

    EXPECT_EQ(toD3D12(RenderSamplerAddressMode::MIRROR_ONCE), D3D12_TEXTURE_ADDRESS_MODE_MIRROR_ONCE);
    EXPECT_EQ(toD3D12(RenderSamplerAddressMode::BORDER), D3D12_TEXTURE_ADDRESS_MODE_BORDER);
    // Address modes, comparisons, stencil ops and blend ops each get one named value and then a
    // raw value expected to fall back to the first value of the D3D12 enumeration: WRAP, NEVER,
    // KEEP and ADD.
    EXPECT_EQ(toD3D12(raw<RenderSamplerAddressMode>(6)), D3D12_TEXTURE_ADDRESS_MODE_WRAP);
    EXPECT_EQ(toD3D12(RenderCompareFunction::ALWAYS), D3D12_COMPARISON_FUNC_ALWAYS);
    EXPECT_EQ(toD3D12(raw<RenderCompareFunction>(0)), D3D12_COMPARISON_FUNC_NEVER);
    // DECREMENT_WRAP goes to D3D12_STENCIL_OP_DECR, the wrapping decrement in D3D12, not DECR_SAT,
    // which clamps at zero.
    EXPECT_EQ(toD3D12(RenderStencilOp::DECREMENT_WRAP), D3D12_STENCIL_OP_DECR);
    EXPECT_EQ(toD3D12(raw<RenderStencilOp>(9)), D3D12_STENCIL_OP_KEEP);
    EXPECT_EQ(toD3D12(RenderBlendOp::MAX), D3D12_BLEND_OP_MAX);
    EXPECT_EQ(toD3D12(raw<RenderBlendOp>(6)), D3D12_BLEND_OP_ADD);

    EXPECT_EQ(toD3D12(RenderHeapType::DEFAULT), D3D12_HEAP_TYPE_DEFAULT);
    EXPECT_EQ(toD3D12(RenderHeapType::UPLOAD), D3D12_HEAP_TYPE_UPLOAD);
    EXPECT_EQ(toD3D12(RenderHeapType::READBACK), D3D12_HEAP_TYPE_READBACK);
    // GPU_UPLOAD is checked against kD3D12HeapTypeGpuUpload from the allocator header, which is
    // why that header is included; UNKNOWN falls back to DEFAULT.
    EXPECT_EQ(toD3D12(RenderHeapType::GPU_UPLOAD), kD3D12HeapTypeGpuUpload);
    EXPECT_EQ(toD3D12(RenderHeapType::UNKNOWN), D3D12_HEAP_TYPE_DEFAULT);

    EXPECT_EQ(toD3D12(RenderTextureDimension::TEXTURE_1D), D3D12_RESOURCE_DIMENSION_TEXTURE1D);
    EXPECT_EQ(toD3D12(RenderTextureDimension::TEXTURE_3D), D3D12_RESOURCE_DIMENSION_TEXTURE3D);
    EXPECT_EQ(toD3D12(RenderTextureDimension::UNKNOWN), D3D12_RESOURCE_DIMENSION_UNKNOWN);
    EXPECT_EQ(toD3D12(RenderTextureTiling::LINEAR), D3D12_TEXTURE_LAYOUT_ROW_MAJOR);
    // OPTIMAL becomes D3D12_TEXTURE_LAYOUT_UNKNOWN, the layout that leaves the tiling to the
    // adapter, while LINEAR needs ROW_MAJOR.
    EXPECT_EQ(toD3D12(RenderTextureTiling::OPTIMAL), D3D12_TEXTURE_LAYOUT_UNKNOWN);

    EXPECT_EQ(toD3D12StaticBorderColor(RenderSamplerBorderColor::OPAQUE_WHITE), D3D12_STATIC_BORDER_COLOR_OPAQUE_WHITE);
    EXPECT_EQ(toD3D12StaticBorderColor(raw<RenderSamplerBorderColor>(0)), D3D12_STATIC_BORDER_COLOR_TRANSPARENT_BLACK);
    EXPECT_EQ(toD3D12(RenderSamplerVisibility::GEOMETRY), D3D12_SHADER_VISIBILITY_GEOMETRY);
    // Raw 0 falls back to ALL for visibility, as it falls back to TRANSPARENT_BLACK for the static
    // border colour.
    EXPECT_EQ(toD3D12(raw<RenderSamplerVisibility>(0)), D3D12_SHADER_VISIBILITY_ALL);
}

TEST(d3d12_translate, topologies_and_descriptor_ranges) {
    EXPECT_EQ(toD3D12(RenderTopology::POINT_LIST), D3D_PRIMITIVE_TOPOLOGY_POINTLIST);
    EXPECT_EQ(toD3D12(RenderTopology::TRIANGLE_STRIP), D3D_PRIMITIVE_TOPOLOGY_TRIANGLESTRIP);
    // D3D12 has no fan topology, so the primitive topology is UNDEFINED while the separate
    // topology-type lookup still answers TRIANGLE.
    EXPECT_EQ(toD3D12(RenderTopology::TRIANGLE_FAN), D3D_PRIMITIVE_TOPOLOGY_UNDEFINED);
    EXPECT_EQ(toD3D12TopologyType(RenderTopology::TRIANGLE_FAN), D3D12_PRIMITIVE_TOPOLOGY_TYPE_TRIANGLE);
    EXPECT_EQ(toD3D12TopologyType(RenderTopology::LINE_STRIP), D3D12_PRIMITIVE_TOPOLOGY_TYPE_LINE);
    // Raw 0 gives the UNDEFINED topology type.
    EXPECT_EQ(toD3D12TopologyType(raw<RenderTopology>(0)), D3D12_PRIMITIVE_TOPOLOGY_TYPE_UNDEFINED);

    using T = RenderDescriptorRangeType;
    // Each descriptor kind folds into one of four D3D12 range types: read-write kinds to UAV,
    // constant buffers to CBV, samplers to SAMPLER, and every other read-only kind, acceleration
    // structures included, to SRV, which is also where raw 0 lands.
    const struct {
        T type;
        D3D12_DESCRIPTOR_RANGE_TYPE range;
    } rows[] = {
        {T::CONSTANT_BUFFER, D3D12_DESCRIPTOR_RANGE_TYPE_CBV},
        {T::FORMATTED_BUFFER, D3D12_DESCRIPTOR_RANGE_TYPE_SRV},
        {T::READ_WRITE_FORMATTED_BUFFER, D3D12_DESCRIPTOR_RANGE_TYPE_UAV},
        {T::TEXTURE, D3D12_DESCRIPTOR_RANGE_TYPE_SRV},
        {T::READ_WRITE_TEXTURE, D3D12_DESCRIPTOR_RANGE_TYPE_UAV},
        {T::SAMPLER, D3D12_DESCRIPTOR_RANGE_TYPE_SAMPLER},
        {T::STRUCTURED_BUFFER, D3D12_DESCRIPTOR_RANGE_TYPE_SRV},
        {T::READ_WRITE_STRUCTURED_BUFFER, D3D12_DESCRIPTOR_RANGE_TYPE_UAV},
        {T::BYTE_ADDRESS_BUFFER, D3D12_DESCRIPTOR_RANGE_TYPE_SRV},
        {T::READ_WRITE_BYTE_ADDRESS_BUFFER, D3D12_DESCRIPTOR_RANGE_TYPE_UAV},
        {T::ACCELERATION_STRUCTURE, D3D12_DESCRIPTOR_RANGE_TYPE_SRV},
        {raw<T>(0), D3D12_DESCRIPTOR_RANGE_TYPE_SRV},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(toD3D12(row.type), row.range) << std::uint32_t(row.type);
    }
}

} // namespace
