// The API-neutral rules that every back end follows, each defined once in the
// render interface's own library and tested here only: the descriptor index
// rule, the copy-footprint rule, the viewport-count rule, the depth-layout
// rule, the aspects of a format and the index formats a device takes.
// Expected values are the worked examples of the interface's description
// where it gives them, else worked out by hand in the comments.

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "recording_render_device.h"
#include "rhi/render_command_list.h"
#include "rhi/render_descriptions.h"
#include "rhi/render_descriptor_set.h"
#include "rhi/render_format.h"
#include "rhi/render_refusals.h"

namespace {

using namespace Tarvis;
using Type = RenderDescriptorRangeType;

// ---- Descriptor index rule -------------------------------------------------------

struct Probe {
    std::uint32_t index;
    std::optional<RenderDescriptorLocation> location; // empty: past the layout
};

struct IndexRuleCase {
    const char* name;
    std::vector<RenderDescriptorRange> ranges;
    bool lastRangeBoundless;
    std::uint32_t boundlessCount;
    std::vector<std::uint32_t> firstIndices; // one per range, then the layout's size
    std::uint32_t capacity;
    std::vector<Probe> probes;
};

const std::vector<IndexRuleCase>& IndexRuleCases() {
    static const std::vector<IndexRuleCase> cases = {
        // Worked example: index 1 writes binding 2, array element 0.
        {"texture and read-write texture, bindings 1 and 2",
         {{Type::TEXTURE, 1, 1}, {Type::READ_WRITE_TEXTURE, 1, 2}},
         false,
         0,
         {0, 1, 2},
         2,
         {{0, RenderDescriptorLocation{0, 1, 0}}, {1, RenderDescriptorLocation{1, 2, 0}}, {2, std::nullopt}}},
        {"count 4 then count 1",
         {{Type::CONSTANT_BUFFER, 4, 7}, {Type::SAMPLER, 1, 3}},
         false,
         0,
         {0, 4, 5},
         5,
         {{3, RenderDescriptorLocation{0, 7, 3}}, {4, RenderDescriptorLocation{1, 3, 0}}, {5, std::nullopt}}},
        {"binding numbers out of order play no part",
         {{Type::TEXTURE, 2, 9}, {Type::TEXTURE, 3, 0}},
         false,
         0,
         {0, 2, 5},
         5,
         {{1, RenderDescriptorLocation{0, 9, 1}}, {2, RenderDescriptorLocation{1, 0, 0}}}},
        {"empty range takes no index",
         {{Type::TEXTURE, 2, 0}, {Type::SAMPLER, 0, 1}, {Type::CONSTANT_BUFFER, 1, 2}},
         false,
         0,
         {0, 2, 2, 3},
         3,
         {{2, RenderDescriptorLocation{2, 2, 0}}}},
        // Worked example: indices first to first + 299 are writable.
        {"boundless texture array of 8192 with 300 allocated",
         {{Type::TEXTURE, 8192, 0}},
         true,
         300,
         {0, 8192},
         300,
         {{299, RenderDescriptorLocation{0, 0, 299}},
          {8191, RenderDescriptorLocation{0, 0, 8191}},
          {8192, std::nullopt}}},
        {"boundless last range after a fixed one",
         {{Type::SAMPLER, 2, 5}, {Type::TEXTURE, 8192, 0}},
         true,
         300,
         {0, 2, 8194},
         302,
         {{1, RenderDescriptorLocation{0, 5, 1}},
          {2, RenderDescriptorLocation{1, 0, 0}},
          {301, RenderDescriptorLocation{1, 0, 299}},
          {8194, std::nullopt}}},
        {"boundless with nothing allocated",
         {{Type::CONSTANT_BUFFER, 1, 0}, {Type::TEXTURE, 8192, 1}},
         true,
         0,
         {0, 1, 8193},
         1,
         {{0, RenderDescriptorLocation{0, 0, 0}}}},
        {"no ranges", {}, false, 0, {0}, 0, {{0, std::nullopt}}},
    };
    return cases;
}

TEST(RhiNeutralRules, rhi_neutral_rules_descriptor_ranges_lie_end_to_end) {
    for (const IndexRuleCase& c : IndexRuleCases()) {
        SCOPED_TRACE(c.name);
        const RenderDescriptorSetDescription desc{c.ranges.empty() ? nullptr : c.ranges.data(),
                                                  static_cast<std::uint32_t>(c.ranges.size()), c.lastRangeBoundless,
                                                  c.boundlessCount};
        for (std::uint32_t r = 0; r <= desc.rangeCount; r++) {
            EXPECT_EQ(RenderDescriptorFirstIndex(desc, r), c.firstIndices[r]) << "range " << r;
        }
        EXPECT_EQ(RenderDescriptorSetCapacity(desc), c.capacity);
        for (const Probe& probe : c.probes) {
            EXPECT_EQ(RenderLocateDescriptor(desc, probe.index), probe.location) << "index " << probe.index;
        }
        // Every index a set holds lands somewhere, and back: the range's
        // first index plus the array element gives the index again.
        for (std::uint32_t index = 0; index < c.capacity; index++) {
            const std::optional<RenderDescriptorLocation> at = RenderLocateDescriptor(desc, index);
            ASSERT_TRUE(at.has_value()) << "index " << index;
            EXPECT_EQ(RenderDescriptorFirstIndex(desc, at->rangeIndex) + at->arrayElement, index);
            EXPECT_LT(at->arrayElement, c.ranges[at->rangeIndex].count);
        }
    }
}

// ---- Copy footprints --------------------------------------------------------------

TEST(RhiNeutralRules, rhi_neutral_rules_footprint_layouts) {
    struct Case {
        const char* what;
        RenderFormat format;
        std::uint32_t width, height, depth, rowWidth;
        RenderFootprintLayout expected;
    };
    const Case cases[] = {
        // Worked example: footprint width 12, height 8, row pitch 256.
        {"BC3 10x6, row width 64", RenderFormat::BC3_UNORM, 10, 6, 1, 64, {12, 8, 64, 256, 512, 512}},
        // Worked example: buffer row length 8 and image height 8.
        {"BC1 5x5, row width 5", RenderFormat::BC1_UNORM, 5, 5, 1, 5, {8, 8, 8, 16, 32, 32}},
        // Already whole blocks: nothing is rounded; slices follow without gaps.
        {"BC7 8x8x2, row width 8", RenderFormat::BC7_UNORM_SRGB, 8, 8, 2, 8, {8, 8, 8, 32, 64, 128}},
        {"typeless BC1 keeps 8-byte blocks", RenderFormat::BC1_TYPELESS, 4, 4, 1, 4, {4, 4, 4, 8, 8, 8}},
        // Plain formats count texels: 64 x 4 bytes is the 256-byte pitch.
        {"RGBA8 10x6, row width 64", RenderFormat::R8G8B8A8_UNORM, 10, 6, 1, 64, {10, 6, 64, 256, 1536, 1536}},
        {"RGB32F 3x2x2, row width 4", RenderFormat::R32G32B32_FLOAT, 3, 2, 2, 4, {3, 2, 4, 48, 96, 192}},
        {"UNKNOWN counts one byte per texel", RenderFormat::UNKNOWN, 3, 1, 1, 3, {3, 1, 3, 3, 3, 3}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const RenderFootprintLayout layout = RenderFootprintLayoutOf(c.format, c.width, c.height, c.depth, c.rowWidth);
        EXPECT_EQ(layout.width, c.expected.width);
        EXPECT_EQ(layout.height, c.expected.height);
        EXPECT_EQ(layout.rowLength, c.expected.rowLength);
        EXPECT_EQ(layout.rowPitch, c.expected.rowPitch);
        EXPECT_EQ(layout.slicePitch, c.expected.slicePitch);
        EXPECT_EQ(layout.totalBytes, c.expected.totalBytes);
    }
}

// ---- Viewports and scissors ---------------------------------------------------------

// A count of 0 or 1 sets exactly one, taken from the first record.
TEST(RhiNeutralRules, rhi_neutral_rules_viewport_count_zero_or_one_sets_one) {
    struct Row {
        std::uint32_t count;
        std::uint32_t set;
    };
    constexpr Row rows[] = {{0, 1}, {1, 1}, {2, 2}, {16, 16}};
    for (const Row& row : rows) {
        EXPECT_EQ(RenderViewportCountToSet(row.count), row.set) << "count " << row.count;
    }
}

// ---- Framebuffer depth layout ------------------------------------------------------

// A read-only depth attachment stays in 5 depth read, any other in 4 depth write.
TEST(RhiNeutralRules, rhi_neutral_rules_depth_layout_follows_read_only) {
    RenderFramebufferDescription description;
    EXPECT_EQ(std::uint32_t(RenderFramebufferDepthLayout(description)), 4u);
    description.depthAttachmentReadOnly = true;
    EXPECT_EQ(std::uint32_t(RenderFramebufferDepthLayout(description)), 5u);
}

// ---- Aspects of a format ------------------------------------------------------------

// The depth formats are 32, 33 and 44; only 33 (D32_FLOAT_S8_UINT) holds
// stencil; every other format, the typeless relatives of the depth layouts
// among them, is colour. A view for shaders sees depth alone.
TEST(RhiNeutralRules, rhi_neutral_rules_depth_aspect_of_every_format) {
    for (std::uint32_t value = 0; value < kRenderFormatCount; value++) {
        const auto format = static_cast<RenderFormat>(value);
        const bool depth = value == 32 || value == 33 || value == 44;
        const RenderFormatAspects expected{!depth, depth, value == 33};
        EXPECT_EQ(RenderFormatAspectsOf(format), expected) << RenderFormatName(format);
        EXPECT_EQ(RenderFormatViewAspects(format), (RenderFormatAspects{!depth, depth, false}))
            << RenderFormatName(format);
    }
}

// ---- Index formats ------------------------------------------------------------------

// R32_UINT (35), R16_UINT (46) and R8_UINT (51) are the index formats; 8-bit
// indices only where the device offers them, which Direct3D 12 never does.
TEST(RhiNeutralRules, rhi_neutral_rules_index_formats_and_eight_bit_indices) {
    render_double::RecordingRenderDevice device;
    RenderBufferDescription bufferDesc;
    bufferDesc.size = 64;
    std::unique_ptr<RenderBuffer> buffer = device.createBuffer(bufferDesc);
    struct Row {
        std::uint32_t format;
        bool indexTypeUint8;
        const char* problem; // null: bound
    };
    constexpr Row rows[] = {
        {35, false, nullptr},
        {46, false, nullptr},
        {51, true, nullptr},
        {51, false, "lacks 8-bit indices"},
        {34, true, "is not an index format"},
    };
    for (const Row& row : rows) {
        RenderDeviceCapabilities capabilities;
        capabilities.indexTypeUint8 = row.indexTypeUint8;
        const RenderIndexBufferView view{RenderBufferReference(buffer.get()), 64,
                                         static_cast<RenderFormat>(row.format)};
        const RenderRefusal refusal = RenderIndexBufferViewRefusal(view, capabilities);
        const std::string what = "format " + std::to_string(row.format) + (row.indexTypeUint8 ? " with" : " without");
        if (row.problem == nullptr) {
            EXPECT_FALSE(refusal) << what;
        } else {
            EXPECT_STREQ(refusal.problem, row.problem) << what;
        }
    }
}

} // namespace
