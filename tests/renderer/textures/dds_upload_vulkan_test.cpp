// Replacement images uploaded by loadTextureFromBytes on lavapipe and read
// back: the DDS fixtures (fixtures/dds) against Pillow's decoding of the same
// files (the block formats through a blit to RGBA8, within a small
// tolerance), the PNG variants ImageMagick wrote against `convert x.png
// rgba:-`, and the mips of an uncompressed chain against the file's own
// bytes. The references are made at test time by the outside tools.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "shell_run.h"
#include "temp_folder.h"
#include "textures/replacement_loading.h"
#include "vulkan_readback.h"
#include "vulkan_texture.h"

namespace {

namespace fs = std::filesystem;

// A missing or unreadable file fails the expectation, and the case goes on with an empty vector.
std::vector<std::uint8_t> readFile(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    EXPECT_TRUE(file) << path;
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

fs::path fixturePath(const std::string& name) { return fs::path(DDS_FIXTURES) / name; }

// A decoded picture: 8-bit RGBA texels, red in the lowest byte.
struct Picture {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    // One entry per texel, row after row, so a complete picture has width * height entries.
    std::vector<std::uint32_t> texels;
};

// The texel count comes from the given extents, not from the byte count. If the bytes are too few,
// the trailing texels stay zero; if too many, the extras are dropped. Either way the expectation
// fails. Example: 2 x 2 with 12 bytes copies three texels and leaves the fourth at 0.
Picture fromRGBA(std::uint32_t width, std::uint32_t height, const std::vector<std::uint8_t>& bytes) {
    Picture picture{width, height, std::vector<std::uint32_t>(std::size_t{width} * height)};
    EXPECT_EQ(bytes.size(), picture.texels.size() * 4);
    std::memcpy(picture.texels.data(), bytes.data(), std::min(bytes.size(), picture.texels.size() * 4));
    return picture;
}

// Channels compared, as a mask of bytes of a texel.
constexpr std::uint32_t kRGBA = 0xFFFFFFFF, kR = 0x000000FF, kRG = 0x0000FFFF;

::testing::AssertionResult closePictures(const Picture& actual, const Picture& expected, std::uint32_t channels,
                                         int tolerance) {
    // Extents are compared first, so pictures of different sizes fail before any texel indexing.
    if (actual.width != expected.width || actual.height != expected.height) {
        return ::testing::AssertionFailure()
               << actual.width << " x " << actual.height << ", expected " << expected.width << " x " << expected.height;
    }
    for (std::size_t i = 0; i < actual.texels.size(); i++) {
        for (int channel = 0; channel < 4; channel++) {
            // The mask picks channels by byte. For example, kRG = 0x0000FFFF keeps channels 0 and
            // 1 (red and green) and skips blue and alpha.
            if (((channels >> (8 * channel)) & 0xFF) == 0) continue;
            const int a = static_cast<int>((actual.texels[i] >> (8 * channel)) & 0xFF);
            const int e = static_cast<int>((expected.texels[i] >> (8 * channel)) & 0xFF);
            // Tolerance is the allowed absolute difference per channel; 0 demands equal bytes.
            // Only the first texel that differs is reported, as x = i % width, y = i / width. With
            // width 64, i = 130 reads as texel 2,2.
            if (std::abs(a - e) > tolerance) {
                return ::testing::AssertionFailure() << "texel " << i % actual.width << "," << i / actual.width
                                                     << " channel " << channel << " is " << a << ", expected " << e;
            }
        }
    }
    return ::testing::AssertionSuccess();
}

// Each load keeps its upload buffer in uploads, so the buffer lives as long as the fixture and not
// just the call.
class DDSUploadTest : public vulkan_test::ReadbackTest {
protected:
    // The upload buffers are released before the base class's teardown runs.
    void TearDown() override {
        uploads.clear();
        ReadbackTest::TearDown();
    }

    // The texture loadTextureFromBytes makes of the file, uploaded.
    std::unique_ptr<Plix::Texture> load(const std::string& name) {
        const std::vector<std::uint8_t> bytes = readFile(fixturePath(name));
        // The new slot starts as a null pointer, and loadTextureFromBytes fills it in. Moving
        // unique_ptrs when the vector grows leaves the earlier buffers where they are.
        uploads.emplace_back();
        list->begin();
        std::unique_ptr<Plix::Texture> texture =
            Plix::loadTextureFromBytes(device.get(), list.get(), bytes, uploads.back());
        list->end();
        // Waiting here means the upload's copies have finished before anyone reads the texture
        // back.
        submitAndWait();
        return texture;
    }

    // The top-left `width` x `height` texels of mip 0, converted to RGBA8 by
    // a blit, which decodes block formats as the device samples them.
    Picture decoded(Plix::Texture& texture, std::uint32_t width, std::uint32_t height) {
        using namespace Tarvis;
        // The target matches the requested extents, so the blit neither scales nor crops.
        const std::unique_ptr<RenderTexture> target = device->createTexture(
            render_test::texture2D(RenderFormat::R8G8B8A8_UNORM, width, height, RenderTextureFlags::NONE));
        list->begin();
        // COPY_SOURCE and COPY_DEST are the layouts the blit below names as transfer source and
        // destination.
        const RenderTextureBarrier toBlit[] = {{texture.texture.get(), RenderTextureLayout::COPY_SOURCE},
                                               {target.get(), RenderTextureLayout::COPY_DEST}};
        list->barriers(RenderBarrierStages::COPY, nullptr, 0, toBlit, 2);
        VkImageBlit blit{};
        // Colour aspect, mip 0, layer 0, one layer.
        blit.srcSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
        // srcOffsets[0] is zero from the value-initialisation, so the region runs from the origin
        // to width x height x 1. Given Pillow's 13 x 7 for bc1_13x7_chain, only those texels of
        // the 16 x 8 texture are read, and the block padding is left out.
        blit.srcOffsets[1] = {static_cast<std::int32_t>(width), static_cast<std::int32_t>(height), 1};
        blit.dstSubresource = blit.srcSubresource;
        blit.dstOffsets[1] = blit.srcOffsets[1];
        vkCmdBlitImage(commandBuffer(), static_cast<VulkanTexture*>(texture.texture.get())->vk,
                       VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, static_cast<VulkanTexture*>(target.get())->vk,
                       VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &blit, VK_FILTER_NEAREST);
        list->end();
        submitAndWait();
        // The readback returns 8-bit RGBA texels in the same layout that Picture holds.
        return Picture{width, height, readTexels(target.get())};
    }

    // Pillow's decoding of the fixture.
    Picture pillow(const std::string& name) {
        // Each output is named after its fixture inside the temporary folder. A second decode of
        // the same fixture writes over the first.
        const fs::path out = folder.path() / (name + ".rgba");
        const x_test::ShellRun run = x_test::run_shell(std::string(PILLOW_PYTHON) + " '" + PILLOW_SCRIPT + "' '" +
                                                       fixturePath(name).string() + "' '" + out.string() + "'");
        EXPECT_EQ(run.status, 0) << "Pillow (python3-pil) could not decode " << name << ": " << run.output;
        // The script's standard output is parsed as width then height. If the run fails or prints
        // nothing, both stay 0, and the caller's ASSERT_GT stops that case.
        std::uint32_t width = 0, height = 0;
        std::istringstream(run.output) >> width >> height;
        return fromRGBA(width, height, readFile(out));
    }

    // ImageMagick's decoding of the fixture.
    Picture imageMagick(const std::string& name, std::uint32_t width, std::uint32_t height) {
        const fs::path out = folder.path() / (name + ".rgba");
        const x_test::ShellRun run =
            x_test::run_shell("convert '" + fixturePath(name).string() + "' -depth 8 rgba:'" + out.string() + "'");
        EXPECT_EQ(run.status, 0) << run.output;
        return fromRGBA(width, height, readFile(out));
    }

    test_files::TempFolder folder{"dds_upload"};
    std::vector<std::unique_ptr<Tarvis::RenderBuffer>> uploads;
};

struct DDSCase {
    const char* file;
    Tarvis::RenderFormat format;
    std::uint32_t channels; // the ones both decoders give (BC4: red, BC5: red and green)
    int tolerance;          // block formats interpolate, each decoder rounding its own way
};

TEST_F(DDSUploadTest, dds_upload_reads_back_as_pillow_decodes_the_file) {
    using Tarvis::RenderFormat;
    const DDSCase cases[] = {
        {"im_dxt1_64x32.dds", RenderFormat::BC1_UNORM, kRGBA, 4},
        {"im_dxt5_64x32.dds", RenderFormat::BC3_UNORM, kRGBA, 4},
        {"im_bgra_16x16.dds", RenderFormat::B8G8R8A8_UNORM, kRGBA, 0},
        {"bgra8_masks_9x3.dds", RenderFormat::B8G8R8A8_UNORM, kRGBA, 0},
        {"rgba8_dx10_7x5.dds", RenderFormat::R8G8B8A8_UNORM, kRGBA, 0},
        {"bc1_13x7_chain.dds", RenderFormat::BC1_UNORM, kRGBA, 4},
        {"bc1_1x1.dds", RenderFormat::BC1_UNORM, kRGBA, 4},
        {"bc2_10x20_chain.dds", RenderFormat::BC2_UNORM, kRGBA, 4},
        {"bc3_24x9_chain.dds", RenderFormat::BC3_UNORM, kRGBA, 4},
        {"bc4_5x5_chain.dds", RenderFormat::BC4_UNORM, kR, 4},
        {"bc5_6x30_chain.dds", RenderFormat::BC5_UNORM, kRG, 4},
        {"bc7_dx10_12x12.dds", RenderFormat::BC7_UNORM, kRGBA, 4},
    };
    for (const DDSCase& c : cases) {
        SCOPED_TRACE(c.file);
        const std::unique_ptr<Plix::Texture> texture = load(c.file);
        ASSERT_NE(texture, nullptr);
        EXPECT_EQ(texture->format, c.format);
        const Picture expected = pillow(c.file);
        // Without this check, a failed Pillow run would compare a 0 x 0 picture with itself and
        // pass.
        ASSERT_GT(expected.width, 0u);
        // The comparison uses Pillow's extents, not the texture's whole-block extents.
        EXPECT_TRUE(
            closePictures(decoded(*texture, expected.width, expected.height), expected, c.channels, c.tolerance));
    }
}

TEST_F(DDSUploadTest, dds_upload_places_every_mip_of_a_chain_where_the_texture_reads_it) {
    // 12 x 6 RGBA8 with four mips packed after the 148-byte header: the file
    // itself is the reference.
    const std::vector<std::uint8_t> file = readFile(fixturePath("rgba8_dx10_12x6_chain.dds"));
    const std::unique_ptr<Plix::Texture> texture = load("rgba8_dx10_12x6_chain.dds");
    ASSERT_NE(texture, nullptr);
    ASSERT_EQ(texture->mipmaps, 4u);
    // The mips are packed with no padding, 4 bytes per texel: 12 x 6 is 288 bytes, 6 x 3 is 72,
    // and 3 x 1 is 12. That puts mip 3 at 148 + 288 + 72 + 12 = 148 + 288 + 84.
    const std::size_t starts[] = {148, 148 + 288, 148 + 288 + 72, 148 + 288 + 84};
    // The heights halve down to 1, so mip 3 is 1 x 1 even though 6 >> 3 is 0.
    const std::size_t texels[] = {72, 18, 3, 1};
    for (std::uint32_t mip = 0; mip < 4; mip++) {
        SCOPED_TRACE(mip);
        const std::vector<std::uint32_t> read = readTexels(texture->texture.get(), mip);
        ASSERT_EQ(read.size(), texels[mip]);
        std::vector<std::uint32_t> expected(texels[mip]);
        std::memcpy(expected.data(), file.data() + starts[mip], texels[mip] * 4);
        // The row width per mip is 12, 6, 3, 1. Copying file bytes into uint32 texels gives the
        // same byte order as the readback.
        EXPECT_TRUE(vulkan_test::samePicture(read, expected, std::max(1u, 12u >> mip)));
    }
}

TEST_F(DDSUploadTest, dds_upload_png_variants_read_back_as_imagemagick_decodes_them) {
    struct PNGCase {
        const char* file;
        std::uint32_t width, height;
        int tolerance; // 16-bit samples: stb_image drops the low byte, ImageMagick rounds
    };
    const PNGCase cases[] = {
        {"png_palette.png", 16, 16, 0},    {"png_grey_alpha.png", 16, 16, 0}, {"png_16bit.png", 16, 16, 1},
        {"png_interlaced.png", 64, 32, 0}, {"png_trns.png", 8, 8, 0},         {"base_64x32.png", 64, 32, 0},
    };
    for (const PNGCase& c : cases) {
        SCOPED_TRACE(c.file);
        const std::unique_ptr<Plix::Texture> texture = load(c.file);
        ASSERT_NE(texture, nullptr);
        // Every variant, including palette, grey-with-alpha and 16-bit, is expected to arrive as
        // one format with a single mip.
        EXPECT_EQ(texture->format, Tarvis::RenderFormat::R8G8B8A8_UNORM);
        EXPECT_EQ(texture->mipmaps, 1u);
        // The texture is read back at the file's extents; no blit is needed because the format is
        // already RGBA8.
        const Picture actual{c.width, c.height, readTexels(texture->texture.get())};
        EXPECT_TRUE(closePictures(actual, imageMagick(c.file, c.width, c.height), kRGBA, c.tolerance));
    }
}

} // namespace
