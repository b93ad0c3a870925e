#pragma once
// A queue fixture that fills textures from the host and reads them back, for
// tests that judge what the GPU wrote by its contents. Uploads go through
// the render interface's own buffer-to-texture copy; read-backs are recorded
// with raw Vulkan, as the interface has no texture-to-buffer copy, between
// barriers of the list, so the layouts it tracks stay true.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "rhi/render_command_list.h"
#include "rhi/render_descriptions.h"
#include "render_records.h"
#include "vulkan_buffer.h"
#include "vulkan_command_list.h"
#include "vulkan_device_fixture.h"
#include "vulkan_texture.h"

namespace vulkan_test {

using render_test::bufferOf;
using render_test::texture2D;

class ReadbackTest : public QueueTest {
protected:
    void TearDown() override {
        kept.clear();
        QueueTest::TearDown();
    }

    void submitAndWait() {
        const Tarvis::RenderCommandList* lists[] = {list.get()};
        queue->executeCommandLists(lists, 1, nullptr, 0, nullptr, 0, fence.get());
        queue->waitForCommandFence(fence.get());
    }

    VkCommandBuffer commandBuffer() const { return static_cast<Tarvis::VulkanCommandList*>(list.get())->vk; }

    // An upload buffer holding `bytes`, kept until the end of the case.
    Tarvis::RenderBuffer* upload(const void* bytes, std::uint64_t size,
                                 Tarvis::RenderBufferFlags flags = Tarvis::RenderBufferFlags::NONE) {
        kept.push_back(device->createBuffer(bufferOf(size, Tarvis::RenderHeapType::UPLOAD, flags)));
        std::memcpy(kept.back()->map(0, nullptr), bytes, size);
        kept.back()->unmap(0, nullptr);
        return kept.back().get();
    }

    // Fills one mip level of a 32-bit-texel texture with `texels`, row after
    // row, and leaves it in COPY_DEST. Records into the open list.
    void recordFill(Tarvis::RenderTexture* texture, std::uint32_t mipLevel, const std::vector<std::uint32_t>& texels) {
        const auto* vulkanTexture = static_cast<Tarvis::VulkanTexture*>(texture);
        const std::uint32_t width = std::max(vulkanTexture->desc.width >> mipLevel, 1u);
        const std::uint32_t height = std::max(vulkanTexture->desc.height >> mipLevel, 1u);
        Tarvis::RenderBuffer* buffer = upload(texels.data(), texels.size() * sizeof(std::uint32_t));
        if (vulkanTexture->textureLayout != Tarvis::RenderTextureLayout::COPY_DEST) {
            const Tarvis::RenderTextureBarrier toCopy(texture, Tarvis::RenderTextureLayout::COPY_DEST);
            list->barriers(Tarvis::RenderBarrierStages::COPY, nullptr, 0, &toCopy, 1);
        }
        list->copyTextureRegion(Tarvis::RenderTextureCopyLocation::Subresource(texture, mipLevel),
                                Tarvis::RenderTextureCopyLocation::PlacedFootprint(buffer, vulkanTexture->desc.format,
                                                                                   width, height, 1, width),
                                0, 0, 0, nullptr);
    }

    // The 32-bit texels of one mip level of a colour texture, row after row,
    // in a list of their own.
    std::vector<std::uint32_t> readTexels(Tarvis::RenderTexture* texture, std::uint32_t mipLevel = 0) {
        const auto* vulkanTexture = static_cast<Tarvis::VulkanTexture*>(texture);
        const std::uint32_t width = std::max(vulkanTexture->desc.width >> mipLevel, 1u);
        const std::uint32_t height = std::max(vulkanTexture->desc.height >> mipLevel, 1u);
        const std::vector<std::uint8_t> bytes =
            readImage(texture, width, height, width * height * sizeof(std::uint32_t), VK_IMAGE_ASPECT_COLOR_BIT, 0,
                      mipLevel);
        std::vector<std::uint32_t> texels(std::size_t{width} * height);
        std::memcpy(texels.data(), bytes.data(), bytes.size());
        return texels;
    }

    // The texels of a four-float colour texture (R32G32B32A32_FLOAT), row
    // after row.
    std::vector<std::array<float, 4>> readFloat4Texels(Tarvis::RenderTexture* texture) {
        const auto* vulkanTexture = static_cast<Tarvis::VulkanTexture*>(texture);
        const std::uint32_t width = vulkanTexture->desc.width;
        const std::uint32_t height = vulkanTexture->desc.height;
        const std::vector<std::uint8_t> bytes = readImage(texture, width, height, width * height * 16);
        std::vector<std::array<float, 4>> texels(std::size_t{width} * height);
        std::memcpy(texels.data(), bytes.data(), bytes.size());
        return texels;
    }

