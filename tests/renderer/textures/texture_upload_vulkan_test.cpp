// The upload thread on lavapipe: the TMEM textures it copies and the RGBA32
// textures it decodes, read back and compared with the bytes given and with
// the decode's worked examples.

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#include "app/render_worker.h"
#include "targets/shader_library.h"
#include "textures/texture_cache.h"
#include "vulkan_readback.h"
#include "vulkan_texture.h"

namespace {

using Tarvis::RenderCommandListType;

enum : std::uint8_t { RGBA = 0, I = 4 };
enum : std::uint8_t { Bits8 = 1, Bits16 = 2 };

Plix::TileDescriptor tile(std::uint8_t fmt, std::uint8_t siz, std::uint16_t line) {
    Plix::TileDescriptor made;
    made.fmt = fmt;
    made.siz = siz;
    made.line = line;
    return made;
}

// An RGBA8 texel as read back: red in the lowest byte.
constexpr std::uint32_t rgba8(std::uint32_t r, std::uint32_t g, std::uint32_t b, std::uint32_t a) {
    return r | (g << 8) | (b << 16) | (a << 24);
}

class TextureUploadTest : public vulkan_test::ReadbackTest {
protected:
    void SetUp() override {
        ReadbackTest::SetUp();
        if (HasFatalFailure()) return;
        shaders = std::make_unique<Plix::ShaderLibrary>(false, false);
        shaders->setupCommonShaders(*renderInterface, *device);
        direct = Plix::createRenderWorker(device.get(), "Texture Direct", RenderCommandListType::DIRECT);
        copy = Plix::createRenderWorker(device.get(), "Texture Copy", RenderCommandListType::COPY);
        cache = std::make_unique<Plix::TextureCache>(direct.get(), copy.get(), shaders.get());
    }

    void TearDown() override {
        cache.reset();
        copy.reset();
        direct.reset();
        shaders.reset();
        ReadbackTest::TearDown();
    }

    void queue(std::uint64_t hash, const std::vector<std::uint8_t>& bytes, std::uint32_t width,
               std::uint32_t height, const Plix::TileDescriptor& loadTile, bool decode) {
        cache->queueGPUUploadTMEM(hash, 0, bytes.empty() ? nullptr : bytes.data(),
                                  static_cast<std::int32_t>(bytes.size()), width, height, 0, loadTile, decode);
    }

    // The cache's texture of `hash`, once every queued upload is in.
    Plix::Texture* uploaded(std::uint64_t hash) {
        cache->waitForGPUUploads();
        std::uint32_t index = 0;
        EXPECT_TRUE(cache->useTextureIndex(hash, 0, index));
        return cache->getTexture(index);
    }

    std::unique_ptr<Plix::ShaderLibrary> shaders;
    std::unique_ptr<Plix::RenderWorker> direct;
    std::unique_ptr<Plix::RenderWorker> copy;
    std::unique_ptr<Plix::TextureCache> cache;
};

TEST_F(TextureUploadTest, texture_upload_tmem_textures_read_back_equal) {
    std::mt19937 random(7);
    std::vector<std::uint8_t> first(4096), second(4096);
    for (auto& byte : first)
        byte = static_cast<std::uint8_t>(random());
    for (auto& byte : second)
        byte = static_cast<std::uint8_t>(random());
    queue(1, first, 8, 8, tile(I, Bits8, 1), false);
    queue(2, second, 8, 8, tile(I, Bits8, 1), true);
    Plix::Texture* one = uploaded(1);
    Plix::Texture* two = uploaded(2);
    ASSERT_NE(one, nullptr);
    ASSERT_NE(two, nullptr);
    EXPECT_EQ(readImage(one->tmem.get(), 4096, 1, 4096), first);
    EXPECT_EQ(readImage(two->tmem.get(), 4096, 1, 4096), second);
    EXPECT_EQ(one->format, Tarvis::RenderFormat::R8_UINT);
    EXPECT_EQ(two->format, Tarvis::RenderFormat::R8G8B8A8_UNORM);
}

TEST_F(TextureUploadTest, texture_upload_rgba16_tile_decodes_to_the_worked_examples) {
    // 16 x 16 RGBA16, rows of 32 bytes (line 4): 0xFFFF, 0x0001, 0xF800 at
    // the start of row 0, the rest zero.
    std::vector<std::uint8_t> tmem(4096, 0);
    const std::uint8_t start[] = {0xFF, 0xFF, 0x00, 0x01, 0xF8, 0x00};
    std::copy(std::begin(start), std::end(start), tmem.begin());
    queue(3, tmem, 16, 16, tile(RGBA, Bits16, 4), true);
    Plix::Texture* texture = uploaded(3);
    ASSERT_NE(texture, nullptr);
    ASSERT_NE(texture->texture, nullptr);
    const std::vector<std::uint32_t> texels = readTexels(texture->texture.get());
    ASSERT_EQ(texels.size(), 256u);
    EXPECT_EQ(texels[0], rgba8(255, 255, 255, 255));
    EXPECT_EQ(texels[1], rgba8(0, 0, 0, 255));
    EXPECT_EQ(texels[2], rgba8(255, 0, 0, 0));
    EXPECT_EQ(texels[3], rgba8(0, 0, 0, 0));
    EXPECT_EQ(texels[255], rgba8(0, 0, 0, 0));
}

TEST_F(TextureUploadTest, texture_upload_width_9_is_decoded_to_its_last_texel) {
    // I8 9 x 1: each texel's byte in all four channels. The ninth texel lies
    // in the second group of 8.
    std::vector<std::uint8_t> tmem(4096, 0);
    for (std::uint8_t x = 0; x < 9; x++)
        tmem[x] = static_cast<std::uint8_t>(10 * (x + 1));
    queue(4, tmem, 9, 1, tile(I, Bits8, 2), true);
    Plix::Texture* texture = uploaded(4);
    ASSERT_NE(texture, nullptr);
    const std::vector<std::uint32_t> texels = readTexels(texture->texture.get());
    ASSERT_EQ(texels.size(), 9u);
    EXPECT_EQ(texels[0], rgba8(10, 10, 10, 10));
    EXPECT_EQ(texels[8], rgba8(90, 90, 90, 90));
}

TEST_F(TextureUploadTest, texture_upload_request_without_bytes_makes_a_one_texel_tmem_texture) {
    queue(5, {}, 4, 4, Plix::TileDescriptor{}, false);
    Plix::Texture* texture = uploaded(5);
    ASSERT_NE(texture, nullptr);
    ASSERT_NE(texture->tmem, nullptr);
    EXPECT_EQ(static_cast<Tarvis::VulkanTexture*>(texture->tmem.get())->desc.width, 1u);
    EXPECT_EQ(texture->texture, nullptr);
    EXPECT_TRUE(texture->bytesTMEM.empty());
}

} // namespace
