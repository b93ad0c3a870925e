// The whole frame pipeline on lavapipe into a 1280 × 720 window of a private
// Xvfb: the present thread shows a picture made from the RDRAM copy of a
// request, and one drawn by the workload thread from a hand-built frame.
// ImageMagick makes the expected window from the same source picture or
// shapes (sampled to three times the size, centred on black), and compares
// it with a screenshot of the window.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <array>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "app/buffer_uploader.h"
#include "app/present_queue.h"
#include "app/render_worker.h"
#include "app/shared_resources.h"
#include "app/workload_queue.h"
#include "rhi/render_swap_chain.h"
#include "rhi/render_vulkan.h"
#include "shell_run.h"
#include "targets/framebuffer_renderer.h"
#include "targets/raster_shader_cache.h"
#include "targets/shader_library.h"
#include "textures/texture_cache.h"
#include "vulkan_device_fixture.h"
#include "x_screenshot.h"
#include "x_server.h"

// Last: it brings Xlib, whose macros would otherwise reach the headers above.
#include "frame_picture_rig.h"

namespace {

constexpr std::uint32_t kWidth = 320;
constexpr std::uint32_t kHeight = 240;
constexpr std::uint32_t kFramebuffer = 0x100000;

// Fills, drawn by the workload thread and by ImageMagick alike: ImageMagick
// names a rectangle's last pixel.
struct Fill {
    std::int32_t left, top, right, bottom; // right and bottom exclusive
    std::uint16_t rgba5551;
    const char* color;
};
constexpr Fill kBackground{0, 0, 320, 240, 0x003F, "#0000FF"};
constexpr std::array<Fill, 2> kFills{{
    {20, 30, 140, 110, 0xF801, "#FF0000"},
    {200, 120, 300, 220, 0x07C1, "#00FF00"},
}};
// Pixel centres, as the renderer's half-pixel offset places them.
constexpr std::array<std::array<float, 2>, 3> kTriangle{{{160.0f, 20.0f}, {250.0f, 100.0f}, {100.0f, 200.0f}}};

std::string magickShapes() {
    std::string command = "-size 320x240 xc:'" + std::string(kBackground.color) + "' +antialias";
    for (const Fill& fill : kFills) {
        command += " -fill '" + std::string(fill.color) + "' -draw 'rectangle " + std::to_string(fill.left) + "," +
                   std::to_string(fill.top) + " " + std::to_string(fill.right - 1) + "," +
                   std::to_string(fill.bottom - 1) + "'";
    }
    return command;
}

std::string magickPolygon() {
    std::string points;
    for (const auto& corner : kTriangle)
        points += " " + std::to_string(static_cast<int>(corner[0])) + "," + std::to_string(static_cast<int>(corner[1]));
    return "'polygon" + points + "'";
}

// Fixed point of the RDP: quarter pixels.
Plix::FixedRect pixels(std::int32_t left, std::int32_t top, std::int32_t right, std::int32_t bottom) {
    return Plix::FixedRect(left * 4, top * 4, right * 4, bottom * 4);
}

// The console's bytes as RDRAM holds them: each 32-bit word in host order.
std::vector<std::uint8_t> toRDRAMOrder(const std::vector<std::uint8_t>& console) {
    std::vector<std::uint8_t> ram(console.size());
    for (std::size_t i = 0; i < console.size(); i++)
        ram[i ^ 3] = console[i];
    return ram;
}

class FramePipelinePictureTest : public FramePictureRig {
protected:
    // Shows a request for a picture of RDRAM.
    void presentRAM(std::uint64_t id, std::uint32_t status, std::uint32_t bytesPerPixel,
                    std::vector<std::uint8_t> ramContent) {
        Plix::Present& request = presents->writeRequest();
        request.vi = Plix::VI{};
        request.vi.status = status;
        request.vi.origin = kFramebuffer + kWidth * bytesPerPixel;
        request.vi.width = kWidth;
        request.vi.hStart = 0x006C02EC;
        request.vi.vStart = 0x002501FF;
        request.vi.xScale = 0x200;
        request.vi.yScale = 0x400;
        request.ramContent = std::move(ramContent);
        request.presentId = id;
        request.workloadId = 0;
        presents->advanceCursor();
        presents->waitForPresentId(id);
    }

