// The upload thread's work for texture packs on lavapipe: replacements loaded
// at once, streamed, shown through a low-mip texture meanwhile and preloaded,
// judged by what the texture map then reports, by the layout the textures
// are left in and by the pool's byte counts. Images: png_palette.png
// (16 x 16) of the DDS fixtures, the low-mip fixture streamed_png.bin (RGBA8
// 4 x 4 for "streamed.png"); and ImageMagick's 24-bit DDS, widened on load,
// read back against Pillow's decoding of it.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/render_worker.h"
#include "shell_run.h"
#include "targets/shader_library.h"
#include "temp_folder.h"
#include "textures/texture_cache.h"
#include "vulkan_readback.h"
#include "vulkan_texture.h"

namespace {

namespace fs = std::filesystem;
using Tarvis::RenderCommandListType;

// Overwriting lets one fixture be copied under several names, or again into the same pack.
void copyFile(const fs::path& from, const fs::path& to) {
    fs::create_directories(to.parent_path());
    fs::copy_file(from, to, fs::copy_options::overwrite_existing);
}

void writeText(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << text;
}

// ReadbackTest supplies renderInterface and device. Each test gets a cache over a DIRECT worker
// and a COPY worker, and a 1 GiB pool, so nothing is evicted during a check.
class PackUploadTest : public vulkan_test::ReadbackTest {
protected:
    void SetUp() override {
        ReadbackTest::SetUp();
        // A fatal failure in the base setup leaves no device, and nothing below may run.
        if (HasFatalFailure()) return;
        ASSERT_FALSE(temp.path().empty());
        shaders = std::make_unique<Plix::ShaderLibrary>(false, false);
        // The common shaders are set up before the cache that is given them is built.
        shaders->setupCommonShaders(*renderInterface, *device);
        direct = Plix::createRenderWorker(device.get(), "Texture Direct", RenderCommandListType::DIRECT);
        copy = Plix::createRenderWorker(device.get(), "Texture Copy", RenderCommandListType::COPY);
        cache = std::make_unique<Plix::TextureCache>(direct.get(), copy.get(), 2, shaders.get());
        cache->setReplacementPoolLimit(std::uint64_t{1} << 30);
    }

    void TearDown() override {
        // The cache goes first because it uses the workers and shaders; all of them go before the
        // base tears down the device.
        cache.reset();
        copy.reset();
        direct.reset();
        shaders.reset();
        ReadbackTest::TearDown();
    }

    // A folder pack of png_palette.png copies, `database` its plix.json.
    void loadPack(const std::string& database, const std::vector<std::string>& images, bool lowMip = false) {
        const fs::path folder = temp.path() / "pack";
        writeText(folder / "plix.json", database);
        for (const std::string& image : images)
            copyFile(fs::path(DDS_FIXTURES) / "png_palette.png", folder / image);
        // The low-mip fixture holds a 4 x 4 RGBA8 record for "streamed.png".
        if (lowMip) copyFile(fs::path(LOW_MIP_FIXTURES) / "streamed_png.bin", folder / "plix-low-mip-cache.bin");
        ASSERT_TRUE(cache->loadReplacementDirectory({folder, "pack"}));
    }

    void upload(std::uint64_t hash) {
        const std::vector<std::uint8_t> tmem(4096, 0x5A);
        Plix::TileDescriptor tile;
        tile.siz = 1;
        tile.line = 1;
        // An 8 x 8 upload that the caller waits for; against 16 x 16 images this gives scale 2.
        cache->queueGPUUploadTMEM(hash, 0, tmem.data(), 4096, 8, 8, 0, tile, false);
    }

    Plix::TextureUse use(std::uint64_t hash) {
        Plix::TextureUse found;
        EXPECT_TRUE(cache->useTexture(hash, 0, found));
        return found;
    }

    // Waits, without a deadline, until the hash shows a replacement of this width.
    void waitForReplacement(std::uint64_t hash, float width) {
        // No deadline: a replacement that never arrives hangs the test instead of failing it.
        while (!use(hash).replaced || use(hash).dimensions.width != width)
            std::this_thread::yield();
    }

    Plix::Texture* replacementOf(std::uint64_t hash) {
        Plix::TextureSlotSnapshot snapshot;
        cache->copySlots(snapshot);
        // Slot snapshots are indexed by the map's textureIndex. at() throws if that index lies
        // beyond the snapshot.
        return snapshot.replacements.at(use(hash).textureIndex);
    }

