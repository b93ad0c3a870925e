// High frame rate on lavapipe: a yellow square on blue moves between two
// hand-built frames by its world transform alone (a group with POS 1), the
// source runs at 20 Hz and the target at 60, so the workload thread draws
// the second frame three times, at 1/3, 2/3 and all of the motion. The first
// picture goes to the real target, the others to the interpolation targets;
// each is read back once both queues are idle and the square's bounds are
// checked against fixtures/hfr_picture/positions.txt (positions.py).

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "render_records.h"
#include "vulkan_buffer.h"
#include "vulkan_command_list.h"
#include "vulkan_texture.h"

// Last: it brings Xlib, whose macros would otherwise reach the headers above.
#include "frame_picture_rig.h"

namespace {

constexpr std::uint32_t kWidth = 320;
constexpr std::uint32_t kHeight = 240;
constexpr std::uint32_t kFramebuffer = 0x100000;
constexpr std::uint32_t kYellow = 0x00FFFF; // R8G8B8A8 texel, red in the low byte, alpha masked

// As positions.py has them: the square in object space and its translation
// in each frame.
constexpr std::array<std::array<float, 2>, 6> kSquare{
    {{-0.25f, -0.25f}, {0.25f, -0.25f}, {0.25f, 0.25f}, {-0.25f, -0.25f}, {0.25f, 0.25f}, {-0.25f, 0.25f}}};
constexpr std::array<std::array<float, 3>, 2> kTranslations{{{-0.62f, 0.31f, 0.0f}, {0.31f, -0.29f, 0.0f}}};

struct Bounds {
    std::int32_t left = 0, top = 0, right = 0, bottom = 0; // right and bottom exclusive
};

Plix::FixedRect pixels(std::int32_t left, std::int32_t top, std::int32_t right, std::int32_t bottom) {
    return Plix::FixedRect(left * 4, top * 4, right * 4, bottom * 4);
}

class hfr_picture : public FramePictureRig {
protected:
    Plix::DrawCall drawCall(Plix::Workload& w, const Plix::FixedRect& rect) {
        Plix::DrawCall d;
        d.index = static_cast<std::uint32_t>(w.drawData.shaderDescriptions.size());
        d.rect = rect;
        d.scissor = pixels(0, 0, kWidth, kHeight);
        d.rectLeftOrigin = d.rectRightOrigin = 2048;
        d.scissorLeftOrigin = d.scissorRightOrigin = 2048;
        return d;
    }

    void addCall(Plix::Workload& w, const Plix::DrawCall& d) {
        Plix::FramebufferPair& pair = w.framebufferPairs[0];
        w.drawData.shaderDescriptions.push_back(d.shader);
        w.drawData.drawCallColors.push_back({});
        w.drawCallCount++;
        pair.addDrawCall(d);
        pair.projections[pair.projectionCount - 1].scissorArea = pixels(0, 0, kWidth, kHeight);
    }

    void addBackground(Plix::Workload& w) {
        w.framebufferPairs[0].addProjection(0, Plix::Projection::Rectangle);
        Plix::DrawCall d = drawCall(w, pixels(0, 0, kWidth, kHeight));
        d.otherMode.high = 0x300000; // fill
        d.fillColor = 0x003F003Fu;  // blue
        addCall(w, d);
    }