    std::vector<std::uint8_t> readFile(const std::string& name) {
        std::ifstream file(name, std::ios::binary);
        return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    }
};

TEST_F(FramePipelinePictureTest, frame_pipeline_picture_from_ram_content) {
    startQueues(Plix::UserConfiguration::Filtering::Nearest);
    const std::string source = path("p.png");
    magick(magickShapes() + " -fill white -draw 'rectangle 150,10 169,229' " + source);
    const std::string expected = path("expected.png");
    expectWindowFrom(source, expected);
    magick(source + " -depth 8 RGBA:" + path("p.rgba"));
    const std::vector<std::uint8_t> rgba = readFile(path("p.rgba"));
    ASSERT_EQ(kWidth * kHeight * 4, rgba.size());

    // 32-bit pixels: the bytes as ImageMagick wrote them.
    presentRAM(1, 0x3, 4, toRDRAMOrder(rgba));
    EXPECT_TRUE(windowShows(expected)) << "RGBA32";

    // 16-bit pixels of the same picture: every channel is 0 or 255, so 0 or
    // 31 in five bits.
    std::vector<std::uint8_t> console;
    for (std::size_t i = 0; i < rgba.size(); i += 4) {
        const std::uint16_t pixel = static_cast<std::uint16_t>((rgba[i] >> 3) << 11 | (rgba[i + 1] >> 3) << 6 |
                                                               (rgba[i + 2] >> 3) << 1 | (rgba[i + 3] >> 7));
        console.push_back(static_cast<std::uint8_t>(pixel >> 8));
        console.push_back(static_cast<std::uint8_t>(pixel));
    }
    presentRAM(2, 0x2, 2, toRDRAMOrder(console));
    EXPECT_TRUE(windowShows(expected)) << "RGBA16";
}

// A frame of fills and one flat triangle, recorded by hand as the recording
// state would, uploaded as the full sync does and drawn by the workload
// thread; the present shows the framebuffer it drew.
class FramePipelineWorkloadTest : public FramePipelinePictureTest {
protected:
    Plix::DrawCall drawCall(const Plix::FixedRect& rect) {
        Plix::DrawCall d;
        d.index = static_cast<std::uint32_t>(workload().drawData.shaderDescriptions.size());
        d.rect = rect;
        d.scissor = pixels(0, 0, kWidth, kHeight);
        d.rectLeftOrigin = d.rectRightOrigin = 2048;
        d.scissorLeftOrigin = d.scissorRightOrigin = 2048;
        return d;
    }

    void addCall(const Plix::DrawCall& d) {
        workload().drawData.shaderDescriptions.push_back(d.shader);
        workload().drawData.drawCallColors.push_back({});
        workload().drawCallCount++;
        pair().addDrawCall(d);
        pair().projections[pair().projectionCount - 1].scissorArea = pixels(0, 0, kWidth, kHeight);
    }

    void addFill(const Fill& fill) {
        if (!pair().findLastProjection(0, Plix::Projection::Rectangle))
            pair().addProjection(0, Plix::Projection::Rectangle);
        Plix::DrawCall d = drawCall(pixels(fill.left, fill.top, fill.right, fill.bottom));
        d.otherMode.high = 0x300000; // fill
        d.fillColor = std::uint32_t{fill.rgba5551} << 16 | fill.rgba5551;
        addCall(d);
    }

    // One combiner cycle passing the shade colour with alpha one.
    void addTriangle(std::array<std::uint8_t, 3> color) {
        Plix::DrawData& data = workload().drawData;
        pair().addProjection(0, Plix::Projection::Orthographic);
        Plix::DrawCall d = drawCall(Plix::FixedRect());
        d.faceIndexStart = static_cast<std::uint32_t>(data.faceIndices.size());
        d.triangleCount = 1;
        const std::uint32_t zeroA = 8, zeroB = 8, zeroC = 16, alphaZero = 7, shade = 4, alphaOne = 6;
        d.shader.ccL = zeroA << 20 | zeroC << 15 | alphaZero << 12 | alphaZero << 9 | zeroA << 5 | zeroC;
        d.shader.ccH = zeroB << 28 | zeroB << 24 | alphaZero << 21 | alphaZero << 18 | 7u << 15 | alphaZero << 12 |
                       alphaZero << 9 | shade << 6 | alphaZero << 3 | alphaOne;
        for (const auto& corner : kTriangle) {
            data.faceIndices.push_back(static_cast<std::uint32_t>(data.vertexWorldIndices.size()));
            data.positions.insert(data.positions.end(),
                                  {(corner[0] - 160.0f) / 160.0f, -(corner[1] - 120.0f) / 120.0f, 0.5f});
            data.positionVelocities.insert(data.positionVelocities.end(), {0.0f, 0.0f, 0.0f});
            data.texcoords.insert(data.texcoords.end(), {0.0f, 0.0f});
            data.texcoordVelocities.insert(data.texcoordVelocities.end(), {0.0f, 0.0f});
            data.colors.insert(data.colors.end(), {color[0], color[1], color[2], 255});
            data.vertexViewProjIndices.push_back(0);
            data.vertexWorldIndices.push_back(0);
            data.vertexFogIndices.push_back(0);
            data.vertexLightIndices.push_back(0);
            data.vertexLightCounts.push_back(0);
            data.vertexLookAtValues.push_back(0);
        }
        addCall(d);
    }