    Tarvis::RenderTextureLayout layoutOf(Plix::Texture* texture) {
        // The cast holds because this fixture's device is Vulkan.
        return static_cast<Tarvis::VulkanTexture*>(texture->texture.get())->textureLayout;
    }

    std::uint64_t usedBytes() {
        std::uint64_t used = 0, cached = 0, limit = 0;
        cache->getReplacementPoolStats(used, cached, limit);
        return used;
    }

    std::uint64_t streamLoads() {
        std::uint64_t total = 0, count = 0;
        cache->getStreamLoadStatistics(total, count);
        // Only the number of stream loads is returned; the total is dropped.
        return count;
    }

    test_files::TempFolder temp{"pack_upload"};
    std::unique_ptr<Plix::ShaderLibrary> shaders;
    std::unique_ptr<Plix::RenderWorker> direct;
    std::unique_ptr<Plix::RenderWorker> copy;
    std::unique_ptr<Plix::TextureCache> cache;
};

TEST_F(PackUploadTest, pack_upload_replacement_of_double_size_reports_scale_two) {
    loadPack(R"({"configuration": {"defaultOperation": "stall"}, "textures": [
                 {"path": "big", "hashes": {"plix": "41"}}]})",
             {"big.png"});
    upload(0x41);
    cache->waitForGPUUploads();
    const Plix::TextureUse found = use(0x41);
    EXPECT_TRUE(found.replaced);
    // Worked: a 16 x 16 image over an 8 x 8 upload gives 16 / 8 = 2 on each axis.
    EXPECT_EQ(found.scale[0], 2.0f);
    EXPECT_EQ(found.scale[1], 2.0f);
    Plix::Texture* replacement = replacementOf(0x41);
    ASSERT_NE(replacement, nullptr);
    EXPECT_EQ(layoutOf(replacement), Tarvis::RenderTextureLayout::SHADER_READ);
    // The pool's used bytes equal exactly one texture's size, so the slot took one reference.
    EXPECT_EQ(usedBytes(), replacement->memorySize) << "a texture loaded at once is assigned with a reference";
}

TEST_F(PackUploadTest, pack_upload_textures_sharing_a_streamed_file_request_it_once) {
    loadPack(R"({"configuration": {"defaultOperation": "stream"}, "textures": [
                 {"path": "shared", "hashes": {"plix": "51"}}, {"path": "shared", "hashes": {"plix": "52"}}]})",
             {"shared.png"});
    upload(0x51);
    upload(0x52);
    // This wait does not cover the stream result, which comes later, hence the polling below.
    cache->waitForGPUUploads();
    // Both are assigned by a batch of the stream result alone.
    waitForReplacement(0x51, 16.0f);
    waitForReplacement(0x52, 16.0f);
    // Two hashes, one file: the stream thread read it once.
    EXPECT_EQ(streamLoads(), 1u);
    Plix::Texture* replacement = replacementOf(0x51);
    EXPECT_EQ(replacementOf(0x52), replacement);
    EXPECT_EQ(layoutOf(replacement), Tarvis::RenderTextureLayout::SHADER_READ);
    // The shared texture is counted once, not once per hash.
    EXPECT_EQ(usedBytes(), replacement->memorySize);
}

TEST_F(PackUploadTest, pack_upload_low_mip_texture_stands_in_at_once_without_a_reference) {
    // No stream thread: the file stays requested, and only the low mip shows.
    cache.reset();
    cache = std::make_unique<Plix::TextureCache>(direct.get(), copy.get(), 0, shaders.get());
    loadPack(R"({"configuration": {"defaultOperation": "stream"}, "textures": [
                 {"path": "streamed", "hashes": {"plix": "61"}}]})",
             {"streamed.png"}, true);
    // The low-mip texture is made when the pack loads, and its bytes count from then on.
    const std::uint64_t lowMipBytes = usedBytes();
    ASSERT_GT(lowMipBytes, 0u);
    upload(0x61);
    cache->waitForGPUUploads();
    const Plix::TextureUse interim = use(0x61);
    ASSERT_TRUE(interim.replaced);
    EXPECT_EQ(interim.dimensions.width, 4.0f);
    // Worked: a 4-wide low mip over the 8-wide upload gives 4 / 8 = 0.5.
    EXPECT_EQ(interim.scale[0], 0.5f);
    EXPECT_EQ(usedBytes(), lowMipBytes) << "the interim texture holds no reference";
    EXPECT_EQ(layoutOf(replacementOf(0x61)), Tarvis::RenderTextureLayout::SHADER_READ);
    // With no stream thread, the request stays queued and is never served.
    EXPECT_EQ(cache->streamRequestsQueued(), 1u);
}

