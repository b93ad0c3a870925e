// The shared creation rules on both back ends, in the pair of the parity
// tests (Vulkan on lavapipe and Direct3D 12 on vkd3d over it, under the
// validation layer with synchronization validation, where any message fails
// the case). A buffer or texture with a zero extent is refused with one line
// before any native call; a texture of every depth format, a depth target or
// not, is made, viewed, written into a descriptor set, barriered, copied and
// (as a target) cleared without a message.

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "backend_pair.h"
#include "render_records.h"
#include "rhi/render_command_list.h"
#include "rhi/render_descriptor_set.h"
#include "rhi/render_objects.h"

namespace {

using namespace Tarvis;
using parity_test::Backend;

using BackendRulesTest = parity_test::BackendPairTest;

// Each extent at 0 in turn; a buffer has its size alone.
TEST_F(BackendRulesTest, zero_extent_buffers_and_textures_are_refused_with_one_line) {
    for (Backend* backend : backends) {
        SCOPED_TRACE(backend->name());
        RenderDevice* device = &backend->device();
        RenderPoolDescription poolDesc;
        poolDesc.heapType = RenderHeapType::DEFAULT;
        std::unique_ptr<RenderPool> pool = device->createPool(poolDesc);
        ASSERT_TRUE(pool->isValid());
        RenderBufferDescription emptyBuffer;
        emptyBuffer.heapType = RenderHeapType::DEFAULT;
        emptyBuffer.flags = RenderBufferFlags::VERTEX;
        const auto zeroed = [](std::uint32_t RenderTextureDescription::*extent) {
            RenderTextureDescription desc =
                render_test::texture2D(RenderFormat::R8G8B8A8_UNORM, 8, 8, RenderTextureFlags::NONE);
            desc.*extent = 0;
            return desc;
        };
        RenderTextureDescription flatVolume = zeroed(&RenderTextureDescription::depth);
        flatVolume.dimension = RenderTextureDimension::TEXTURE_3D;
        struct Row {
            const char* what;
            std::function<bool()> make; // makes the object and says whether it is valid
            const char* printed;
        };
        const Row rows[] = {
            {"a buffer of 0 bytes", [&] { return device->createBuffer(emptyBuffer)->isValid(); },
             "Unable to create a buffer: the size is 0.\n"},
            {"a buffer of 0 bytes from a pool", [&] { return pool->createBuffer(emptyBuffer)->isValid(); },
             "Unable to create a buffer: the size is 0.\n"},
            {"a texture of width 0",
             [&] { return device->createTexture(zeroed(&RenderTextureDescription::width))->isValid(); },
             "Unable to create a texture: the width is 0.\n"},
            {"a texture of height 0",
             [&] { return device->createTexture(zeroed(&RenderTextureDescription::height))->isValid(); },
             "Unable to create a texture: the height is 0.\n"},
            {"a texture of depth 0", [&] { return device->createTexture(flatVolume)->isValid(); },
             "Unable to create a texture: the depth is 0.\n"},
            {"a texture of no mip levels",
             [&] { return device->createTexture(zeroed(&RenderTextureDescription::mipLevels))->isValid(); },
             "Unable to create a texture: the mip level count is 0.\n"},
            {"a texture of no layers",
             [&] { return device->createTexture(zeroed(&RenderTextureDescription::arraySize))->isValid(); },
             "Unable to create a texture: the array size is 0.\n"},
            {"a texture of width 0 from a pool",
             [&] { return pool->createTexture(zeroed(&RenderTextureDescription::width))->isValid(); },
             "Unable to create a texture: the width is 0.\n"},
        };
        for (const Row& row : rows) {
            ::testing::internal::CaptureStderr();
            const bool valid = row.make();
            EXPECT_EQ(::testing::internal::GetCapturedStderr(), row.printed) << row.what;
            EXPECT_FALSE(valid) << row.what;
        }
    }
}

// Every depth format holds depth whatever its flags: a texture of it is
// made, its view and default view are written into a texture range, it is
// copied whole into a twin and barriered for shaders; a depth target is
// cleared first (depth and, for D32_FLOAT_S8_UINT, stencil).
TEST_F(BackendRulesTest, depth_aspect_every_depth_format_with_and_without_the_target_flag) {
    for (Backend* backend : backends) {
        SCOPED_TRACE(backend->name());
        RenderDevice* device = &backend->device();
        RenderCommandList* list = &backend->list();
        const RenderDescriptorRange range{RenderDescriptorRangeType::TEXTURE, 1, 0, nullptr};
        RenderDescriptorSetDescription setDesc;
        setDesc.ranges = &range;
        setDesc.rangeCount = 1;
        const RenderFormat formats[] = {RenderFormat::D32_FLOAT, RenderFormat::D32_FLOAT_S8_UINT,
                                        RenderFormat::D16_UNORM};
        const RenderTextureFlags flagSets[] = {RenderTextureFlags::DEPTH_TARGET, RenderTextureFlags::NONE};
        for (const RenderFormat format : formats) {
            for (const RenderTextureFlags flags : flagSets) {
                const bool target = flags == RenderTextureFlags::DEPTH_TARGET;
                const std::string what = std::string(RenderFormatName(format)) + (target ? " target" : " texture");
                const std::uintmax_t mark = parity_test::BackendPairEnvironment::logMark();
                ::testing::internal::CaptureStderr();
                std::unique_ptr<RenderTexture> source =
                    device->createTexture(render_test::texture2D(format, 8, 8, flags));
                std::unique_ptr<RenderTexture> copy =
                    device->createTexture(render_test::texture2D(format, 8, 8, flags));
                RenderTextureViewDescription viewDesc;
                viewDesc.format = format;
                viewDesc.dimension = RenderTextureViewDimension::TEXTURE_2D;
                std::unique_ptr<RenderTextureView> view = source->createTextureView(viewDesc);
                std::unique_ptr<RenderDescriptorSet> set = device->createDescriptorSet(setDesc);
                std::unique_ptr<RenderFramebuffer> framebuffer;
                if (target) {
                    RenderFramebufferDescription framebufferDesc;
                    framebufferDesc.depthAttachment = source.get();
                    framebuffer = device->createFramebuffer(framebufferDesc);
                }
                EXPECT_EQ(::testing::internal::GetCapturedStderr(), "") << what;
                ASSERT_TRUE(source->isValid()) << what;
                ASSERT_TRUE(copy->isValid()) << what;
                ASSERT_TRUE(view->isValid()) << what;
                ASSERT_TRUE(set->isValid()) << what;
                set->setTexture(0, source.get(), RenderTextureLayout::SHADER_READ, view.get());
                set->setTexture(0, source.get(), RenderTextureLayout::SHADER_READ, nullptr);

                list->begin();
                if (target) {
                    ASSERT_TRUE(framebuffer->isValid()) << what;
                    const RenderTextureBarrier toDepth{source.get(), RenderTextureLayout::DEPTH_WRITE};
                    list->barriers(RenderBarrierStages::GRAPHICS, nullptr, 0, &toDepth, 1);
                    list->setFramebuffer(framebuffer.get());
                    list->clearDepth(true, format == RenderFormat::D32_FLOAT_S8_UINT, 0.25f, 7, nullptr, 0);
                }
                const RenderTextureBarrier toCopy[] = {{source.get(), RenderTextureLayout::COPY_SOURCE},
                                                       {copy.get(), RenderTextureLayout::COPY_DEST}};
                list->barriers(RenderBarrierStages::COPY, nullptr, 0, toCopy, 2);
                list->copyTexture(copy.get(), source.get());
                const RenderTextureBarrier toShaders[] = {{source.get(), RenderTextureLayout::SHADER_READ},
                                                          {copy.get(), RenderTextureLayout::SHADER_READ}};
                list->barriers(RenderBarrierStages::GRAPHICS, nullptr, 0, toShaders, 2);
                list->end();
                backend->submitAndWait();
                EXPECT_EQ(parity_test::BackendPairEnvironment::messagesSince(mark), "") << what;
            }
        }
    }
}

} // namespace
