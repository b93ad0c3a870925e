// The pure rules of the Vulkan resources and pipelines: enumeration tables,
// buffer and texture usage, memory requests, specialization data and the
// fixed-function states of graphics pipelines. Expected values are the
// Vulkan enumerators the render values stand for, written from the API's
// own names, never from the tables under test.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "vulkan_buffer.h"
#include "vulkan_pipeline_state.h"
#include "vulkan_pool.h"
#include "vulkan_texture.h"
#include "vulkan_translate.h"

namespace {

using namespace Tarvis;

// Checks, without a device, the pure translation rules of the Vulkan backend: enumeration tables,
// buffer and texture usage and create flags, memory requests, specialization data, and
// rasterization, depth-stencil and blend state. The table checks go through TableRow and the ROW
// macro, which keep the call's text and cast both sides to 32 bits so values of different
// enumeration types compare. checkTable then reports each mismatch with that text. kInvalid is the
// value the tables are expected to return for inputs outside their enumerators, reached through
// as<> casts of raw numbers; a few functions fall back to a default instead.
constexpr std::uint32_t kInvalid = 0x7FFFFFFFu;

// Casts a raw number to an enumeration, so a test can pass values just outside its members, such
// as 0 or one past the last.
template <typename E> E as(std::uint32_t value) { return static_cast<E>(value); }

// One comparison: the text from ROW, then the function's result and the expected value, both
// already cast to 32 bits.
struct TableRow {
    const char* what;
    std::uint32_t actual;
    std::uint32_t expected;
};

// Uses EXPECT rather than ASSERT, so every row of a table is checked and each mismatch is reported
// with its call text.
void checkTable(const std::vector<TableRow>& rows) {
    for (const TableRow& row : rows) {
        EXPECT_EQ(row.actual, row.expected) << row.what;
    }
}

// #call turns the call into text for the failure message, and the casts let enum class results,
// flag sets and integer literals share one row type.
#define ROW(call, expected)                                                                                            \
    TableRow { #call, static_cast < std::uint32_t>(call), static_cast < std::uint32_t>(expected) }

TEST(VulkanResourcesTables, vulkan_resources_enumerations_and_their_bounds) {
    // Two tables differ from the kInvalid rule. toVkFrontFace maps the unknown values 0 and 3 to
    // clockwise, and toVkFormat maps the unknown value 75 to VK_FORMAT_UNDEFINED. A typeless
    // R8G8B8A8 translates to its UNORM form.
    checkTable({
        ROW(toVkImageType(RenderTextureDimension::TEXTURE_1D), VK_IMAGE_TYPE_1D),
        ROW(toVkImageType(RenderTextureDimension::TEXTURE_3D), VK_IMAGE_TYPE_3D),
        ROW(toVkImageType(RenderTextureDimension::UNKNOWN), kInvalid),
        ROW(toVkImageType(as<RenderTextureDimension>(4)), kInvalid),
        ROW(toVkImageTiling(RenderTextureTiling::OPTIMAL), VK_IMAGE_TILING_OPTIMAL),
        ROW(toVkImageTiling(RenderTextureTiling::LINEAR), VK_IMAGE_TILING_LINEAR),
        ROW(toVkImageTiling(as<RenderTextureTiling>(2)), kInvalid),
        ROW(toVkFilter(RenderSamplerFilter::NEAREST), VK_FILTER_NEAREST),
        ROW(toVkFilter(RenderSamplerFilter::LINEAR), VK_FILTER_LINEAR),
        ROW(toVkFilter(as<RenderSamplerFilter>(0)), kInvalid),
        ROW(toVkFilter(as<RenderSamplerFilter>(3)), kInvalid),
        ROW(toVkSamplerMipmapMode(RenderSamplerMipmapMode::LINEAR), VK_SAMPLER_MIPMAP_MODE_LINEAR),
        ROW(toVkSamplerMipmapMode(as<RenderSamplerMipmapMode>(0)), kInvalid),
        ROW(toVkSamplerAddressMode(RenderSamplerAddressMode::WRAP), VK_SAMPLER_ADDRESS_MODE_REPEAT),
        ROW(toVkSamplerAddressMode(RenderSamplerAddressMode::MIRROR), VK_SAMPLER_ADDRESS_MODE_MIRRORED_REPEAT),
        ROW(toVkSamplerAddressMode(RenderSamplerAddressMode::CLAMP), VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE),
        ROW(toVkSamplerAddressMode(RenderSamplerAddressMode::BORDER), VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_BORDER),
        ROW(toVkSamplerAddressMode(RenderSamplerAddressMode::MIRROR_ONCE),
            VK_SAMPLER_ADDRESS_MODE_MIRROR_CLAMP_TO_EDGE),
        ROW(toVkSamplerAddressMode(as<RenderSamplerAddressMode>(6)), kInvalid),
        ROW(toVkBorderColor(RenderSamplerBorderColor::TRANSPARENT_BLACK), VK_BORDER_COLOR_FLOAT_TRANSPARENT_BLACK),
        ROW(toVkBorderColor(RenderSamplerBorderColor::OPAQUE_BLACK), VK_BORDER_COLOR_FLOAT_OPAQUE_BLACK),
        ROW(toVkBorderColor(RenderSamplerBorderColor::OPAQUE_WHITE), VK_BORDER_COLOR_FLOAT_OPAQUE_WHITE),
        ROW(toVkBorderColor(as<RenderSamplerBorderColor>(0)), kInvalid),
        ROW(toVkBorderColor(as<RenderSamplerBorderColor>(4)), kInvalid),
        ROW(toVkCompareOp(RenderCompareFunction::NEVER), VK_COMPARE_OP_NEVER),
        ROW(toVkCompareOp(RenderCompareFunction::LESS_EQUAL), VK_COMPARE_OP_LESS_OR_EQUAL),
        ROW(toVkCompareOp(RenderCompareFunction::NOT_EQUAL), VK_COMPARE_OP_NOT_EQUAL),
        ROW(toVkCompareOp(RenderCompareFunction::ALWAYS), VK_COMPARE_OP_ALWAYS),
        ROW(toVkCompareOp(as<RenderCompareFunction>(0)), kInvalid),
        ROW(toVkCompareOp(as<RenderCompareFunction>(9)), kInvalid),
        ROW(toVkStencilOp(RenderStencilOp::KEEP), VK_STENCIL_OP_KEEP),
        ROW(toVkStencilOp(RenderStencilOp::INCREMENT_SATURATE), VK_STENCIL_OP_INCREMENT_AND_CLAMP),
        ROW(toVkStencilOp(RenderStencilOp::INVERT), VK_STENCIL_OP_INVERT),
        ROW(toVkStencilOp(RenderStencilOp::DECREMENT_WRAP), VK_STENCIL_OP_DECREMENT_AND_WRAP),
        ROW(toVkStencilOp(as<RenderStencilOp>(9)), kInvalid),
        ROW(toVkBlendOp(RenderBlendOp::ADD), VK_BLEND_OP_ADD),
        ROW(toVkBlendOp(RenderBlendOp::REV_SUBTRACT), VK_BLEND_OP_REVERSE_SUBTRACT),
        ROW(toVkBlendOp(RenderBlendOp::MAX), VK_BLEND_OP_MAX),
        ROW(toVkBlendOp(as<RenderBlendOp>(0)), kInvalid),
        ROW(toVkBlendOp(as<RenderBlendOp>(6)), kInvalid),
        ROW(toVkPrimitiveTopology(RenderTopology::POINT_LIST), VK_PRIMITIVE_TOPOLOGY_POINT_LIST),
        ROW(toVkPrimitiveTopology(RenderTopology::LINE_STRIP), VK_PRIMITIVE_TOPOLOGY_LINE_STRIP),
        ROW(toVkPrimitiveTopology(RenderTopology::TRIANGLE_FAN), VK_PRIMITIVE_TOPOLOGY_TRIANGLE_FAN),
        ROW(toVkPrimitiveTopology(as<RenderTopology>(7)), kInvalid),
        ROW(toVkCullMode(RenderFaceCulling::NONE), VK_CULL_MODE_NONE),
        ROW(toVkCullMode(RenderFaceCulling::FRONT), VK_CULL_MODE_FRONT_BIT),
        ROW(toVkCullMode(RenderFaceCulling::BACK), VK_CULL_MODE_BACK_BIT),
        ROW(toVkCullMode(as<RenderFaceCulling>(0)), kInvalid),
        ROW(toVkFrontFace(RenderFrontFace::COUNTER_CLOCKWISE), VK_FRONT_FACE_COUNTER_CLOCKWISE),
        ROW(toVkFrontFace(RenderFrontFace::CLOCKWISE), VK_FRONT_FACE_CLOCKWISE),
        ROW(toVkFrontFace(as<RenderFrontFace>(0)), VK_FRONT_FACE_CLOCKWISE),
        ROW(toVkFrontFace(as<RenderFrontFace>(3)), VK_FRONT_FACE_CLOCKWISE),
        ROW(toVkVertexInputRate(RenderInputSlotClassification::PER_VERTEX), VK_VERTEX_INPUT_RATE_VERTEX),
        ROW(toVkVertexInputRate(RenderInputSlotClassification::PER_INSTANCE), VK_VERTEX_INPUT_RATE_INSTANCE),
        ROW(toVkVertexInputRate(as<RenderInputSlotClassification>(3)), kInvalid),
        ROW(toVkFormat(RenderFormat::R8G8B8A8_TYPELESS), VK_FORMAT_R8G8B8A8_UNORM),
        ROW(toVkFormat(RenderFormat::D32_FLOAT_S8_UINT), VK_FORMAT_D32_SFLOAT_S8_UINT),
        ROW(toVkFormat(as<RenderFormat>(75)), VK_FORMAT_UNDEFINED),
    });
}

// The unknown swizzles 7 and 255 fall back to identity instead of kInvalid, so the channel passes
// through unchanged.
TEST(VulkanResourcesTables, vulkan_resources_swizzles_default_to_identity) {
    checkTable({
        ROW(toVkComponentSwizzle(RenderSwizzle::IDENTITY), VK_COMPONENT_SWIZZLE_IDENTITY),
        ROW(toVkComponentSwizzle(RenderSwizzle::ZERO), VK_COMPONENT_SWIZZLE_ZERO),
        ROW(toVkComponentSwizzle(RenderSwizzle::ONE), VK_COMPONENT_SWIZZLE_ONE),
        ROW(toVkComponentSwizzle(RenderSwizzle::R), VK_COMPONENT_SWIZZLE_R),
        ROW(toVkComponentSwizzle(RenderSwizzle::A), VK_COMPONENT_SWIZZLE_A),
        ROW(toVkComponentSwizzle(as<RenderSwizzle>(7)), VK_COMPONENT_SWIZZLE_IDENTITY),
        ROW(toVkComponentSwizzle(as<RenderSwizzle>(255)), VK_COMPONENT_SWIZZLE_IDENTITY),
    });
}

// Every member, not a sample: the order differs from Vulkan's in both tables.
TEST(VulkanResourcesTables, vulkan_resources_blend_factors_and_logic_ops_by_meaning) {
    // Listed in RenderBlendFactor order from value 1 to 17, so factors[value - 1] is the expected
    // Vulkan factor for each value.
    const VkBlendFactor factors[] = {
        VK_BLEND_FACTOR_ZERO,
        VK_BLEND_FACTOR_ONE,
        VK_BLEND_FACTOR_SRC_COLOR,
        VK_BLEND_FACTOR_ONE_MINUS_SRC_COLOR,
        VK_BLEND_FACTOR_SRC_ALPHA,
        VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA,
        VK_BLEND_FACTOR_DST_ALPHA,
        VK_BLEND_FACTOR_ONE_MINUS_DST_ALPHA,
        VK_BLEND_FACTOR_DST_COLOR,
        VK_BLEND_FACTOR_ONE_MINUS_DST_COLOR,
        VK_BLEND_FACTOR_SRC_ALPHA_SATURATE,
        VK_BLEND_FACTOR_CONSTANT_COLOR,
        VK_BLEND_FACTOR_ONE_MINUS_CONSTANT_COLOR,
        VK_BLEND_FACTOR_SRC1_COLOR,
        VK_BLEND_FACTOR_ONE_MINUS_SRC1_COLOR,
        VK_BLEND_FACTOR_SRC1_ALPHA,
        VK_BLEND_FACTOR_ONE_MINUS_SRC1_ALPHA,
    };
    // Covers every member: value 1 reads factors[0], and value 17 reads factors[16], the last of
    // the 17 entries.
    for (std::uint32_t value = 1; value <= 17; value++) {
        EXPECT_EQ(toVkBlendFactor(as<RenderBlendFactor>(value)), factors[value - 1]) << "blend factor " << value;
    }
    // 0 and 18 lie just outside the members, and both must return kInvalid.
    EXPECT_EQ(std::uint32_t(toVkBlendFactor(as<RenderBlendFactor>(0))), kInvalid);
    EXPECT_EQ(std::uint32_t(toVkBlendFactor(as<RenderBlendFactor>(18))), kInvalid);

    // Ordered by RenderLogicOp value from 1 to 16, which is not Vulkan's own order, so ops[value -
    // 1] gives the expected operation.
    const VkLogicOp ops[] = {
        VK_LOGIC_OP_CLEAR,       VK_LOGIC_OP_SET,          VK_LOGIC_OP_COPY,       VK_LOGIC_OP_COPY_INVERTED,
        VK_LOGIC_OP_NO_OP,       VK_LOGIC_OP_INVERT,       VK_LOGIC_OP_AND,        VK_LOGIC_OP_NAND,
        VK_LOGIC_OP_OR,          VK_LOGIC_OP_NOR,          VK_LOGIC_OP_XOR,        VK_LOGIC_OP_EQUIVALENT,
        VK_LOGIC_OP_AND_REVERSE, VK_LOGIC_OP_AND_INVERTED, VK_LOGIC_OP_OR_REVERSE, VK_LOGIC_OP_OR_INVERTED,
    };
    for (std::uint32_t value = 1; value <= 16; value++) {
        EXPECT_EQ(toVkLogicOp(as<RenderLogicOp>(value)), ops[value - 1]) << "logic op " << value;
    }
    // 0 and 17 are just outside the 16 members.
    EXPECT_EQ(std::uint32_t(toVkLogicOp(as<RenderLogicOp>(0))), kInvalid);
    EXPECT_EQ(std::uint32_t(toVkLogicOp(as<RenderLogicOp>(17))), kInvalid);
}

// Flags translate bit by bit: a combination maps to the OR of its members' Vulkan bits, and NONE
// maps to 0.
TEST(VulkanResourcesTables, vulkan_resources_shader_stages_bit_by_bit) {
    using S = RenderShaderStageFlags;
    checkTable({
        ROW(toVkShaderStageFlags(S::NONE), 0),
        ROW(toVkShaderStageFlags(S::VERTEX), VK_SHADER_STAGE_VERTEX_BIT),
        ROW(toVkShaderStageFlags(S::GEOMETRY), VK_SHADER_STAGE_GEOMETRY_BIT),
        ROW(toVkShaderStageFlags(S::PIXEL), VK_SHADER_STAGE_FRAGMENT_BIT),
        ROW(toVkShaderStageFlags(S::COMPUTE), VK_SHADER_STAGE_COMPUTE_BIT),
        ROW(toVkShaderStageFlags(S::RAYGEN), VK_SHADER_STAGE_RAYGEN_BIT_KHR),
        ROW(toVkShaderStageFlags(S::ANY_HIT), VK_SHADER_STAGE_ANY_HIT_BIT_KHR),
        ROW(toVkShaderStageFlags(S::CLOSEST_HIT), VK_SHADER_STAGE_CLOSEST_HIT_BIT_KHR),
        ROW(toVkShaderStageFlags(S::MISS), VK_SHADER_STAGE_MISS_BIT_KHR),
        ROW(toVkShaderStageFlags(S::INTERSECTION), VK_SHADER_STAGE_INTERSECTION_BIT_KHR),
        ROW(toVkShaderStageFlags(S::CALLABLE), VK_SHADER_STAGE_CALLABLE_BIT_KHR),
        ROW(toVkShaderStageFlags(S::VERTEX | S::PIXEL), VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_FRAGMENT_BIT),
        ROW(toVkShaderStageFlags(S::COMPUTE | S::MISS), VK_SHADER_STAGE_COMPUTE_BIT | VK_SHADER_STAGE_MISS_BIT_KHR),
        // Bits past CALLABLE name no stage.
        ROW(toVkShaderStageFlags(as<S>(0x400)), 0),
    });
}

// The view type depends on dimension and layer count. More than one layer turns 1D and 2D into
// arrays, a cube stays a cube at 6 layers and becomes a cube array from 7, and 3D takes 6 layers
// as plain 3D. Dimensions 0 and 5 give kInvalid.
TEST(VulkanResourcesTables, vulkan_resources_view_types_by_dimension_and_layers) {
    using D = RenderTextureViewDimension;
    using T = RenderTextureDimension;
    // The 16-bit rule at work: 0x10001 is 65537, whose low 16 bits are 1, so it counts as one
    // layer and gives a plain 2D view.
    checkTable({
        ROW(toVkImageViewType(D::TEXTURE_1D, 1), VK_IMAGE_VIEW_TYPE_1D),
        ROW(toVkImageViewType(D::TEXTURE_1D, 2), VK_IMAGE_VIEW_TYPE_1D_ARRAY),
        ROW(toVkImageViewType(D::TEXTURE_2D, 1), VK_IMAGE_VIEW_TYPE_2D),
        ROW(toVkImageViewType(D::TEXTURE_2D, 2), VK_IMAGE_VIEW_TYPE_2D_ARRAY),
        ROW(toVkImageViewType(D::TEXTURE_3D, 6), VK_IMAGE_VIEW_TYPE_3D),
        ROW(toVkImageViewType(D::TEXTURE_CUBE, 6), VK_IMAGE_VIEW_TYPE_CUBE),
        ROW(toVkImageViewType(D::TEXTURE_CUBE, 7), VK_IMAGE_VIEW_TYPE_CUBE_ARRAY),
        ROW(toVkImageViewType(D::TEXTURE_CUBE, 12), VK_IMAGE_VIEW_TYPE_CUBE_ARRAY),
        // Only the low 16 bits of the layer count take part.
        ROW(toVkImageViewType(D::TEXTURE_2D, 0x10001), VK_IMAGE_VIEW_TYPE_2D),
        ROW(toVkImageViewType(as<D>(0), 1), kInvalid),
        ROW(toVkImageViewType(as<D>(5), 1), kInvalid),
        // A cube texture's default view sees its faces as a 2D array.
        ROW(vulkanDefaultViewType(T::TEXTURE_2D, 6), VK_IMAGE_VIEW_TYPE_2D_ARRAY),
        ROW(vulkanDefaultViewType(T::TEXTURE_2D, 1), VK_IMAGE_VIEW_TYPE_2D),
        ROW(vulkanDefaultViewType(T::TEXTURE_1D, 4), VK_IMAGE_VIEW_TYPE_1D_ARRAY),
        ROW(vulkanDefaultViewType(T::TEXTURE_3D, 1), VK_IMAGE_VIEW_TYPE_3D),
        ROW(vulkanDefaultViewType(T::UNKNOWN, 1), kInvalid),
    });
}

// A 256-byte buffer with the given flags. By default the heap is UNKNOWN and committed is false,
// which the memory cases treat as no heap preference and no dedicated memory.
RenderBufferDescription bufferDesc(RenderBufferFlags flags, RenderHeapType heap = RenderHeapType::UNKNOWN,
                                   bool committed = false) {
    RenderBufferDescription desc;
    desc.size = 256;
    desc.flags = flags;
    desc.heapType = heap;
    desc.committed = committed;
    return desc;
}

// Expected values are raw usage bits. When the second argument is true, the device-address bit is
// added for the constant, acceleration-structure, shader-binding-table and scratch rows, never for
// the vertex, index, storage or formatted rows.
TEST(VulkanResourcesTables, vulkan_resources_buffer_usage_bits) {
    using F = RenderBufferFlags;
    using H = RenderHeapType;
    constexpr std::uint32_t address = VK_BUFFER_USAGE_SHADER_DEVICE_ADDRESS_BIT;
    // The heap rows add bits to the vertex usage: 0x1 and 0x2 for DEFAULT and GPU_UPLOAD, 0x1
    // alone for UPLOAD, 0x2 alone for READBACK, and none for the unknown heap 5. UNORDERED_ACCESS
    // alone yields 0.
    checkTable({
        ROW(vulkanBufferUsage(bufferDesc(F::STORAGE | F::FORMATTED), true), 0x20 | 0x4 | 0x8),
        ROW(vulkanBufferUsage(bufferDesc(F::FORMATTED), true), 0x4),
        ROW(vulkanBufferUsage(bufferDesc(F::VERTEX), true), 0x80),
        ROW(vulkanBufferUsage(bufferDesc(F::INDEX), true), 0x40),
        ROW(vulkanBufferUsage(bufferDesc(F::CONSTANT), true), 0x10 | address),
        ROW(vulkanBufferUsage(bufferDesc(F::CONSTANT), false), 0x10),
        ROW(vulkanBufferUsage(bufferDesc(F::STORAGE), true), 0x20),
        ROW(vulkanBufferUsage(bufferDesc(F::ACCELERATION_STRUCTURE), true), 0x100000 | address),
        ROW(vulkanBufferUsage(bufferDesc(F::ACCELERATION_STRUCTURE_INPUT), true), 0x80000 | address),
        ROW(vulkanBufferUsage(bufferDesc(F::ACCELERATION_STRUCTURE_SCRATCH), true), 0x20 | address),
        ROW(vulkanBufferUsage(bufferDesc(F::ACCELERATION_STRUCTURE_SCRATCH), false), 0x20),
        ROW(vulkanBufferUsage(bufferDesc(F::SHADER_BINDING_TABLE), true), 0x400 | address),
        ROW(vulkanBufferUsage(bufferDesc(F::UNORDERED_ACCESS), true), 0),
        ROW(vulkanBufferUsage(bufferDesc(F::VERTEX, H::DEFAULT), true), 0x80 | 0x1 | 0x2),
        ROW(vulkanBufferUsage(bufferDesc(F::VERTEX, H::UPLOAD), true), 0x80 | 0x1),
        ROW(vulkanBufferUsage(bufferDesc(F::VERTEX, H::READBACK), true), 0x80 | 0x2),
        ROW(vulkanBufferUsage(bufferDesc(F::VERTEX, H::GPU_UPLOAD), true), 0x80 | 0x1 | 0x2),
        ROW(vulkanBufferUsage(bufferDesc(F::VERTEX, as<H>(5)), true), 0x80),
    });
}

// Each case expects AUTO usage and no custom pool. The heap selects host-access flags and
// preferences, and committed adds dedicated memory on top of them.
TEST(VulkanResourcesTables, vulkan_resources_buffer_memory_requests) {
    using H = RenderHeapType;
    constexpr std::uint32_t kDedicated = VULKAN_ALLOCATION_CREATE_DEDICATED_MEMORY;
    constexpr std::uint32_t kSequential = VULKAN_ALLOCATION_CREATE_HOST_ACCESS_SEQUENTIAL_WRITE;
    constexpr std::uint32_t kRandom = VULKAN_ALLOCATION_CREATE_HOST_ACCESS_RANDOM;
    constexpr VkMemoryPropertyFlags kLocal = VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT;
    constexpr VkMemoryPropertyFlags kVisible = VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT;
    struct Case {
        H heap;
        bool committed;
        std::uint32_t flags;
        VkMemoryPropertyFlags required;
        VkMemoryPropertyFlags preferred;
    };
    // GPU_UPLOAD is the only heap that requires properties rather than preferring them: memory
    // both device-local and host-visible, with sequential host writes. The unknown heap 9 asks for
    // nothing.
    const Case cases[] = {
        {H::DEFAULT, false, 0, 0, kLocal},
        {H::DEFAULT, true, kDedicated, 0, kLocal},
        {H::UPLOAD, false, kSequential, 0, 0},
        {H::READBACK, false, kRandom, 0, 0},
        {H::GPU_UPLOAD, false, kSequential, kLocal | kVisible, 0},
        {H::GPU_UPLOAD, true, kSequential | kDedicated, kLocal | kVisible, 0},
        {H::UNKNOWN, false, 0, 0, 0},
        {H::UNKNOWN, true, kDedicated, 0, 0},
        {as<H>(9), false, 0, 0, 0},
    };
    for (const Case& c : cases) {
        const VulkanAllocationCreateInfo info =
            vulkanBufferAllocationInfo(bufferDesc(RenderBufferFlags::VERTEX, c.heap, c.committed));
        // Labels failures with the heap value, plus " committed" when that case sets it.
        const std::string what = "heap " + std::to_string(std::uint32_t(c.heap)) + (c.committed ? " committed" : "");
        EXPECT_EQ(info.usage, VulkanMemoryUsage::AUTO) << what;
        EXPECT_EQ(info.flags, c.flags) << what;
        EXPECT_EQ(info.requiredFlags, c.required) << what;
        EXPECT_EQ(info.preferredFlags, c.preferred) << what;
        EXPECT_EQ(info.pool, nullptr) << what;
    }
}

// Heap requests differ from buffer requests: usage is UNKNOWN instead of AUTO, nothing is ever
// required, and GPU_UPLOAD asks for no flags at all.
TEST(VulkanResourcesTables, vulkan_resources_pool_memory_requests) {
    using H = RenderHeapType;
    struct Case {
        H heap;
        std::uint32_t flags;
        VkMemoryPropertyFlags preferred;
    };
    const Case cases[] = {
        {H::DEFAULT, 0, VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT},
        {H::UPLOAD, VULKAN_ALLOCATION_CREATE_HOST_ACCESS_SEQUENTIAL_WRITE, 0},
        {H::READBACK, VULKAN_ALLOCATION_CREATE_HOST_ACCESS_RANDOM, 0},
        {H::GPU_UPLOAD, 0, 0},
        {H::UNKNOWN, 0, 0},
    };
    for (const Case& c : cases) {
        const VulkanAllocationCreateInfo info = vulkanHeapMemoryRequest(c.heap);
        EXPECT_EQ(info.usage, VulkanMemoryUsage::UNKNOWN);
        EXPECT_EQ(info.flags, c.flags) << std::uint32_t(c.heap);
        EXPECT_EQ(info.requiredFlags, 0u) << std::uint32_t(c.heap);
        EXPECT_EQ(info.preferredFlags, c.preferred) << std::uint32_t(c.heap);
    }
}

// kAlways holds the transfer and sampled bits that every case here expects, whatever its flags.
TEST(VulkanResourcesTables, vulkan_resources_texture_usage_and_create_flags) {
    using F = RenderTextureFlags;
    constexpr VkImageUsageFlags kAlways =
        VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_SAMPLED_BIT;
    struct Case {
        F flags;
        bool sampleLocations;
        VkImageUsageFlags usage;
        VkImageCreateFlags create;
        VkImageAspectFlags aspect;
    };
    // STORAGE adds the storage bit, while UNORDERED_ACCESS alone adds nothing. CUBE sets create
    // flag 0x10, and a depth target with sample locations sets 0x1000.
    const Case cases[] = {
        {F::NONE, false, kAlways, 0, VK_IMAGE_ASPECT_COLOR_BIT},
        {F::RENDER_TARGET, false, kAlways | VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT, 0, VK_IMAGE_ASPECT_COLOR_BIT},
        // The aspect follows the format, not the flags: an RGBA8 texture is colour.
        {F::DEPTH_TARGET, false, kAlways | VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT, 0, VK_IMAGE_ASPECT_COLOR_BIT},
        {F::STORAGE | F::UNORDERED_ACCESS, false, kAlways | VK_IMAGE_USAGE_STORAGE_BIT, 0, VK_IMAGE_ASPECT_COLOR_BIT},
        {F::UNORDERED_ACCESS, false, kAlways, 0, VK_IMAGE_ASPECT_COLOR_BIT},
        {F::CUBE, false, kAlways, 0x10, VK_IMAGE_ASPECT_COLOR_BIT},
        // Sample-location compatibility is for depth targets only.
        {F::DEPTH_TARGET, true, kAlways | VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT, 0x1000,
         VK_IMAGE_ASPECT_COLOR_BIT},
        {F::RENDER_TARGET, true, kAlways | VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT, 0, VK_IMAGE_ASPECT_COLOR_BIT},
    };
    // Every case uses R8G8B8A8_UNORM, which is neither typeless nor depth, so only the flags and
    // the sample-location switch vary.
    for (const Case& c : cases) {
        RenderTextureDescription desc;
        desc.format = RenderFormat::R8G8B8A8_UNORM;
        desc.flags = c.flags;
        desc.multisampling.sampleLocationsEnabled = c.sampleLocations;
        const std::string what =
            "flags " + std::to_string(std::uint32_t(c.flags)) + (c.sampleLocations ? " with locations" : "");
        EXPECT_EQ(vulkanTextureUsage(desc), c.usage) << what;
        EXPECT_EQ(vulkanTextureCreateFlags(desc), c.create) << what;
        EXPECT_EQ(vulkanTextureViewAspect(desc), c.aspect) << what;
    }
}

// Typeless textures are made mutable, with the distinct Vulkan formats of
// their family as the format list, the image's own first.
TEST(VulkanResourcesTables, vulkan_resources_typeless_textures_are_mutable_with_their_format_list) {
    struct Case {
        RenderFormat format;
        VkImageCreateFlags create;
        std::vector<VkFormat> viewFormats;
    };
    // R8G8B8A8_TYPELESS lists R8G8B8A8_UNORM first, the format the image itself is made with.
    // Typed formats get no mutable flag and a list holding only their own format.
    const Case cases[] = {
        {RenderFormat::R32_TYPELESS,
         VK_IMAGE_CREATE_MUTABLE_FORMAT_BIT,
         {VK_FORMAT_R32_SFLOAT, VK_FORMAT_R32_UINT, VK_FORMAT_R32_SINT}},
        {RenderFormat::R8G8B8A8_TYPELESS,
         VK_IMAGE_CREATE_MUTABLE_FORMAT_BIT,
         {VK_FORMAT_R8G8B8A8_UNORM, VK_FORMAT_R8G8B8A8_UINT, VK_FORMAT_R8G8B8A8_SNORM, VK_FORMAT_R8G8B8A8_SINT}},
        {RenderFormat::BC3_TYPELESS,
         VK_IMAGE_CREATE_MUTABLE_FORMAT_BIT,
         {VK_FORMAT_BC3_UNORM_BLOCK, VK_FORMAT_BC3_SRGB_BLOCK}},
        {RenderFormat::R32_FLOAT, 0, {VK_FORMAT_R32_SFLOAT}},
        {RenderFormat::D32_FLOAT, 0, {VK_FORMAT_D32_SFLOAT}},
    };
    for (const Case& c : cases) {
        RenderTextureDescription desc;
        desc.format = c.format;
        EXPECT_EQ(vulkanTextureCreateFlags(desc), c.create) << std::uint32_t(c.format);
        // formats and count describe the list; copying them into a vector compares the entries by
        // value and by order at once.
        const VulkanViewFormatList list = vulkanTextureViewFormats(desc);
        EXPECT_EQ(std::vector<VkFormat>(list.formats, list.formats + list.count), c.viewFormats)
            << std::uint32_t(c.format);
    }
}

// Three 4-byte constants give 12 bytes of data, with map entries at offsets 0, 4 and 8.
TEST(VulkanResourcesTables, vulkan_resources_three_specialization_constants) {
    const RenderSpecConstant constants[] = {{7, 0xAAAA0001u}, {3, 0xBBBB0002u}, {5, 0xCCCC0003u}};
    const VulkanSpecialization specialization(constants, 3);
    const VkSpecializationInfo* info = specialization.stageInfo();
    ASSERT_NE(info, nullptr);
    ASSERT_EQ(info->mapEntryCount, 3u);
    EXPECT_EQ(info->dataSize, 12u);
    // Entries keep the input order, ids 7, 3 and 5, rather than being sorted by id.
    const std::uint32_t ids[] = {7, 3, 5};
    for (std::uint32_t i = 0; i < 3; i++) {
        EXPECT_EQ(info->pMapEntries[i].constantID, ids[i]);
        EXPECT_EQ(info->pMapEntries[i].offset, 4 * i);
        EXPECT_EQ(info->pMapEntries[i].size, 4u);
    }
    // The values are packed in the same order, one 32-bit word per entry.
    const auto* data = static_cast<const std::uint32_t*>(info->pData);
    EXPECT_EQ(data[0], 0xAAAA0001u);
    EXPECT_EQ(data[1], 0xBBBB0002u);
    EXPECT_EQ(data[2], 0xCCCC0003u);

    // With no constants there is no specialization info, and the stage gets a null pointer.
    const VulkanSpecialization none(nullptr, 0);
    EXPECT_EQ(none.stageInfo(), nullptr);
}

// Depth bias is enabled when any of the three fields is nonzero, and always when dynamic. A
// dynamic bias zeroes the baked factors and appends DEPTH_BIAS after the viewport and scissor
// states.
TEST(VulkanResourcesTables, vulkan_resources_depth_bias_rules) {
    struct Case {
        const char* what;
        bool dynamic;
        std::int32_t bias;
        float clamp;
        float slope;
        VkBool32 enabled;
        float constantFactor;
        float clampFactor;
        float slopeFactor;
    };
    // In the constant-only row, the integer bias -3 becomes the float factor -3.0 and enables the
    // bias on its own.
    const Case cases[] = {
        {"all zero", false, 0, 0.0f, 0.0f, VK_FALSE, 0.0f, 0.0f, 0.0f},
        {"constant only", false, -3, 0.0f, 0.0f, VK_TRUE, -3.0f, 0.0f, 0.0f},
        {"clamp only", false, 0, 0.5f, 0.0f, VK_TRUE, 0.0f, 0.5f, 0.0f},
        {"slope only", false, 0, 0.0f, 1.5f, VK_TRUE, 0.0f, 0.0f, 1.5f},
        {"all three", false, 16, 0.25f, 2.0f, VK_TRUE, 16.0f, 0.25f, 2.0f},
        {"dynamic ignores the fields", true, 16, 0.25f, 2.0f, VK_TRUE, 0.0f, 0.0f, 0.0f},
        {"dynamic with zero fields", true, 0, 0.0f, 0.0f, VK_TRUE, 0.0f, 0.0f, 0.0f},
    };
    for (const Case& c : cases) {
        RenderGraphicsPipelineDescription desc;
        desc.dynamicDepthBiasEnabled = c.dynamic;
        desc.depthBias = c.bias;
        desc.depthBiasClamp = c.clamp;
        desc.slopeScaledDepthBias = c.slope;
        const VkPipelineRasterizationStateCreateInfo state = vulkanRasterizationState(desc);
        EXPECT_EQ(state.depthBiasEnable, c.enabled) << c.what;
        EXPECT_EQ(state.depthBiasConstantFactor, c.constantFactor) << c.what;
        EXPECT_EQ(state.depthBiasClamp, c.clampFactor) << c.what;
        EXPECT_EQ(state.depthBiasSlopeFactor, c.slopeFactor) << c.what;

        std::vector<VkDynamicState> states;
        vulkanDynamicStates(desc, states);
        // Viewport and scissor are always dynamic, in that order, whatever the bias settings.
        std::vector<VkDynamicState> expected = {VK_DYNAMIC_STATE_VIEWPORT, VK_DYNAMIC_STATE_SCISSOR};
        if (c.dynamic) expected.push_back(VK_DYNAMIC_STATE_DEPTH_BIAS);
        EXPECT_EQ(states, expected) << c.what;
    }
}

TEST(VulkanResourcesTables, vulkan_resources_rasterization_fixed_fields) {
    RenderGraphicsPipelineDescription desc;
    // A default description gives fill mode, no culling, clockwise front faces, 1.0-wide lines and
    // no rasterizer discard.
    VkPipelineRasterizationStateCreateInfo state = vulkanRasterizationState(desc);
    // A new description clips nothing against depth: that is depth clamp.
    EXPECT_EQ(state.depthClampEnable, VK_TRUE);
    EXPECT_EQ(state.rasterizerDiscardEnable, VK_FALSE);
    EXPECT_EQ(state.polygonMode, VK_POLYGON_MODE_FILL);
    EXPECT_EQ(state.cullMode, VkCullModeFlags(VK_CULL_MODE_NONE));
    EXPECT_EQ(state.frontFace, VK_FRONT_FACE_CLOCKWISE);
    EXPECT_EQ(state.lineWidth, 1.0f);

    // depthClipEnabled and depthClampEnable are inverse: turning clipping on turns clamp off.
    desc.depthClipEnabled = true;
    desc.cullMode = RenderFaceCulling::BACK;
    desc.frontFace = RenderFrontFace::COUNTER_CLOCKWISE;
    state = vulkanRasterizationState(desc);
    EXPECT_EQ(state.depthClampEnable, VK_FALSE);
    EXPECT_EQ(state.cullMode, VkCullModeFlags(VK_CULL_MODE_BACK_BIT));
    EXPECT_EQ(state.frontFace, VK_FRONT_FACE_COUNTER_CLOCKWISE);
}

// A pipeline fixes as many viewports and scissors as a command list always
// sets, one, whatever its targets: with one per colour target, a draw into
// two targets after setting one viewport would be invalid.
TEST(VulkanResourcesTables, vulkan_resources_viewport_count_one_whatever_the_targets) {
    struct Case {
        std::uint32_t colorTargets;
        RenderFormat depth;
    };
    const Case cases[] = {
        {0, RenderFormat::D32_FLOAT},
        // Vulkan rejects a count of 0, so a pipeline with no target has one.
        {0, RenderFormat::UNKNOWN},
        {1, RenderFormat::UNKNOWN},
        {3, RenderFormat::D32_FLOAT},
        {8, RenderFormat::UNKNOWN},
    };
    // Whatever the colour-target count, from 0 to 8, and with or without depth, the count stays 1.
    for (const Case& c : cases) {
        RenderGraphicsPipelineDescription desc;
        desc.renderTargetCount = c.colorTargets;
        desc.depthTargetFormat = c.depth;
        EXPECT_EQ(vulkanViewportCount(desc), 1u) << c.colorTargets << " targets";
    }
}

// Both faces share the description's single read mask, write mask and reference; only the
// operations and the comparison differ per face.
TEST(VulkanResourcesTables, vulkan_resources_depth_stencil_faces) {
    RenderGraphicsPipelineDescription desc;
    desc.depthEnabled = true;
    desc.depthWriteEnabled = true;
    desc.depthFunction = RenderCompareFunction::GREATER_EQUAL;
    desc.stencilEnabled = true;
    desc.stencilReadMask = 0x0F;
    desc.stencilWriteMask = 0xF0;
    desc.stencilReference = 0x42;
    // Each face lists pass, fail and depth-fail operations followed by the comparison, which is
    // how the checks below map them.
    desc.stencilFrontFace = {RenderStencilOp::REPLACE, RenderStencilOp::ZERO, RenderStencilOp::INVERT,
                             RenderCompareFunction::EQUAL};
    desc.stencilBackFace = {RenderStencilOp::INCREMENT_WRAP, RenderStencilOp::KEEP, RenderStencilOp::DECREMENT_SATURATE,
                            RenderCompareFunction::LESS};
    const VkPipelineDepthStencilStateCreateInfo state = vulkanDepthStencilState(desc);
    EXPECT_EQ(state.depthTestEnable, VK_TRUE);
    EXPECT_EQ(state.depthWriteEnable, VK_TRUE);
    EXPECT_EQ(state.depthCompareOp, VK_COMPARE_OP_GREATER_OR_EQUAL);
    // Depth bounds are not tested: the test is off and the range is the full 0 to 1.
    EXPECT_EQ(state.depthBoundsTestEnable, VK_FALSE);
    EXPECT_EQ(state.minDepthBounds, 0.0f);
    EXPECT_EQ(state.maxDepthBounds, 1.0f);
    EXPECT_EQ(state.stencilTestEnable, VK_TRUE);
    EXPECT_EQ(state.front.passOp, VK_STENCIL_OP_REPLACE);
    EXPECT_EQ(state.front.failOp, VK_STENCIL_OP_ZERO);
    EXPECT_EQ(state.front.depthFailOp, VK_STENCIL_OP_INVERT);
    EXPECT_EQ(state.front.compareOp, VK_COMPARE_OP_EQUAL);
    EXPECT_EQ(state.back.passOp, VK_STENCIL_OP_INCREMENT_AND_WRAP);
    EXPECT_EQ(state.back.failOp, VK_STENCIL_OP_KEEP);
    EXPECT_EQ(state.back.depthFailOp, VK_STENCIL_OP_DECREMENT_AND_CLAMP);
    EXPECT_EQ(state.back.compareOp, VK_COMPARE_OP_LESS);
    for (const VkStencilOpState& face : {state.front, state.back}) {
        EXPECT_EQ(face.compareMask, 0x0Fu);
        EXPECT_EQ(face.writeMask, 0xF0u);
        EXPECT_EQ(face.reference, 0x42u);
    }
}

TEST(VulkanResourcesTables, vulkan_resources_blend_attachment) {
    RenderTargetBlend blend;
    blend.blendEnabled = true;
    blend.srcBlend = RenderBlendFactor::SRC_ALPHA;
    blend.dstBlend = RenderBlendFactor::INV_SRC_ALPHA;
    blend.blendOp = RenderBlendOp::ADD;
    blend.srcBlendAlpha = RenderBlendFactor::ONE;
    blend.dstBlendAlpha = RenderBlendFactor::ZERO;
    blend.blendOpAlpha = RenderBlendOp::MAX;
    blend.renderTargetWriteMask = RenderColorWriteMask::RED | RenderColorWriteMask::ALPHA;
    // INV_SRC_ALPHA maps to Vulkan's ONE_MINUS_SRC_ALPHA. Colour and alpha translate separately,
    // and the write mask maps bit for bit.
    const VkPipelineColorBlendAttachmentState state = vulkanColorBlendAttachment(blend);
    EXPECT_EQ(state.blendEnable, VK_TRUE);
    EXPECT_EQ(state.srcColorBlendFactor, VK_BLEND_FACTOR_SRC_ALPHA);
    EXPECT_EQ(state.dstColorBlendFactor, VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA);
    EXPECT_EQ(state.colorBlendOp, VK_BLEND_OP_ADD);
    EXPECT_EQ(state.srcAlphaBlendFactor, VK_BLEND_FACTOR_ONE);
    EXPECT_EQ(state.dstAlphaBlendFactor, VK_BLEND_FACTOR_ZERO);
    EXPECT_EQ(state.alphaBlendOp, VK_BLEND_OP_MAX);
    EXPECT_EQ(state.colorWriteMask, VkColorComponentFlags(VK_COLOR_COMPONENT_R_BIT | VK_COLOR_COMPONENT_A_BIT));
}

// A new record blends nothing and leaves its factors and operations at 0,
// which name no Vulkan value; the driver still checks them.
TEST(VulkanResourcesTables, vulkan_resources_blending_off_passes_valid_values) {
    RenderTargetBlend blend;
    blend.renderTargetWriteMask = RenderColorWriteMask::GREEN;
    // With blending off, the unset zero values are replaced by ONE, ZERO and ADD; only the write
    // mask is taken from the record.
    const VkPipelineColorBlendAttachmentState state = vulkanColorBlendAttachment(blend);
    EXPECT_EQ(state.blendEnable, VK_FALSE);
    EXPECT_EQ(state.srcColorBlendFactor, VK_BLEND_FACTOR_ONE);
    EXPECT_EQ(state.dstColorBlendFactor, VK_BLEND_FACTOR_ZERO);
    EXPECT_EQ(state.colorBlendOp, VK_BLEND_OP_ADD);
    EXPECT_EQ(state.srcAlphaBlendFactor, VK_BLEND_FACTOR_ONE);
    EXPECT_EQ(state.dstAlphaBlendFactor, VK_BLEND_FACTOR_ZERO);
    EXPECT_EQ(state.alphaBlendOp, VK_BLEND_OP_ADD);
    EXPECT_EQ(state.colorWriteMask, VkColorComponentFlags(VK_COLOR_COMPONENT_G_BIT));

    // With blending on, a factor out of range is passed on for the driver to refuse.
    blend.blendEnabled = true;
    // With blending on, the unset factor 0 goes through the table, which returns kInvalid.
    EXPECT_EQ(std::uint32_t(vulkanColorBlendAttachment(blend).srcColorBlendFactor), kInvalid);
}

// The expected values fit start + (position + 8) × (end − start) / 15 for positions -8 to 7. Over
// 0.0 to 0.9375 each step is 0.0625, so position 0 gives 8 × 0.0625 = 0.5.
TEST(VulkanResourcesTables, vulkan_resources_sample_location_formula) {
    // Worked example: a coordinate range of 0.0 to 0.9375.
    EXPECT_FLOAT_EQ(vulkanSampleLocationCoordinate(-8, 0.0f, 0.9375f), 0.0f);
    EXPECT_FLOAT_EQ(vulkanSampleLocationCoordinate(7, 0.0f, 0.9375f), 0.9375f);
    EXPECT_FLOAT_EQ(vulkanSampleLocationCoordinate(0, 0.0f, 0.9375f), 0.5f);
    // A range that does not start at 0 shifts every position by its start.
    EXPECT_FLOAT_EQ(vulkanSampleLocationCoordinate(-8, 0.25f, 1.0f), 0.25f);
    // Over 0.25 to 1.0 each step is 0.75 / 15 = 0.05, so position 7 gives 0.25 + 15 × 0.05 = 1.0.
    EXPECT_FLOAT_EQ(vulkanSampleLocationCoordinate(7, 0.25f, 1.0f), 1.0f);
}

} // namespace