    // Copies one aspect of one mip level, layer 0, into a read-back buffer in
    // a list of its own and returns `bytes` of it. The list has no
    // texture-to-buffer copy, so this one is recorded directly, between
    // barriers of the list, which leave the texture in COPY_SOURCE.
    // `rowLength` is the buffer's texels per row, 0 for tightly packed.
    std::vector<std::uint8_t> readImage(Tarvis::RenderTexture* texture, std::uint32_t width, std::uint32_t height,
                                        std::uint64_t bytes, VkImageAspectFlags aspect = VK_IMAGE_ASPECT_COLOR_BIT,
                                        std::uint32_t rowLength = 0, std::uint32_t mipLevel = 0) {
        auto buffer =
            device->createBuffer(bufferOf(bytes, Tarvis::RenderHeapType::READBACK, Tarvis::RenderBufferFlags::NONE));
        list->begin();
        const Tarvis::RenderBufferBarrier bufferBarrier(buffer.get(), Tarvis::RenderBufferAccess::WRITE);
        const Tarvis::RenderTextureBarrier textureBarrier(texture, Tarvis::RenderTextureLayout::COPY_SOURCE);
        list->barriers(Tarvis::RenderBarrierStages::COPY, &bufferBarrier, 1, &textureBarrier, 1);
        VkBufferImageCopy region{};
        region.bufferRowLength = rowLength;
        region.imageSubresource = {aspect, mipLevel, 0, 1};
        region.imageExtent = {width, height, 1};
        vkCmdCopyImageToBuffer(commandBuffer(), static_cast<Tarvis::VulkanTexture*>(texture)->vk,
                               VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL,
                               static_cast<Tarvis::VulkanBuffer*>(buffer.get())->vk, 1, &region);
        list->barriers(Tarvis::RenderBarrierStages::COPY, &bufferBarrier, 1, nullptr, 0);
        list->end();
        submitAndWait();
        std::vector<std::uint8_t> data(bytes);
        std::memcpy(data.data(), buffer->map(0, nullptr), bytes);
        buffer->unmap(0, nullptr);
        return data;
    }

    // The contents of a buffer, read after the GPU has finished with it.
    template <typename T> std::vector<T> readBuffer(Tarvis::RenderBuffer* buffer, std::size_t count) {
        std::vector<T> values(count);
        std::memcpy(values.data(), buffer->map(0, nullptr), count * sizeof(T));
        buffer->unmap(0, nullptr);
        return values;
    }

    // The first `count` values of a device-local buffer, copied out on the
    // fixture's own list.
    template <typename T> std::vector<T> readDeviceBuffer(Tarvis::RenderBuffer* buffer, std::size_t count) {
        using namespace Tarvis;
        const std::uint64_t bytes = count * sizeof(T);
        auto readback = device->createBuffer(bufferOf(bytes, RenderHeapType::READBACK, RenderBufferFlags::NONE));
        list->begin();
        const RenderBufferBarrier before[] = {{buffer, RenderBufferAccess::READ},
                                              {readback.get(), RenderBufferAccess::WRITE}};
        list->barriers(RenderBarrierStages::COPY, before, 2, nullptr, 0);
        list->copyBufferRegion(readback.get(), buffer, bytes);
        const RenderBufferBarrier after(readback.get(), RenderBufferAccess::READ);
        list->barriers(RenderBarrierStages::COPY, &after, 1, nullptr, 0);
        list->end();
        submitAndWait();
        return readBuffer<T>(readback.get(), count);
    }

    std::vector<std::unique_ptr<Tarvis::RenderBuffer>> kept;
};

// Whether two pictures of `width` texels a row agree; a failure names the
// first texel where they differ.
inline ::testing::AssertionResult samePicture(const std::vector<std::uint32_t>& actual,
                                              const std::vector<std::uint32_t>& expected, std::uint32_t width) {
    if (actual.size() != expected.size()) {
        return ::testing::AssertionFailure() << actual.size() << " texels, expected " << expected.size();
    }
    for (std::size_t i = 0; i < actual.size(); i++) {
        if (actual[i] != expected[i]) {
            return ::testing::AssertionFailure() << std::hex << "texel " << std::dec << i % width << "," << i / width
                                                 << std::hex << " is 0x" << actual[i] << ", expected 0x" << expected[i];
        }
    }
    return ::testing::AssertionSuccess();
}

} // namespace vulkan_test