    Plix::Workload& workload() { return workloads->writeWorkload(); }
    Plix::FramebufferPair& pair() { return workload().framebufferPairs[0]; }

    // The frame recorded, uploaded and published; then the VI update that
    // shows it.
    void drawFrame() {
        Plix::Workload& w = workload();
        w.begin(1);
        w.addFramebufferPair(kFramebuffer, 0, 2, kWidth, 0);
        pair().scissorUnion = pixels(0, 0, kWidth, kHeight);
        pair().colorDrawArea = pixels(0, 0, kWidth, kHeight);
        w.drawData.rspViewports[0] = {{160.0f, 120.0f, 1.0f}, {160.0f, 120.0f, 0.0f}};
        w.drawData.clipRatios[0] = {-1, -1, 1, 1};
        w.drawData.viewportOrigins[0] = 2048;
        addFill(kBackground);
        for (const Fill& fill : kFills)
            addFill(fill);
        addTriangle({255, 255, 0});
        w.framebufferPairCount = 1;
        w.viewSize = {kWidth, kHeight, 0, 0};

        uploadAndPublish(w, 1, 0);
        publishRequest(kFramebuffer, kWidth, 1, 1);
        presents->waitForPresentId(1);
    }

    // The expected window and the mask of the triangle's edges.
    void expectedPictures(const std::string& expected, const std::string& mask) {
        const std::string native = path("native.png");
        magick(magickShapes() + " -fill '#FFFF00' -draw " + magickPolygon() + " " + native);
        expectWindowFrom(native, expected);
        const std::string edges = path("edges.png");
        magick("-size 320x240 xc:black +antialias -fill none -stroke white -strokewidth 3 -draw " + magickPolygon() +
               " " + edges);
        expectWindowFrom(edges, mask);
    }
};

TEST_F(FramePipelineWorkloadTest, frame_pipeline_picture_drawn_by_the_workload_thread) {
    startQueues(Plix::UserConfiguration::Filtering::Nearest);
    const std::string expected = path("expected.png");
    const std::string mask = path("mask.png");
    expectedPictures(expected, mask);
    drawFrame();
    EXPECT_TRUE(windowShows(expected, mask));
}

// The default filtering smooths edges between regions; their centres keep
// the colours.
TEST_F(FramePipelineWorkloadTest, frame_pipeline_picture_default_filtering_keeps_region_centres) {
    startQueues(Plix::UserConfiguration::Filtering::AntiAliasedPixelScaling);
    const std::string expected = path("expected.png");
    const std::string mask = path("mask.png");
    expectedPictures(expected, mask);
    drawFrame();
    magick(expected + " " + path("expected.ppm"));
    const x_test::Picture want = x_test::read_ppm(path("expected.ppm"));
    ASSERT_EQ(1280, want.width);
    // Centres of the background, the fills and the triangle, in window
    // pixels: 160 + 3 x, 3 y.
    const std::array<std::array<int, 2>, 5> centres{{{10, 10}, {80, 70}, {250, 170}, {170, 107}, {310, 230}}};
    const std::string last = x_test::wait_for_screen(
        server->display(), path("screen.ppm"),
        [&](const x_test::Picture& picture) -> std::string {
            for (const auto& c : centres) {
                const int x = 160 + 3 * c[0] + 1;
                const int y = 3 * c[1] + 1;
                if (!(picture.at(x, y) == want.at(x, y))) {
                    std::ostringstream text;
                    text << "pixel " << x << "," << y << " is " << picture.at(x, y) << ", expected " << want.at(x, y);
                    return text.str();
                }
            }
            return {};
        },
        [&] { XSync(display, False); });
    EXPECT_TRUE(last.empty()) << last;
}

} // namespace
