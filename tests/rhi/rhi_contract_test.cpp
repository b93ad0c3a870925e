// The render interface's API-neutral contract: the format table against the
// Vulkan and DXGI headers, the formats views may take, the defaults of new
// description records, and the view-range rules.

#include <gtest/gtest.h>

#include <cstdint>
#include <string_view>
#include <vector>

#include <vulkan/vulkan_core.h>
// vkd3d's DXGI enumeration, without the Windows headers it would pull in.
#define COM_NO_WINDOWS_H
#include <vkd3d/vkd3d_dxgiformat.h>

#include "rhi/render_descriptions.h"
#include "rhi/render_format.h"

namespace {

using namespace Tarvis;

// ---- Formats --------------------------------------------------------------------

struct FormatRow {
    // Enumerator of the row; its position in kFormatRows must equal its numeric value.
    RenderFormat format;
    // The enumerator's spelling, compared with RenderFormatName and used to tell block-compressed
    // and depth formats by prefix.
    const char* name;
    // Bytes per element, or per 4x4 block for the BC formats: 8 for BC1 and BC4, 16 for the rest.
    std::uint32_t size;
    // Vulkan has no typeless formats, so typeless rows give a typed Vulkan format, such as
    // R32G32B32A32_SFLOAT for R32G32B32A32_TYPELESS.
    VkFormat vk;
    // The DXGI value; typeless rows keep DXGI's own typeless format.
    DXGI_FORMAT dxgi;
};

// Sizes as the format list states them; the Vulkan and DXGI numbers come
// from the APIs' own headers through their enumerator names.
#define ROW(name, size, vk, dxgi) FormatRow{RenderFormat::name, #name, size, VK_FORMAT_##vk, DXGI_FORMAT_##dxgi}
// Rows in RenderFormat order, 75 of them from UNKNOWN at 0 to BC7_UNORM_SRGB at 74; a format added
// to the enumeration needs its row at the same position or the first test fails.
constexpr FormatRow kFormatRows[] = {
    ROW(UNKNOWN,               1,  UNDEFINED,             UNKNOWN),
    ROW(R32G32B32A32_TYPELESS, 16, R32G32B32A32_SFLOAT,   R32G32B32A32_TYPELESS),
    ROW(R32G32B32A32_FLOAT,    16, R32G32B32A32_SFLOAT,   R32G32B32A32_FLOAT),
    ROW(R32G32B32A32_UINT,     16, R32G32B32A32_UINT,     R32G32B32A32_UINT),
    ROW(R32G32B32A32_SINT,     16, R32G32B32A32_SINT,     R32G32B32A32_SINT),
    ROW(R32G32B32_TYPELESS,    12, R32G32B32_SFLOAT,      R32G32B32_TYPELESS),
    ROW(R32G32B32_FLOAT,       12, R32G32B32_SFLOAT,      R32G32B32_FLOAT),
    ROW(R32G32B32_UINT,        12, R32G32B32_UINT,        R32G32B32_UINT),
    ROW(R32G32B32_SINT,        12, R32G32B32_SINT,        R32G32B32_SINT),
    ROW(R16G16B16A16_TYPELESS, 8,  R16G16B16A16_SFLOAT,   R16G16B16A16_TYPELESS),
    ROW(R16G16B16A16_FLOAT,    8,  R16G16B16A16_SFLOAT,   R16G16B16A16_FLOAT),
    ROW(R16G16B16A16_UNORM,    8,  R16G16B16A16_UNORM,    R16G16B16A16_UNORM),
    ROW(R16G16B16A16_UINT,     8,  R16G16B16A16_UINT,     R16G16B16A16_UINT),
    ROW(R16G16B16A16_SNORM,    8,  R16G16B16A16_SNORM,    R16G16B16A16_SNORM),
    ROW(R16G16B16A16_SINT,     8,  R16G16B16A16_SINT,     R16G16B16A16_SINT),
    ROW(R32G32_TYPELESS,       8,  R32G32_SFLOAT,         R32G32_TYPELESS),
    ROW(R32G32_FLOAT,          8,  R32G32_SFLOAT,         R32G32_FLOAT),
    ROW(R32G32_UINT,           8,  R32G32_UINT,           R32G32_UINT),
    ROW(R32G32_SINT,           8,  R32G32_SINT,           R32G32_SINT),
    ROW(R8G8B8A8_TYPELESS,     4,  R8G8B8A8_UNORM,        R8G8B8A8_TYPELESS),
    ROW(R8G8B8A8_UNORM,        4,  R8G8B8A8_UNORM,        R8G8B8A8_UNORM),
    ROW(R8G8B8A8_UINT,         4,  R8G8B8A8_UINT,         R8G8B8A8_UINT),
    ROW(R8G8B8A8_SNORM,        4,  R8G8B8A8_SNORM,        R8G8B8A8_SNORM),
    ROW(R8G8B8A8_SINT,         4,  R8G8B8A8_SINT,         R8G8B8A8_SINT),
    ROW(B8G8R8A8_UNORM,        4,  B8G8R8A8_UNORM,        B8G8R8A8_UNORM),
    ROW(R16G16_TYPELESS,       4,  R16G16_SFLOAT,         R16G16_TYPELESS),
    ROW(R16G16_FLOAT,          4,  R16G16_SFLOAT,         R16G16_FLOAT),
    ROW(R16G16_UNORM,          4,  R16G16_UNORM,          R16G16_UNORM),
    ROW(R16G16_UINT,           4,  R16G16_UINT,           R16G16_UINT),
    ROW(R16G16_SNORM,          4,  R16G16_SNORM,          R16G16_SNORM),
    ROW(R16G16_SINT,           4,  R16G16_SINT,           R16G16_SINT),
    ROW(R32_TYPELESS,          4,  R32_SFLOAT,            R32_TYPELESS),
    ROW(D32_FLOAT,             4,  D32_SFLOAT,            D32_FLOAT),
    ROW(D32_FLOAT_S8_UINT,     8,  D32_SFLOAT_S8_UINT,    R32G8X24_TYPELESS),
    ROW(R32_FLOAT,             4,  R32_SFLOAT,            R32_FLOAT),
    ROW(R32_UINT,              4,  R32_UINT,              R32_UINT),
    ROW(R32_SINT,              4,  R32_SINT,              R32_SINT),
    ROW(R8G8_TYPELESS,         2,  R8G8_UNORM,            R8G8_TYPELESS),
    ROW(R8G8_UNORM,            2,  R8G8_UNORM,            R8G8_UNORM),
    ROW(R8G8_UINT,             2,  R8G8_UINT,             R8G8_UINT),
    ROW(R8G8_SNORM,            2,  R8G8_SNORM,            R8G8_SNORM),
    ROW(R8G8_SINT,             2,  R8G8_SINT,             R8G8_SINT),
    ROW(R16_TYPELESS,          2,  R16_SFLOAT,            R16_TYPELESS),
    ROW(R16_FLOAT,             2,  R16_SFLOAT,            R16_FLOAT),
    ROW(D16_UNORM,             2,  D16_UNORM,             D16_UNORM),
    ROW(R16_UNORM,             2,  R16_UNORM,             R16_UNORM),
    ROW(R16_UINT,              2,  R16_UINT,              R16_UINT),
    ROW(R16_SNORM,             2,  R16_SNORM,             R16_SNORM),
    ROW(R16_SINT,              2,  R16_SINT,              R16_SINT),
    ROW(R8_TYPELESS,           1,  R8_UNORM,              R8_TYPELESS),
    ROW(R8_UNORM,              1,  R8_UNORM,              R8_UNORM),
    ROW(R8_UINT,               1,  R8_UINT,               R8_UINT),
    ROW(R8_SNORM,              1,  R8_SNORM,              R8_SNORM),
    ROW(R8_SINT,               1,  R8_SINT,               R8_SINT),
    ROW(BC1_TYPELESS,          8,  BC1_RGBA_UNORM_BLOCK,  BC1_TYPELESS),
    ROW(BC1_UNORM,             8,  BC1_RGBA_UNORM_BLOCK,  BC1_UNORM),
    ROW(BC1_UNORM_SRGB,        8,  BC1_RGBA_SRGB_BLOCK,   BC1_UNORM_SRGB),
    ROW(BC2_TYPELESS,          16, BC2_UNORM_BLOCK,       BC2_TYPELESS),
    ROW(BC2_UNORM,             16, BC2_UNORM_BLOCK,       BC2_UNORM),
    ROW(BC2_UNORM_SRGB,        16, BC2_SRGB_BLOCK,        BC2_UNORM_SRGB),
    ROW(BC3_TYPELESS,          16, BC3_UNORM_BLOCK,       BC3_TYPELESS),
    ROW(BC3_UNORM,             16, BC3_UNORM_BLOCK,       BC3_UNORM),
    ROW(BC3_UNORM_SRGB,        16, BC3_SRGB_BLOCK,        BC3_UNORM_SRGB),
    ROW(BC4_TYPELESS,          8,  BC4_UNORM_BLOCK,       BC4_TYPELESS),
    ROW(BC4_UNORM,             8,  BC4_UNORM_BLOCK,       BC4_UNORM),
    ROW(BC4_SNORM,             8,  BC4_SNORM_BLOCK,       BC4_SNORM),
    ROW(BC5_TYPELESS,          16, BC5_UNORM_BLOCK,       BC5_TYPELESS),
    ROW(BC5_UNORM,             16, BC5_UNORM_BLOCK,       BC5_UNORM),
    ROW(BC5_SNORM,             16, BC5_SNORM_BLOCK,       BC5_SNORM),
    ROW(BC6H_TYPELESS,         16, BC6H_UFLOAT_BLOCK,     BC6H_TYPELESS),
    ROW(BC6H_UF16,             16, BC6H_UFLOAT_BLOCK,     BC6H_UF16),
    ROW(BC6H_SF16,             16, BC6H_SFLOAT_BLOCK,     BC6H_SF16),
    ROW(BC7_TYPELESS,          16, BC7_UNORM_BLOCK,       BC7_TYPELESS),
    ROW(BC7_UNORM,             16, BC7_UNORM_BLOCK,       BC7_UNORM),
    ROW(BC7_UNORM_SRGB,        16, BC7_SRGB_BLOCK,        BC7_UNORM_SRGB),
};
#undef ROW

TEST(rhi_contract_formats, every_format_in_order_with_its_size_and_api_values) {
    // The row count must equal kRenderFormatCount, so no format is left out of the checks below.
    ASSERT_EQ(std::size(kFormatRows), kRenderFormatCount);
    for (std::uint32_t i = 0; i < std::size(kFormatRows); ++i) {
        const FormatRow& row = kFormatRows[i];
        SCOPED_TRACE(row.name);
        // Position in the table is the enumeration value, which also proves the enumeration has no
        // gaps.
        EXPECT_EQ(static_cast<std::uint32_t>(row.format), i);
        EXPECT_STREQ(RenderFormatName(row.format), row.name);
        EXPECT_EQ(RenderFormatSize(row.format), row.size);
        // Both API values are compared as 32-bit integers, the type the lookups return.
        EXPECT_EQ(RenderFormatVkValue(row.format), static_cast<std::uint32_t>(row.vk));
        EXPECT_EQ(RenderFormatDXGIValue(row.format), static_cast<std::uint32_t>(row.dxgi));
        const std::string_view name = row.name;
        // A format is block-compressed exactly when its name starts with BC, and depth exactly
        // when it starts with D, which only D32_FLOAT, D32_FLOAT_S8_UINT and D16_UNORM do.
        EXPECT_EQ(RenderFormatIsBlockCompressed(row.format), name.starts_with("BC"));
        EXPECT_EQ(RenderFormatIsDepth(row.format), name.starts_with("D"));
    }
}

TEST(rhi_contract_formats, values_past_the_table_and_named_edge_cases) {
    // 75 is the first value past the table, 76 the next, and 0x7FFFFFFF and 0xFFFFFFFF the largest
    // signed and unsigned 32-bit values, so the bounds check is tried just past the end and at the
    // top of the range.
    for (const std::uint32_t raw : {75u, 76u, 0x7FFFFFFFu, 0xFFFFFFFFu}) {
        SCOPED_TRACE(raw);
        const auto format = static_cast<RenderFormat>(raw);
        // Past the table every lookup returns a fixed answer: size 1, Vulkan UNDEFINED, DXGI
        // FORCE_UINT, not block-compressed, not depth, and the name INVALID.
        EXPECT_EQ(RenderFormatSize(format), 1u);
        EXPECT_EQ(RenderFormatVkValue(format), static_cast<std::uint32_t>(VK_FORMAT_UNDEFINED));
        EXPECT_EQ(RenderFormatDXGIValue(format), static_cast<std::uint32_t>(DXGI_FORMAT_FORCE_UINT));
        EXPECT_FALSE(RenderFormatIsBlockCompressed(format));
        EXPECT_FALSE(RenderFormatIsDepth(format));
        EXPECT_STREQ(RenderFormatName(format), "INVALID");
    }
    EXPECT_EQ(RenderFormatSize(RenderFormat::UNKNOWN), 1u);
    // UNKNOWN is in the table, so it gets DXGI 0 rather than the FORCE_UINT given past the end,
    // though its size of 1 matches.
    EXPECT_EQ(RenderFormatDXGIValue(RenderFormat::UNKNOWN), 0u);
    // Typeless BC blocks are as large as their typed siblings.
    EXPECT_EQ(RenderFormatSize(RenderFormat::BC1_TYPELESS), 8u);
    EXPECT_EQ(RenderFormatSize(RenderFormat::BC4_TYPELESS), 8u);
    EXPECT_EQ(RenderFormatSize(RenderFormat::BC5_TYPELESS), 16u);
    EXPECT_EQ(RenderFormatSize(RenderFormat::BC6H_TYPELESS), 16u);
    EXPECT_EQ(RenderFormatSize(RenderFormat::BC7_TYPELESS), 16u);
    // Two Vulkan values are checked as literal numbers rather than through header names, so a row
    // naming the wrong enumerator would still show here.
    EXPECT_EQ(RenderFormatVkValue(RenderFormat::R32G32_UINT), 101u);
    EXPECT_EQ(RenderFormatVkValue(RenderFormat::R32G32_SINT), 102u);
    // A typeless format's Vulkan value is that of its UNORM sibling.
    EXPECT_EQ(RenderFormatVkValue(RenderFormat::R8G8B8A8_TYPELESS), static_cast<std::uint32_t>(VK_FORMAT_R8G8B8A8_UNORM));
    // Created typeless so that both depth-stencil and shader views can be made.
    EXPECT_EQ(RenderFormatDXGIValue(RenderFormat::D32_FLOAT_S8_UINT), 19u);
    // The lookups are usable in constant expressions.
    static_assert(RenderFormatSize(RenderFormat::BC3_UNORM) == 16);
}

// The families Direct3D 12 lets a typeless resource be viewed as (its
// format-casting table), written out here; Vulkan's compatibility classes
// hold each of them, which the view-format device test shows.
TEST(rhi_contract_formats, typeless_formats_and_the_views_they_allow) {
    using F = RenderFormat;
    // A format and the exact list of view formats expected for it, in order.
    struct Case {
        RenderFormat format;
        std::vector<RenderFormat> views;
    };
    // Cases cover 32-, 16-, 8- and 96-bit families and two BC families, then typed, depth, UNKNOWN
    // and out-of-range formats, whose lists hold only the format itself.
    const Case cases[] = {
        {F::R32_TYPELESS, {F::R32_TYPELESS, F::R32_FLOAT, F::R32_UINT, F::R32_SINT}},
        // B8G8R8A8 has its own typeless format in DXGI, not this one.
        {F::R8G8B8A8_TYPELESS,
         {F::R8G8B8A8_TYPELESS, F::R8G8B8A8_UNORM, F::R8G8B8A8_UINT, F::R8G8B8A8_SNORM, F::R8G8B8A8_SINT}},
        // Depth formats are views of typeless ones only in Direct3D 12.
        {F::R16_TYPELESS, {F::R16_TYPELESS, F::R16_FLOAT, F::R16_UNORM, F::R16_UINT, F::R16_SNORM, F::R16_SINT}},
        {F::R32G32B32_TYPELESS, {F::R32G32B32_TYPELESS, F::R32G32B32_FLOAT, F::R32G32B32_UINT, F::R32G32B32_SINT}},
        {F::BC1_TYPELESS, {F::BC1_TYPELESS, F::BC1_UNORM, F::BC1_UNORM_SRGB}},
        {F::BC6H_TYPELESS, {F::BC6H_TYPELESS, F::BC6H_UF16, F::BC6H_SF16}},
        // Typed formats, depth formats and values past the table: only themselves.
        {F::R32_FLOAT, {F::R32_FLOAT}},
        {F::B8G8R8A8_UNORM, {F::B8G8R8A8_UNORM}},
        {F::D32_FLOAT, {F::D32_FLOAT}},
        {F::D32_FLOAT_S8_UINT, {F::D32_FLOAT_S8_UINT}},
        {F::UNKNOWN, {F::UNKNOWN}},
        {static_cast<RenderFormat>(75), {static_cast<RenderFormat>(75)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(RenderFormatName(c.format));
        // The view formats come back as a pointer and a count; they are copied into a vector so
        // their order is compared too.
        const RenderViewFormats views = RenderFormatViewFormats(c.format);
        EXPECT_EQ(std::vector<RenderFormat>(views.formats, views.formats + views.count), c.views);
        // A format is typeless exactly when it may be viewed as more than itself.
        EXPECT_EQ(RenderFormatIsTypeless(c.format), c.views.size() > 1);
        // No case's family holds R8_UINT, so contains() must answer false for each.
        EXPECT_FALSE(views.contains(F::R8_UINT));
    }
    // Every typeless format has typed siblings, and no other format has any.
    int typeless = 0;
    // Runs over every value in the table, not only the cases above.
    for (std::uint32_t value = 0; value < kRenderFormatCount; value++) {
        const auto format = static_cast<RenderFormat>(value);
        SCOPED_TRACE(RenderFormatName(format));
        const std::string_view name = RenderFormatName(format);
        // Typeless by the lookup must match a name ending in _TYPELESS.
        EXPECT_EQ(RenderFormatIsTypeless(format), name.ends_with("_TYPELESS"));
        typeless += RenderFormatIsTypeless(format);
        EXPECT_EQ(RenderFormatViewFormats(format).count > 1, RenderFormatIsTypeless(format));
        // Each format's list holds the format itself, so a typed format's list is that format
        // alone.
        EXPECT_TRUE(RenderFormatViewFormats(format).contains(format));
    }
    // 17 typeless formats: ten uncompressed (R32G32B32A32, R32G32B32, R16G16B16A16, R32G32,
    // R8G8B8A8, R16G16, R32, R8G8, R16, R8) and seven BC (BC1 to BC5, BC6H and BC7).
    EXPECT_EQ(typeless, 17);
}

// ---- Enumerations that follow one API's numbering ---------------------------------

TEST(rhi_contract_enums, numbering_matches_the_vulkan_values_it_mirrors) {
    // Device types and sample counts share Vulkan's numbers, compared here through the Vulkan
    // enumerators themselves.
    EXPECT_EQ(std::uint32_t(RenderDeviceType::CPU), std::uint32_t(VK_PHYSICAL_DEVICE_TYPE_CPU));
    EXPECT_EQ(std::uint32_t(RenderDeviceType::DISCRETE), std::uint32_t(VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU));
    EXPECT_EQ(std::uint32_t(RenderSampleCounts::COUNT_64), std::uint32_t(VK_SAMPLE_COUNT_64_BIT));
    EXPECT_EQ(std::uint32_t(RenderSampleCounts::COUNT_8), std::uint32_t(VK_SAMPLE_COUNT_8_BIT));
    // The ray-tracing stage bits are Vulkan's shifted right by 4.
    EXPECT_EQ(std::uint32_t(RenderShaderStageFlags::RAYGEN), VK_SHADER_STAGE_RAYGEN_BIT_KHR >> 4);
    EXPECT_EQ(std::uint32_t(RenderShaderStageFlags::CALLABLE), VK_SHADER_STAGE_CALLABLE_BIT_KHR >> 4);
    EXPECT_EQ(std::uint32_t(RenderShaderStageFlags::INTERSECTION), VK_SHADER_STAGE_INTERSECTION_BIT_KHR >> 4);
    // Direct3D 12 numbering is Vulkan's plus one for these.
    EXPECT_EQ(std::uint32_t(RenderCompareFunction::ALWAYS) - 1, std::uint32_t(VK_COMPARE_OP_ALWAYS));
    // NEVER and ALWAYS are 1 and 8 here, one above Vulkan's 0 and 7.
    EXPECT_EQ(std::uint32_t(RenderCompareFunction::NEVER) - 1, std::uint32_t(VK_COMPARE_OP_NEVER));
    EXPECT_EQ(std::uint32_t(RenderSamplerAddressMode::MIRROR_ONCE) - 1,
              std::uint32_t(VK_SAMPLER_ADDRESS_MODE_MIRROR_CLAMP_TO_EDGE));
    // With Vulkan's R, G, B and A bits ORed, ALL comes to 0xF, the same value as the write-mask
    // default checked further down.
    EXPECT_EQ(std::uint32_t(RenderColorWriteMask::ALL),
              std::uint32_t(VK_COLOR_COMPONENT_R_BIT | VK_COLOR_COMPONENT_G_BIT | VK_COLOR_COMPONENT_B_BIT |
                            VK_COLOR_COMPONENT_A_BIT));
}

TEST(rhi_contract_enums, one_api_bits_combine_without_disturbing_each_other) {
    RenderBufferFlags flags = RenderBufferFlags::STORAGE | RenderBufferFlags::UNORDERED_ACCESS;
    // STORAGE and UNORDERED_ACCESS share no bit, so ORing them gives 0x204 with both bits intact.
    EXPECT_EQ(std::uint32_t(flags), 0x204u);
    EXPECT_TRUE(RenderHasAny(flags, RenderBufferFlags::STORAGE));
    // RenderHasAny is true only when the two values share a bit, and neither CONSTANT nor VERTEX
    // is set here.
    EXPECT_FALSE(RenderHasAny(flags, RenderBufferFlags::CONSTANT | RenderBufferFlags::VERTEX));
    flags &= ~RenderBufferFlags::STORAGE;
    // Clearing one flag with &= ~ leaves the other exactly as it was.
    EXPECT_EQ(flags, RenderBufferFlags::UNORDERED_ACCESS);
    const RenderTextureFlags texture = RenderTextureFlags::STORAGE | RenderTextureFlags::UNORDERED_ACCESS;
    // Texture flags use their own bit positions, giving 0xC for the same two names.
    EXPECT_EQ(std::uint32_t(texture), 0xCu);
}

// ---- Defaults of new records ----------------------------------------------------

TEST(rhi_contract_defaults, graphics_pipeline_description) {
    // Enumerations are read as raw numbers, so a change in an enumeration's numbering fails here
    // even if the default's name stays the same.
    const RenderGraphicsPipelineDescription d;
    EXPECT_EQ(d.pipelineLayout, nullptr);
    EXPECT_EQ(d.vertexShader, nullptr);
    EXPECT_EQ(d.geometryShader, nullptr);
    EXPECT_EQ(d.pixelShader, nullptr);
    EXPECT_EQ(std::uint32_t(d.depthFunction), 1u); // NEVER
    EXPECT_FALSE(d.depthClipEnabled);
    EXPECT_FALSE(d.dynamicDepthBiasEnabled);
    EXPECT_FALSE(d.depthEnabled);
    EXPECT_FALSE(d.depthWriteEnabled);
    EXPECT_FALSE(d.stencilEnabled);
    EXPECT_FALSE(d.alphaToCoverageEnabled);
    EXPECT_FALSE(d.logicOpEnabled);
    EXPECT_EQ(d.depthBias, 0);
    EXPECT_EQ(d.depthBiasClamp, 0.0f);
    EXPECT_EQ(d.slopeScaledDepthBias, 0.0f);
    EXPECT_EQ(d.stencilReadMask, 0xFFFFFFFFu);
    EXPECT_EQ(d.stencilWriteMask, 0xFFFFFFFFu);
    EXPECT_EQ(d.stencilReference, 0u);
    for (const RenderStencilFace& face : {d.stencilFrontFace, d.stencilBackFace}) {
        EXPECT_EQ(std::uint32_t(face.passOp), 1u); // KEEP
        EXPECT_EQ(std::uint32_t(face.failOp), 1u);
        EXPECT_EQ(std::uint32_t(face.depthFailOp), 1u);
        // Both faces default to keeping the stencil value on pass, fail and depth fail, with a
        // test that always passes.
        EXPECT_EQ(std::uint32_t(face.compareFunction), 8u); // ALWAYS
    }
    EXPECT_EQ(d.multisampling.sampleCount, 1u);
    EXPECT_FALSE(d.multisampling.sampleLocationsEnabled);
    // Every sample location is zero even though custom locations are off by default.
    for (const RenderSampleLocation& location : d.multisampling.sampleLocations) {
        EXPECT_EQ(location.x, 0);
        EXPECT_EQ(location.y, 0);
    }
    EXPECT_EQ(std::uint32_t(d.primitiveTopology), 4u); // TRIANGLE_LIST
    EXPECT_EQ(std::uint32_t(d.cullMode), 1u);          // NONE
    EXPECT_EQ(std::uint32_t(d.frontFace), 1u);         // CLOCKWISE
    // Eight render-target slots, each with format 0, blending off and write mask 0xF, all four
    // channels.
    for (std::uint32_t i = 0; i < 8; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(std::uint32_t(d.renderTargetFormat[i]), 0u);
        const RenderTargetBlend& blend = d.renderTargetBlend[i];
        EXPECT_FALSE(blend.blendEnabled);
        EXPECT_EQ(std::uint32_t(blend.srcBlend), 0u);
        EXPECT_EQ(std::uint32_t(blend.dstBlend), 0u);
        EXPECT_EQ(std::uint32_t(blend.blendOp), 0u);
        EXPECT_EQ(std::uint32_t(blend.srcBlendAlpha), 0u);
        EXPECT_EQ(std::uint32_t(blend.dstBlendAlpha), 0u);
        EXPECT_EQ(std::uint32_t(blend.blendOpAlpha), 0u);
        EXPECT_EQ(std::uint32_t(blend.renderTargetWriteMask), 0xFu);
    }
    EXPECT_EQ(d.renderTargetCount, 0u);
    // Logic op 5 is NOOP, which leaves the target unchanged if logic ops are turned on without
    // choosing another.
    EXPECT_EQ(std::uint32_t(d.logicOp), 5u); // NOOP
    EXPECT_EQ(std::uint32_t(d.depthTargetFormat), 0u);
    EXPECT_EQ(d.inputSlots, nullptr);
    EXPECT_EQ(d.inputSlotsCount, 0u);
    EXPECT_EQ(d.inputElements, nullptr);
    EXPECT_EQ(d.inputElementsCount, 0u);
    EXPECT_EQ(d.specConstants, nullptr);
    EXPECT_EQ(d.specConstantsCount, 0u);
}

TEST(rhi_contract_defaults, texture_view_and_zeroed_records) {
    const RenderTextureDescription texture;
    EXPECT_EQ(std::uint32_t(texture.dimension), 0u);
    EXPECT_EQ(texture.width, 0u);
    EXPECT_EQ(texture.height, 0u);
    EXPECT_EQ(texture.depth, 0u);
    EXPECT_EQ(texture.mipLevels, 0u);
    EXPECT_EQ(texture.arraySize, 0u);
    EXPECT_EQ(texture.multisampling.sampleCount, 1u); // the one non-zero default
    EXPECT_FALSE(texture.multisampling.sampleLocationsEnabled);
    EXPECT_EQ(std::uint32_t(texture.format), 0u);
    EXPECT_EQ(std::uint32_t(texture.tiling), 0u);
    EXPECT_EQ(texture.optimizedClearValue, nullptr);
    EXPECT_EQ(std::uint32_t(texture.flags), 0u);
    EXPECT_FALSE(texture.committed);

    const RenderTextureViewDescription view;
    EXPECT_EQ(std::uint32_t(view.format), 0u);
    EXPECT_EQ(std::uint32_t(view.dimension), 0u);
    // View counts default to 0xFFFFFFFF, which the range tests below show means every level or
    // layer from the slice or index on.
    EXPECT_EQ(view.mipLevels, 0xFFFFFFFFu);
    EXPECT_EQ(view.mipSlice, 0u);
    EXPECT_EQ(view.arraySize, 0xFFFFFFFFu);
    EXPECT_EQ(view.arrayIndex, 0u);
    EXPECT_EQ(std::uint32_t(view.componentMapping.r), 0u); // IDENTITY
    EXPECT_EQ(std::uint32_t(view.componentMapping.g), 0u);
    EXPECT_EQ(std::uint32_t(view.componentMapping.b), 0u);
    EXPECT_EQ(std::uint32_t(view.componentMapping.a), 0u);

    // Buffer, pool and pipeline-layout records start as all zero, false and null.
    const RenderBufferDescription buffer;
    EXPECT_EQ(buffer.size, 0u);
    EXPECT_EQ(std::uint32_t(buffer.heapType), 0u);
    EXPECT_EQ(std::uint32_t(buffer.flags), 0u);
    EXPECT_FALSE(buffer.committed);
    const RenderPoolDescription pool;
    EXPECT_EQ(std::uint32_t(pool.heapType), 0u);
    EXPECT_EQ(pool.minBlockCount, 0u);
    EXPECT_EQ(pool.maxBlockCount, 0u);
    EXPECT_FALSE(pool.useLinearAlgorithm);
    EXPECT_FALSE(pool.allowOnlyBuffers);
    const RenderPipelineLayoutDescription layout;
    EXPECT_EQ(layout.pushConstantRanges, nullptr);
    EXPECT_EQ(layout.pushConstantRangesCount, 0u);
    EXPECT_EQ(layout.descriptorSetDescs, nullptr);
    EXPECT_EQ(layout.descriptorSetDescsCount, 0u);
    EXPECT_EQ(layout.rootDescriptorDescs, nullptr);
    EXPECT_EQ(layout.rootDescriptorDescsCount, 0u);
    EXPECT_FALSE(layout.isLocal);
    EXPECT_FALSE(layout.allowInputLayout);

    const RenderClearValue clear;
    EXPECT_EQ(sizeof(clear), 20u); // format, then 16 bytes of colour or depth-stencil
    EXPECT_EQ(clear.color, RenderColor{});
}

// ---- View ranges ------------------------------------------------------------------

RenderTextureDescription texture2D(std::uint32_t mipLevels, std::uint32_t layers) {
    // Builds a 256 by 256 2D texture in R8G8B8A8_UNORM with depth 1, so only the level and layer
    // counts vary between cases.
    RenderTextureDescription texture;
    texture.dimension = RenderTextureDimension::TEXTURE_2D;
    texture.width = 256;
    texture.height = 256;
    texture.depth = 1;
    texture.mipLevels = mipLevels;
    texture.arraySize = layers;
    texture.format = RenderFormat::R8G8B8A8_UNORM;
    return texture;
}

TEST(rhi_contract_views, range_clamps_counts_to_what_the_texture_has) {
    struct Case {
        const char* what;
        std::uint32_t textureMips, textureLayers;
        std::uint32_t mipSlice, mipLevels, arrayIndex, arraySize;
        RenderTextureViewRange expected;
    };
    // The default count of a new view description.
    constexpr std::uint32_t all = 0xFFFFFFFFu;
    // With 9 levels and 6 layers: from level 3 the default count sees 9 - 3 = 6 levels and from
    // layer 2 it sees 6 - 2 = 4; an explicit 5 levels from level 7 clamps to 9 - 7 = 2, and 3
    // layers from layer 5 clamps to 6 - 5 = 1.
    const Case cases[] = {
        {"default counts see everything", 9, 6, 0, all, 0, all, {0, 9, 0, 6}},
        {"default counts from a later level and layer", 9, 6, 3, all, 2, all, {3, 6, 2, 4}},
        {"explicit counts inside the texture", 9, 6, 1, 2, 4, 1, {1, 2, 4, 1}},
        {"explicit counts past the end are clamped", 9, 6, 7, 5, 5, 3, {7, 2, 5, 1}},
        {"single level, single layer", 1, 1, 0, all, 0, all, {0, 1, 0, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RenderTextureViewDescription view;
        view.format = RenderFormat::R8G8B8A8_UNORM;
        view.dimension = RenderTextureViewDimension::TEXTURE_2D;
        view.mipSlice = c.mipSlice;
        view.mipLevels = c.mipLevels;
        view.arrayIndex = c.arrayIndex;
        view.arraySize = c.arraySize;
        // Expected ranges are written as level slice, level count, array index, array size.
        EXPECT_EQ(RenderTextureViewRangeOf(texture2D(c.textureMips, c.textureLayers), view), c.expected);
    }
}

TEST(rhi_contract_views, array_form_from_the_layers_a_view_sees) {
    struct Case {
        const char* what;
        RenderTextureViewDimension dimension;
        std::uint32_t textureLayers;
        std::uint32_t arraySize; // of the view
        bool array;
    };
    using D = RenderTextureViewDimension;
    constexpr std::uint32_t all = 0xFFFFFFFFu;
    // A cube view seeing 12 layers is an array and one seeing 6 is not; 1D and 2D views are arrays
    // once they see 2 layers or more; a 3D view never is.
    const Case cases[] = {
        {"cube of 6 layers, default count", D::TEXTURE_CUBE, 6, all, false},
        {"cube array of 12 layers, default count", D::TEXTURE_CUBE, 12, all, true},
        {"cube view of the first 6 of 12 layers", D::TEXTURE_CUBE, 12, 6, false},
        {"2D view of one layer", D::TEXTURE_2D, 1, all, false},
        {"2D view of 2 layers", D::TEXTURE_2D, 2, all, true},
        {"2D view of a cube's 6 layers", D::TEXTURE_2D, 6, all, true},
        {"1D view of 3 layers", D::TEXTURE_1D, 3, all, true},
        {"3D never takes an array form", D::TEXTURE_3D, 4, all, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RenderTextureViewDescription view;
        view.format = RenderFormat::R8G8B8A8_UNORM;
        view.dimension = c.dimension;
        view.arraySize = c.arraySize;
        // Every case uses a one-level 2D texture; what decides is the clamped range.arraySize the
        // view sees, not the view's own default of all layers.
        const RenderTextureViewRange range = RenderTextureViewRangeOf(texture2D(1, c.textureLayers), view);
        EXPECT_EQ(RenderTextureViewIsArray(c.dimension, range.arraySize), c.array);
    }
    // Only the low 16 bits of a layer count reach the APIs.
    EXPECT_FALSE(RenderTextureViewIsArray(D::TEXTURE_2D, 0x10001u));
    // 0x1000C keeps 0xC = 12 layers in its low 16 bits, so a cube view is an array, while 0x10001
    // keeps 1, so a 2D view is not.
    EXPECT_TRUE(RenderTextureViewIsArray(D::TEXTURE_CUBE, 0x1000Cu));
}

} // namespace