TEST_F(PackUploadTest, pack_upload_preloaded_texture_is_assigned_without_a_reference_and_read_once) {
    loadPack(R"({"configuration": {"defaultOperation": "preload"}, "textures": [
                 {"path": "early", "hashes": {"plix": "71"}}, {"path": "early", "hashes": {"plix": "72"}}]})",
             {"early.png"});
    upload(0x71);
    upload(0x72);
    cache->waitForGPUUploads();
    const Plix::TextureUse found = use(0x71);
    ASSERT_TRUE(found.replaced) << "the load waits for its Preload files";
    EXPECT_TRUE(use(0x72).replaced);
    Plix::Texture* replacement = replacementOf(0x71);
    // One stream load for two hashes that name the same file.
    EXPECT_EQ(streamLoads(), 1u) << "read by a stream thread, never again by the upload thread";
    // Preloaded bytes count as used from the start; no slot adds to them.
    EXPECT_EQ(usedBytes(), replacement->memorySize);
}

TEST_F(PackUploadTest, pack_refusal_lines_spare_the_opaque_24_bit_dds_and_it_reads_back_as_pillow_decodes_it) {
    // The uncompressed DDS ImageMagick writes of an opaque picture: 24-bit
    // B8G8R8, which no render format has; widened on load, never refused.
    const fs::path file = fs::path(DDS_FIXTURES) / "im_rgb24_16x16.dds";
    const fs::path folder = temp.path() / "pack";
    writeText(folder / "plix.json", R"({"configuration": {"defaultOperation": "stall"}, "textures": [
                                        {"path": "opaque", "hashes": {"plix": "81"}}]})");
    copyFile(file, folder / "opaque.dds");
    testing::internal::CaptureStderr();
    ASSERT_TRUE(cache->loadReplacementDirectory({folder, "pack"}));
    upload(0x81);
    cache->waitForGPUUploads();
    // Empty output means the load and the upload printed no refusal line for the file.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << "no line: the file is not refused";
    Plix::Texture* replacement = replacementOf(0x81);
    ASSERT_NE(replacement, nullptr);
    // The 24-bit file is widened to four bytes a texel.
    EXPECT_EQ(replacement->format, Tarvis::RenderFormat::B8G8R8A8_UNORM);

    const fs::path decoded = temp.path() / "pillow.rgba";
    // The paths are quoted in single quotes so the shell passes each one as a single argument.
    const x_test::ShellRun run = x_test::run_shell(std::string(PILLOW_PYTHON) + " '" + PILLOW_SCRIPT + "' '" +
                                                   file.string() + "' '" + decoded.string() + "'");
    ASSERT_EQ(run.status, 0) << "Pillow (python3-pil) could not decode the file: " << run.output;
    // The script prints the width and height it decoded.
    EXPECT_EQ(run.output, "16 16\n");
    std::ifstream pillow(decoded, std::ios::binary);
    const std::vector<std::uint8_t> rgba{std::istreambuf_iterator<char>(pillow), std::istreambuf_iterator<char>()};
    const std::vector<std::uint32_t> texels = readTexels(replacement->texture.get());
    // Pillow's output holds four bytes per texel: R, G, B, A.
    ASSERT_EQ(rgba.size(), texels.size() * 4);
    // Worked: a texel 0xAARRGGBB unpacks to {RR, GG, BB, AA}, matching Pillow's RGBA order.
    for (std::size_t i = 0; i < texels.size(); i++) {
        // B, G, R and A bytes in the texture.
        const std::uint8_t read[] = {static_cast<std::uint8_t>(texels[i] >> 16),
                                     static_cast<std::uint8_t>(texels[i] >> 8), static_cast<std::uint8_t>(texels[i]),
                                     static_cast<std::uint8_t>(texels[i] >> 24)};
        // The failure message gives the column as i % 16 and the row as i / 16 of the 16-wide
        // image.
        ASSERT_TRUE(std::equal(read, read + 4, rgba.begin() + static_cast<std::ptrdiff_t>(4 * i)))
            << "texel " << i % 16 << "," << i / 16;
    }
}

} // namespace