    // Two triangles of shade colour under a world transform of their own,
    // whose group (id 7) blends its translation always.
    void addSquare(Plix::Workload& w, const std::array<float, 3>& translation) {
        Plix::DrawData& data = w.drawData;
        Plix::TransformGroup group;
        group.id = 7;
        group.order = 0;
        group.position = 1;
        data.transformGroups.push_back(group);
        const auto world = static_cast<std::uint16_t>(data.worldTransforms.size());
        data.worldTransforms.push_back(Plix::translationMatrix({translation[0], translation[1], translation[2]}));
        data.worldTransformGroups.push_back(static_cast<std::uint32_t>(data.transformGroups.size() - 1));
        data.worldFirstVertices.push_back(static_cast<std::uint32_t>(data.vertexWorldIndices.size()));
        data.worldSegmentedAddresses.push_back(0x06000000);
        data.worldPhysicalAddresses.push_back(0x200000);

        w.framebufferPairs[0].addProjection(0, Plix::Projection::Orthographic);
        Plix::DrawCall d = drawCall(w, Plix::FixedRect());
        d.faceIndexStart = static_cast<std::uint32_t>(data.faceIndices.size());
        d.triangleCount = 2;
        d.minTransformIndex = d.maxTransformIndex = world;
        const std::uint32_t zeroA = 8, zeroB = 8, zeroC = 16, alphaZero = 7, shade = 4, alphaOne = 6;
        d.shader.ccL = zeroA << 20 | zeroC << 15 | alphaZero << 12 | alphaZero << 9 | zeroA << 5 | zeroC;
        d.shader.ccH = zeroB << 28 | zeroB << 24 | alphaZero << 21 | alphaZero << 18 | 7u << 15 | alphaZero << 12 |
                       alphaZero << 9 | shade << 6 | alphaZero << 3 | alphaOne;
        for (const auto& corner : kSquare) {
            data.faceIndices.push_back(static_cast<std::uint32_t>(data.vertexWorldIndices.size()));
            data.positions.insert(data.positions.end(), {corner[0], corner[1], 0.5f});
            data.positionVelocities.insert(data.positionVelocities.end(), {0.0f, 0.0f, 0.0f});
            data.texcoords.insert(data.texcoords.end(), {0.0f, 0.0f});
            data.texcoordVelocities.insert(data.texcoordVelocities.end(), {0.0f, 0.0f});
            data.colors.insert(data.colors.end(), {255, 255, 0, 255});
            data.vertexViewProjIndices.push_back(0);
            data.vertexWorldIndices.push_back(world);
            data.vertexFogIndices.push_back(0);
            data.vertexLightIndices.push_back(0);
            data.vertexLightCounts.push_back(0);
            data.vertexLookAtValues.push_back(0);
        }
        addCall(w, d);
    }

    // Frame `id` with the square at `translation`, uploaded as the full sync
    // does, and the VI update that shows it.
    void publishFrame(std::uint64_t id, const std::array<float, 3>& translation) {
        Plix::Workload& w = workloads->writeWorkload();
        w.begin(id);
        w.addFramebufferPair(kFramebuffer, 0, 2, kWidth, 0);
        Plix::FramebufferPair& pair = w.framebufferPairs[0];
        pair.scissorUnion = pixels(0, 0, kWidth, kHeight);
        pair.colorDrawArea = pixels(0, 0, kWidth, kHeight);
        w.drawData.rspViewports[0] = {{160.0f, 120.0f, 1.0f}, {160.0f, 120.0f, 0.0f}};
        w.drawData.clipRatios[0] = {-1, -1, 1, 1};
        w.drawData.viewportOrigins[0] = 2048;
        addBackground(w);
        addSquare(w, translation);
        w.framebufferPairCount = 1;
        w.viewSize = {kWidth, kHeight, 0, 0};
        w.frameRate = 20;

        uploadAndPublish(w, id, id - 1);
        publishRequest(kFramebuffer, kWidth, id, id);
    }

