// The VI output pass on lavapipe: a 320 × 240 picture drawn into a 1280 × 720
// B8G8R8A8 image with nearest filtering, compared with what ImageMagick
// makes of the same picture (scaled by 3 with -sample, centred on black),
// with the VI gamma off and on. The validation layer must stay silent.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "app/vi.h"
#include "app/vi_renderer.h"
#include "recording_command_queue.h"
#include "rhi/render_barriers.h"
#include "shell_run.h"
#include "targets/shader_library.h"
#include "vulkan_readback.h"

namespace {

using Tarvis::RenderFormat;
using Tarvis::RenderTextureFlags;
using Tarvis::RenderTextureLayout;

constexpr std::uint32_t kWidth = 1280;
constexpr std::uint32_t kHeight = 720;

// Four flat regions, two of them mid-tones so the gamma shows.
constexpr const char* kPicture = "-size 320x240 xc:'#102030' -fill '#ff0000' -draw 'rectangle 0,0 159,119' "
                                 "-fill '#804020' -draw 'rectangle 160,120 319,239' "
                                 "-fill '#40c0ff' -draw 'rectangle 40,150 99,199'";

// Reads the whole file as bytes. A file that cannot be opened yields an empty vector, which the
// size assertions at the call sites then reject.
std::vector<std::uint8_t> readFile(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

class VIOutputVulkanTest : public vulkan_test::ReadbackTest {
protected:
    // ImageMagick's bytes of `arguments`, written as `format` (RGBA, RGB).
    std::vector<std::uint8_t> magick(const std::string& arguments, const std::string& format,
                                     const std::string& name) {
        const std::string path = (folder / name).string();
        // The -depth 8 option makes each channel one byte. A nonzero exit status fails the case,
        // but the file is still read, so a stale or missing file reaches the caller's size check.
        const x_test::ShellRun run = x_test::run_shell("convert " + arguments + " -depth 8 " + format + ":" + path);
        EXPECT_EQ(run.status, 0) << run.output;
        return readFile(path);
    }
};

TEST_F(VIOutputVulkanTest, vi_model_output_pass_matches_imagemagick_scaling) {
    Plix::ShaderLibrary library(false, false);
    library.setupCommonShaders(*renderInterface, *device);

    // 320 × 240 pixels at 4 bytes each is 307200 bytes. The memcpy keeps the byte order, so each
    // texel holds R, G, B, A in memory, as R8G8B8A8_UNORM reads them.
    const std::vector<std::uint8_t> source = magick(kPicture, "RGBA", "source.rgba");
    ASSERT_EQ(source.size(), 320u * 240 * 4);
    std::vector<std::uint32_t> texels(320 * 240);
    std::memcpy(texels.data(), source.data(), source.size());
    auto picture = device->createTexture(vulkan_test::texture2D(RenderFormat::R8G8B8A8_UNORM, 320, 240,
                                                                RenderTextureFlags::NONE));
    // The 320 × 240 picture scaled by 3 is 960 × 720. Centred in 1280 × 720, that leaves 160 black
    // columns on each side and no border rows.
    auto output = device->createTexture(vulkan_test::texture2D(RenderFormat::B8G8R8A8_UNORM, kWidth, kHeight,
                                                               RenderTextureFlags::RENDER_TARGET));
    const Tarvis::RenderTexture* attachments[] = {output.get()};
    Tarvis::RenderFramebufferDescription framebufferDescription;
    framebufferDescription.colorAttachments = attachments;
    framebufferDescription.colorAttachmentsCount = 1;
    auto framebuffer = device->createFramebuffer(framebufferDescription);

    // Only its size is read.
    Tarvis::RenderSwapChainDescription swapChainDescription;
    render_double::RecordingSwapChain swapChain(std::make_shared<render_double::Recorder>(), true,
                                                swapChainDescription);

    Plix::VI vi;
    vi.status = 2;
    vi.width = 320;
    vi.hStart = 0x006C02EC;
    vi.vStart = 0x002501FF;
    vi.xScale = 0x200;
    vi.yScale = 0x400;
    Plix::VIRenderer renderer;

    const struct {
        const char* name;
        std::uint32_t gammaBit;
        const char* magickGamma; // ImageMagick's -gamma g raises to 1 / g
        int tolerance;
    } rows[] = {{"gamma off", 0, "", 0}, {"gamma on", 0x8, "-gamma 2.2", 1}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // The status is rebuilt from 2 on every row, so the gamma bit set for one row does not
        // carry into the next.
        vi.status = 2 | row.gammaBit;
        // The picture is refilled on every row. The barriers then move it to shader reading and
        // the output to colour writing before the framebuffer is bound. The clear to opaque black
        // supplies the border that -extent fills with black in the expected image.
        list->begin();
        recordFill(picture.get(), 0, texels);
        const Tarvis::RenderTextureBarrier barriers[] = {{picture.get(), RenderTextureLayout::SHADER_READ},
                                                         {output.get(), RenderTextureLayout::COLOR_WRITE}};
        list->barriers(Tarvis::RenderBarrierStages::GRAPHICS, nullptr, 0, barriers, 2);
        list->setFramebuffer(framebuffer.get());
        list->clearColor(0, {0.0f, 0.0f, 0.0f, 1.0f}, nullptr, 0);
        Plix::VIRendererParams params;
        params.device = device.get();
        params.commandList = list.get();
        params.texture = picture.get();
        params.swapChain = &swapChain;
        params.shaderLibrary = &library;
        params.textureWidth = 320;
        params.textureHeight = 240;
        params.filtering = Plix::UserConfiguration::Filtering::Nearest;
        params.vi = vi;
        renderer.render(params);
        list->end();
        submitAndWait();

        // This runs after submitAndWait, so the readback sees the finished pass.
        const std::vector<std::uint32_t> drawn = readTexels(output.get());
        const std::vector<std::uint8_t> expected =
            magick(std::string(kPicture) + " " + row.magickGamma +
                       " -sample 300% -background black -gravity center -extent 1280x720",
                   "RGB", "expected.rgb");
        // 1280 × 720 × 3 is 2764800 bytes of packed RGB, with no alpha.
        ASSERT_EQ(expected.size(), std::size_t{kWidth} * kHeight * 3);
        std::size_t differing = 0;
        std::string first;
        for (std::size_t i = 0; i < drawn.size(); i++) {
            // B8G8R8A8: blue in the lowest byte.
            const int got[3] = {static_cast<int>((drawn[i] >> 16) & 0xFF), static_cast<int>((drawn[i] >> 8) & 0xFF),
                                static_cast<int>(drawn[i] & 0xFF)};
            bool same = true;
            for (int c = 0; c < 3; c++)
                same = same && std::abs(got[c] - expected[i * 3 + c]) <= row.tolerance;
            // Every mismatch is counted, but only the first is described, because the
            // post-increment equals 0 just once. For example, i = 1285 reports pixel 5,1, since
            // 1285 % 1280 = 5 and 1285 / 1280 = 1.
            if (!same && differing++ == 0) {
                first = "pixel " + std::to_string(i % kWidth) + "," + std::to_string(i / kWidth) + " is " +
                        std::to_string(got[0]) + "," + std::to_string(got[1]) + "," + std::to_string(got[2]) +
                        ", expected " + std::to_string(expected[i * 3]) + "," +
                        std::to_string(expected[i * 3 + 1]) + "," + std::to_string(expected[i * 3 + 2]);
            }
        }
        // On failure the message gives the mismatch count and the first differing pixel.
        EXPECT_EQ(differing, 0u) << first;
    }
}

} // namespace
