// A hand-built frame drawn by the framebuffer renderer on lavapipe, at
// resolution scales 1 and 2, against pictures ImageMagick drew from the same
// shapes (fixtures/workload_draw/gen.sh). Inside the shapes every pixel must
// match; along a slanted edge, where the two rasterizers may round a pixel
// centre lying on the edge differently, one pixel a row per edge may differ.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "shell_run.h"
#include "temp_folder.h"
#include "vulkan_readback.h"
#include "workload_draw_scene.h"

namespace {

using namespace workload_draw;

// Red in the low byte, as the target's R8G8B8A8 texels read back.
constexpr std::uint32_t rgba(std::uint32_t r, std::uint32_t g, std::uint32_t b) {
    return r | g << 8 | b << 16 | 0xFFu << 24;
}

class WorkloadDrawTest : public vulkan_test::ReadbackTest {
protected:
    std::vector<std::uint32_t> drawScene(float scale) {
        Scene scene(*renderInterface, *device, scale);
        scene.addFill(pixels(0, 0, kNativeWidth, kNativeHeight), 0x0001); // black, alpha set
        scene.addTriangles(
            {{{{{12, 2}, {20, 26}, {6, 44}}}, {255, 0, 0}}, {{{{40, 4}, {52, 18}, {44, 30}}}, {0, 255, 0}}});
        // White and blue cells of 2 × 2 texels, as a tile copy at the
        // target's scale holds them.
        const std::uint32_t side = 8 * static_cast<std::uint32_t>(scale);
        std::vector<std::uint32_t> checker(side * side);
        for (std::uint32_t y = 0; y < side; y++) {
            for (std::uint32_t x = 0; x < side; x++) {
                const std::uint32_t cell = (x * 8 / side) / 2 + (y * 8 / side) / 2;
                checker[y * side + x] = cell % 2 == 0 ? rgba(255, 255, 255) : rgba(0, 0, 255);
            }
        }
        auto texture = device->createTexture(
            vulkan_test::texture2D(Tarvis::RenderFormat::R8G8B8A8_UNORM, side, side, Tarvis::RenderTextureFlags::NONE));
        list->begin();
        recordFill(texture.get(), 0, checker);
        list->end();
        submitAndWait();
        scene.addTextureRectangle(pixels(40, 32, 48, 40), std::move(texture));
        scene.addFill(pixels(12, 42, 28, 47), 0xFFC1); // yellow
        scene.draw();
        // The target's alpha holds the console's coverage, which the pictures
        // do not model: only colours are compared.
        std::vector<std::uint32_t> texels = readTexels(scene.colorTarget.texture.get());
        for (std::uint32_t& texel : texels)
            texel |= 0xFF000000u;
        return texels;
    }

    // The expected picture's texels, converted to raw RGBA by ImageMagick.
    std::vector<std::uint32_t> expected(const std::string& name, std::size_t count) {
        const std::string raw = (folder.path() / (name + ".rgba")).string();
        const auto run = x_test::run_shell("convert " + std::string(WORKLOAD_DRAW_FIXTURES) + "/" + name +
                                           ".png -depth 8 rgba:" + raw);
        EXPECT_EQ(run.status, 0) << run.output;
        std::vector<std::uint32_t> texels(count);
        std::ifstream(raw, std::ios::binary).read(reinterpret_cast<char*>(texels.data()), count * 4);
        return texels;
    }

    // ImageMagick's count of differing pixels between the two pictures.
    std::string compareCount(const std::vector<std::uint32_t>& actual, std::uint32_t width, std::uint32_t height,
                             const std::string& name) {
        const std::string raw = (folder.path() / "actual.rgba").string();
        std::ofstream(raw, std::ios::binary)
            .write(reinterpret_cast<const char*>(actual.data()), static_cast<std::streamsize>(actual.size() * 4));
        if (const char* keep = std::getenv("WORKLOAD_DRAW_KEEP")) {
            x_test::run_shell("convert -size " + std::to_string(width) + "x" + std::to_string(height) +
                              " -depth 8 rgba:" + raw + " " + keep + "/" + name + ".png");
        }
        const auto run =
            x_test::run_shell("compare -metric AE -size " + std::to_string(width) + "x" + std::to_string(height) +
                              " -depth 8 rgba:" + raw + " " + WORKLOAD_DRAW_FIXTURES + "/" + name + ".png null:");
        return run.output;
    }

    test_files::TempFolder folder{"workload_draw"};
};

TEST_F(WorkloadDrawTest, workload_draw_matches_the_pictures_drawn_from_the_same_shapes) {
    for (const std::uint32_t scale : {1u, 2u}) {
        SCOPED_TRACE("scale " + std::to_string(scale));
        const std::uint32_t width = kNativeWidth * scale;
        const std::uint32_t height = kNativeHeight * scale;
        const std::string name = "expected_scale_" + std::to_string(scale);
        const std::vector<std::uint32_t> actual = drawScene(static_cast<float>(scale));
        const std::vector<std::uint32_t> wanted = expected(name, actual.size());
        ASSERT_EQ(actual.size(), std::size_t{width} * height);

        // A differing pixel is allowed only on an edge of the expected
        // picture, and at most one a row for each slanted edge the row
        // crosses: two for each triangle whose rows it is in, counting the
        // row of a corner that lies on a pixel centre.
        const auto edgesCrossed = [&](std::uint32_t y) {
            const float native = (y + 0.5f) / static_cast<float>(scale);
            return 2u * ((native >= 1 && native <= 45) + (native >= 3 && native <= 31));
        };
        std::uint32_t differing = 0;
        for (std::uint32_t y = 0; y < height; y++) {
            std::uint32_t inRow = 0;
            for (std::uint32_t x = 0; x < width; x++) {
                const std::size_t i = std::size_t{y} * width + x;
                if (actual[i] == wanted[i]) continue;
                differing++;
                inRow++;
                bool onEdge = false;
                for (int dy = -1; dy <= 1 && !onEdge; dy++) {
                    for (int dx = -1; dx <= 1 && !onEdge; dx++) {
                        const int nx = static_cast<int>(x) + dx;
                        const int ny = static_cast<int>(y) + dy;
                        if (nx < 0 || ny < 0 || nx >= static_cast<int>(width) || ny >= static_cast<int>(height))
                            continue;
                        onEdge = wanted[std::size_t(ny) * width + std::size_t(nx)] != wanted[i];
                    }
                }
                EXPECT_TRUE(onEdge) << "pixel (" << x << ", " << y << ") inside a shape is 0x" << std::hex << actual[i]
                                    << ", expected 0x" << wanted[i];
            }
            EXPECT_LE(inRow, edgesCrossed(y)) << "row " << y;
        }
        const std::string count = compareCount(actual, width, height, name);
        EXPECT_EQ(count, std::to_string(differing)) << "ImageMagick counts otherwise";
    }
}

} // namespace