    // The square's bounds in a target's colour texture, read on the test's
    // own worker once nothing else draws. The interface has no
    // texture-to-buffer copy, so the copy is recorded directly between
    // barriers of the list, which keep the layouts it tracks true.
    Bounds squareIn(Tarvis::RenderTexture* texture) {
        const auto* vulkanTexture = static_cast<Tarvis::VulkanTexture*>(texture);
        EXPECT_EQ(Tarvis::RenderFormat::R8G8B8A8_UNORM, vulkanTexture->desc.format);
        const std::uint32_t width = vulkanTexture->desc.width;
        const std::uint32_t height = vulkanTexture->desc.height;
        const std::uint64_t bytes = std::uint64_t{width} * height * 4;
        auto buffer = device->createBuffer(
            render_test::bufferOf(bytes, Tarvis::RenderHeapType::READBACK, Tarvis::RenderBufferFlags::NONE));
        Plix::RenderWorker* worker = framebufferWorker.get();
        {
            Plix::RenderWorkerExecution execution(worker);
            Tarvis::RenderCommandList* list = worker->commandList.get();
            const Tarvis::RenderBufferBarrier bufferBarrier(buffer.get(), Tarvis::RenderBufferAccess::WRITE);
            const Tarvis::RenderTextureBarrier textureBarrier(texture, Tarvis::RenderTextureLayout::COPY_SOURCE);
            list->barriers(Tarvis::RenderBarrierStages::COPY, &bufferBarrier, 1, &textureBarrier, 1);
            VkBufferImageCopy region{};
            region.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
            region.imageExtent = {width, height, 1};
            vkCmdCopyImageToBuffer(static_cast<Tarvis::VulkanCommandList*>(list)->vk, vulkanTexture->vk,
                                   VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL,
                                   static_cast<Tarvis::VulkanBuffer*>(buffer.get())->vk, 1, &region);
            list->barriers(Tarvis::RenderBarrierStages::COPY, &bufferBarrier, 1, nullptr, 0);
        }
        std::vector<std::uint32_t> texels(std::size_t{width} * height);
        std::memcpy(texels.data(), buffer->map(0, nullptr), bytes);
        buffer->unmap(0, nullptr);

        Bounds found{static_cast<std::int32_t>(width), static_cast<std::int32_t>(height), 0, 0};
        for (std::uint32_t y = 0; y < std::min(height, kHeight); y++) {
            for (std::uint32_t x = 0; x < std::min(width, kWidth); x++) {
                if ((texels[std::size_t{y} * width + x] & 0xFFFFFFu) != kYellow) continue;
                found.left = std::min(found.left, static_cast<std::int32_t>(x));
                found.top = std::min(found.top, static_cast<std::int32_t>(y));
                found.right = std::max(found.right, static_cast<std::int32_t>(x) + 1);
                found.bottom = std::max(found.bottom, static_cast<std::int32_t>(y) + 1);
            }
        }
        return found;
    }
};

TEST_F(hfr_picture, square_moved_between_two_frames_is_drawn_at_each_third_of_its_motion) {
    shared->userConfig.refreshRate = Plix::UserConfiguration::RefreshRate::Manual;
    shared->userConfig.refreshRateTarget = 60;
    shared->userConfig.aspectRatio = Plix::UserConfiguration::AspectRatio::Original;
    startQueues(Plix::UserConfiguration::Filtering::Nearest);

    struct Expected {
        std::string weight;
        Bounds bounds;
    };
    std::vector<Expected> expected;
    {
        std::ifstream file(std::string(HFR_PICTURE_FIXTURES) + "/positions.txt");
        Expected row;
        while (file >> row.weight >> row.bounds.left >> row.bounds.top >> row.bounds.right >> row.bounds.bottom)
            expected.push_back(row);
    }
    ASSERT_EQ(3u, expected.size()) << "positions.txt: one line for 1/3, 2/3 and 1";

    // The first frame pairs with nothing, so the move starts from a second
    // frame at the first place. A picture the workload thread finds late is
    // skipped and leaves its target as it was: the move is made again
    // until all three pictures were drawn.
    std::uint64_t id = 0;
    const auto show = [&](const std::array<float, 3>& translation) {
        publishFrame(++id, translation);
        presents->waitForPresentId(id);
        workloads->waitForWorkloadId(id);
        workloads->barrier();
        presents->barrier();
    };
    show(kTranslations[0]);
    std::uint32_t interpolated = 0;
    for (int attempt = 0; attempt < 10 && interpolated < 2; attempt++) {
        show(kTranslations[0]);
        show(kTranslations[1]);
        std::unique_lock<std::mutex> lock(shared->progressMutex);
        const Plix::PresentProgress& progress = shared->progress[shared->progressIndex];
        interpolated = progress.renderedCount;
        // The present thread is done with the targets once it showed them
        // all; the read-back below must not race its reads.
        shared->progressCondition.wait(lock, [&] { return progress.presentedCount >= progress.renderedCount; });
    }
    presents->barrier();
    ASSERT_EQ(2u, interpolated) << "pictures drawn into the interpolation targets";

    // The first picture in the real target, the next two in the
    // interpolation targets, in order.
    std::vector<Tarvis::RenderTexture*> pictures;
    {
        std::lock_guard<std::mutex> lock(shared->targetsMutex);
        Plix::RenderTarget* real = shared->renderTargetManager.get(
            Plix::RenderTargetKey(kFramebuffer, kWidth, 2, Plix::RenderTargetKey::kColor));
        ASSERT_NE(nullptr, real);
        pictures.push_back(real->texture.get());
    }
    ASSERT_EQ(2u, shared->interpolationTargets.size()) << "three pictures a frame";
    for (const auto& target : shared->interpolationTargets)
        pictures.push_back(target->texture.get());

    for (std::size_t i = 0; i < pictures.size(); i++) {
        const Expected& want = expected[i];
        SCOPED_TRACE("picture at weight " + want.weight);
        ASSERT_NE(nullptr, pictures[i]);
        const Bounds got = squareIn(pictures[i]);
        EXPECT_NEAR(want.bounds.left, got.left, 1);
        EXPECT_NEAR(want.bounds.top, got.top, 1);
        EXPECT_NEAR(want.bounds.right, got.right, 1);
        EXPECT_NEAR(want.bounds.bottom, got.bottom, 1);
    }
}

} // namespace
