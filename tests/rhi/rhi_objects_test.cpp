// The render interface's object contract without a back end: the defaults and
// pure rules of the device and recording records, and proof that the
// abstract kinds can be implemented and destroyed through their bases.

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "rhi/render_barriers.h"
#include "rhi/render_command_list.h"
#include "rhi/render_command_queue.h"
#include "rhi/render_interface.h"
#include "rhi/render_objects.h"
#include "rhi/render_raytracing.h"

namespace {

using namespace Tarvis;

// ---- Device records -------------------------------------------------------------

TEST(RhiObjects, rhi_contract_device_records_before_a_device_is_chosen) {
    // A description built before any device fills it reports the name "Unknown", an unknown type
    // and zero for every numeric field.
    const RenderDeviceDescription description;
    EXPECT_EQ(description.name, "Unknown");
    EXPECT_EQ(description.type, RenderDeviceType::UNKNOWN);
    EXPECT_EQ(description.vendor, 0u);
    EXPECT_EQ(description.driverVersion, 0u);
    EXPECT_EQ(description.dedicatedVideoMemory, 0u);

    // A record not yet filled by a device must not promise any feature.
    const RenderDeviceCapabilities none;
    // Every capability flag is folded into one value so a single check covers them all; a new flag
    // added to the record is only tested once it is added to this expression.
    const bool any = none.geometryShader || none.raytracing || none.raytracingStateUpdate || none.sampleLocations ||
                     none.resolveRegion || none.descriptorIndexing || none.scalarBlockLayout ||
                     none.bufferDeviceAddress || none.samplerMirrorClampToEdge || none.presentWait ||
                     none.displayTiming || none.preferHDR || none.indexTypeUint8;
    EXPECT_FALSE(any);

    EXPECT_EQ(RenderInterfaceCapabilities{}.shaderFormat, RenderShaderFormat::UNKNOWN);
}

// The rule is strictly greater than 512 MiB, so the rows sit on both sides of the edge: 536870912
// bytes gives false and 536870913 gives true.
TEST(RhiObjects, rhi_contract_prefer_hdr_needs_more_than_512_mib) {
    struct Row {
        std::uint64_t bytes;
        bool prefer;
    };
    constexpr Row rows[] = {
        {0, false},
        {512ull * 1024 * 1024, false}, // exactly 512 MiB is not larger
        {512ull * 1024 * 1024 + 1, true},
        {8ull * 1024 * 1024 * 1024, true},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(RenderPreferHDRFor(row.bytes), row.prefer) << row.bytes << " bytes";
    }
}

// ---- Recording records ----------------------------------------------------------

TEST(RhiObjects, rhi_contract_rect_edges_are_exclusive) {
    struct Row {
        RenderRect rect;
        std::int32_t width;
        std::int32_t height;
    };
    // Width is right minus left and height is bottom minus top, so the far edges are not counted.
    // For example, {10, 20, 30, 25} gives 30 - 10 = 20 and 25 - 20 = 5, negative corners still
    // give positive sizes, and equal edges give an empty rect.
    constexpr Row rows[] = {
        {{0, 0, 320, 240}, 320, 240},
        {{10, 20, 30, 25}, 20, 5},
        {{-8, -4, 8, 4}, 16, 8},
        {{5, 5, 5, 5}, 0, 0},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(RenderRectWidth(row.rect), row.width) << row.rect.left << "," << row.rect.right;
        EXPECT_EQ(RenderRectHeight(row.rect), row.height) << row.rect.top << "," << row.rect.bottom;
    }
}

// The default description has no attachments and a writable depth attachment, which the
// depth-layout rule turns into layout 4.
TEST(RhiObjects, rhi_contract_framebuffer_description_starts_empty) {
    const RenderFramebufferDescription description;
    EXPECT_EQ(description.colorAttachments, nullptr);
    EXPECT_EQ(description.colorAttachmentViews, nullptr);
    EXPECT_EQ(description.colorAttachmentsCount, 0u);
    EXPECT_EQ(description.depthAttachment, nullptr);
    EXPECT_EQ(description.depthAttachmentView, nullptr);
    EXPECT_FALSE(description.depthAttachmentReadOnly);
}

TEST(RhiObjects, rhi_contract_barrier_records_carry_their_resource_and_target) {
    // These addresses are made up and never dereferenced; the test only compares the pointers that
    // the records store.
    auto* buffer = reinterpret_cast<RenderBuffer*>(std::uintptr_t{0x1000});
    auto* texture = reinterpret_cast<RenderTexture*>(std::uintptr_t{0x2000});

    const RenderBufferBarrier bufferBarrier(buffer, RenderBufferAccess::WRITE);
    EXPECT_EQ(bufferBarrier.buffer, buffer);
    // Checking the raw enumerator value means that renumbering the enumeration makes this test
    // fail.
    EXPECT_EQ(std::uint32_t(bufferBarrier.access), 2u);

    const RenderTextureBarrier textureBarrier(texture, RenderTextureLayout::COPY_DEST);
    EXPECT_EQ(textureBarrier.texture, texture);
    EXPECT_EQ(std::uint32_t(textureBarrier.layout), 7u);

    // The stage sets the renderer passes.
    EXPECT_EQ(std::uint32_t(RenderBarrierStages::GRAPHICS | RenderBarrierStages::COMPUTE), 3u);
    // Graphics and compute together give 3, and adding copy gives ALL, which is 7, so the three
    // flags together fill the low three bits.
    EXPECT_EQ(RenderBarrierStages::GRAPHICS | RenderBarrierStages::COMPUTE | RenderBarrierStages::COPY,
              RenderBarrierStages::ALL);
    EXPECT_EQ(std::uint32_t(RenderBarrierStages::ALL), 7u);
}

TEST(RhiObjects, rhi_contract_buffer_reference_from_a_bare_buffer_is_at_offset_zero) {
    auto* buffer = reinterpret_cast<RenderBuffer*>(std::uintptr_t{0x3000});
    // A bare buffer pointer converts implicitly to a reference at offset 0, and a default
    // reference holds no buffer.
    const RenderBufferReference reference = buffer;
    EXPECT_EQ(reference.buffer, buffer);
    EXPECT_EQ(reference.offset, 0u);
    EXPECT_EQ(RenderBufferReference{}.buffer, nullptr);
}

TEST(RhiObjects, rhi_contract_copy_locations_fill_the_side_their_type_names) {
    auto* texture = reinterpret_cast<RenderTexture*>(std::uintptr_t{0x4000});
    auto* buffer = reinterpret_cast<RenderBuffer*>(std::uintptr_t{0x5000});

    // A subresource location names the texture side (type 1) and leaves the buffer null; mip level
    // 3 and array index 2 are stored as given.
    const auto subresource = RenderTextureCopyLocation::Subresource(texture, 3, 2);
    EXPECT_EQ(std::uint32_t(subresource.type), 1u);
    EXPECT_EQ(subresource.texture, texture);
    EXPECT_EQ(subresource.buffer, nullptr);
    EXPECT_EQ(subresource.subresource.mipLevel, 3u);
    EXPECT_EQ(subresource.subresource.arrayIndex, 2u);

    // The arguments are buffer, format, width, height, depth, row width and offset. The record
    // stores them unrounded, so width stays 10 even though it is not a whole number of BC1 blocks,
    // and the texture side stays null.
    const auto footprint =
        RenderTextureCopyLocation::PlacedFootprint(buffer, RenderFormat::BC1_UNORM, 10, 6, 1, 12, 512);
    EXPECT_EQ(std::uint32_t(footprint.type), 2u);
    EXPECT_EQ(footprint.texture, nullptr);
    EXPECT_EQ(footprint.buffer, buffer);
    EXPECT_EQ(footprint.placedFootprint.format, RenderFormat::BC1_UNORM);
    EXPECT_EQ(footprint.placedFootprint.width, 10u);
    EXPECT_EQ(footprint.placedFootprint.height, 6u);
    EXPECT_EQ(footprint.placedFootprint.depth, 1u);
    EXPECT_EQ(footprint.placedFootprint.rowWidth, 12u);
    EXPECT_EQ(footprint.placedFootprint.offset, 512u);
}

// ---- Implementing the abstract kinds ------------------------------------------------

// Counts destructions so the test sees that deleting through the base runs
// the implementation's destructor.
struct DestroyCounter {
    // Both fakes share this counter by reference, so it must outlive them.
    int destroyed = 0;
};

class FakeFramebuffer final : public RenderFramebuffer {
public:
    FakeFramebuffer(DestroyCounter& counter, std::uint32_t width, std::uint32_t height)
        : counter_(counter), width_(width), height_(height) {}
    ~FakeFramebuffer() override { ++counter_.destroyed; }
    std::uint32_t getWidth() const override { return width_; }
    std::uint32_t getHeight() const override { return height_; }
    bool isValid() const override { return true; }

private:
    DestroyCounter& counter_;
    std::uint32_t width_;
    std::uint32_t height_;
};

// Stands in for a pool whose raw results are GPU ticks at 10 ns each.
class FakeQueryPool final : public RenderQueryPool {
public:
    FakeQueryPool(DestroyCounter& counter, std::vector<std::uint64_t> ticks)
        : counter_(counter), results_(std::move(ticks)) {}
    ~FakeQueryPool() override { ++counter_.destroyed; }
    // Each call multiplies the stored ticks by 10 in place, so a second call would scale them
    // again to 100 times the raw value.
    void queryResults() override {
        for (std::uint64_t& value : results_) {
            value *= 10;
        }
    }
    // The pointer points into the vector and stays valid only while the pool is alive and the
    // vector is not resized.
    const std::uint64_t* getResults() const override { return results_.data(); }
    std::uint32_t getCount() const override { return std::uint32_t(results_.size()); }
    bool isValid() const override { return true; }

private:
    DestroyCounter& counter_;
    std::vector<std::uint64_t> results_;
};

// The inner block ends both unique pointers' lifetimes before the final count is checked.
TEST(RhiObjects, rhi_contract_objects_are_used_and_destroyed_through_their_bases) {
    DestroyCounter counter;
    {
        std::unique_ptr<RenderFramebuffer> framebuffer = std::make_unique<FakeFramebuffer>(counter, 640, 480);
        std::unique_ptr<RenderQueryPool> queries =
            std::make_unique<FakeQueryPool>(counter, std::vector<std::uint64_t>{100, 250});

        EXPECT_EQ(framebuffer->getWidth(), 640u);
        EXPECT_EQ(framebuffer->getHeight(), 480u);

        queries->queryResults();
        ASSERT_EQ(queries->getCount(), 2u);
        // The ticks 100 and 250 become 1000 and 2500 ns, and their difference is 1500.
        EXPECT_EQ(queries->getResults()[1] - queries->getResults()[0], 1500u);
        EXPECT_EQ(counter.destroyed, 0);
    }
    // Both objects were destroyed through base-class pointers, which reach the fakes' destructors
    // only if the bases declare virtual destructors.
    EXPECT_EQ(counter.destroyed, 2);
}

} // namespace
