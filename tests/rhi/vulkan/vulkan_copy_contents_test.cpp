// Texture-to-texture copies judged by what lands where: copyTextureRegion
// with and without a source box, between mip levels, and copyTexture over
// three mip levels. Every texel of a source names its texture, mip level and
// position, so a texel copied from the wrong place, or not copied, shows.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "rhi/render_command_list.h"
#include "vulkan_readback.h"

namespace {

using namespace Tarvis;
using vulkan_test::samePicture;
using vulkan_test::texture2D;

struct Extent {
    std::uint32_t width, height;
};

Extent mipExtent(std::uint32_t width, std::uint32_t height, std::uint32_t mip) {
    return {std::max(width >> mip, 1u), std::max(height >> mip, 1u)};
}

// tag in the top 4 bits, then the mip level, the row and the column.
std::uint32_t texel(std::uint32_t tag, std::uint32_t mip, std::uint32_t x, std::uint32_t y) {
    return tag << 28 | mip << 24 | y << 12 | x;
}

std::vector<std::uint32_t> pattern(std::uint32_t tag, std::uint32_t mip, Extent extent) {
    std::vector<std::uint32_t> texels;
    for (std::uint32_t y = 0; y < extent.height; y++) {
        for (std::uint32_t x = 0; x < extent.width; x++) {
            texels.push_back(texel(tag, mip, x, y));
        }
    }
    return texels;
}

class VulkanCopyContentsTest : public vulkan_test::ReadbackTest {
protected:
    // A 32-bit texture whose every mip level holds its own pattern; the list
    // is open and the texture left in COPY_DEST.
    std::unique_ptr<RenderTexture> filledTexture(std::uint32_t tag, std::uint32_t width, std::uint32_t height,
                                                 std::uint32_t mipLevels) {
        auto texture = device->createTexture(
            texture2D(RenderFormat::R32_UINT, width, height, RenderTextureFlags::NONE, mipLevels));
        for (std::uint32_t mip = 0; mip < mipLevels; mip++) {
            recordFill(texture.get(), mip, pattern(tag, mip, mipExtent(width, height, mip)));
        }
        return texture;
    }

    // Source into COPY_SOURCE; the destination's own fill ordered before the
    // copy into it.
    void recordCopyBarriers(RenderTexture* source, RenderTexture* destination) {
        const RenderTextureBarrier barriers[] = {{source, RenderTextureLayout::COPY_SOURCE},
                                                 {destination, RenderTextureLayout::COPY_DEST}};
        list->barriers(RenderBarrierStages::COPY, nullptr, 0, barriers, 2);
    }
};

constexpr std::uint32_t kSourceTag = 0xA;
constexpr std::uint32_t kDestinationTag = 0xD;

struct RegionCase {
    const char* name;
    std::uint32_t sourceMip;
    std::optional<RenderBox> box; // none: the whole source mip level
    std::uint32_t destinationMip;
    std::uint32_t x, y;
};

void PrintTo(const RegionCase& c, std::ostream* out) { *out << c.name; }

class VulkanCopyRegionTest : public VulkanCopyContentsTest, public ::testing::WithParamInterface<RegionCase> {};

// A 16 x 16 source of two levels into a 32 x 32 destination of two levels;
// outside the region the destination keeps its own pattern.
TEST_P(VulkanCopyRegionTest, copy_contents_texture_region) {
    const RegionCase& c = GetParam();
    list->begin();
    auto source = filledTexture(kSourceTag, 16, 16, 2);
    auto destination = filledTexture(kDestinationTag, 32, 32, 2);
    recordCopyBarriers(source.get(), destination.get());
    list->copyTextureRegion(RenderTextureCopyLocation::Subresource(destination.get(), c.destinationMip),
                            RenderTextureCopyLocation::Subresource(source.get(), c.sourceMip), c.x, c.y, 0,
                            c.box ? &*c.box : nullptr);
    list->end();
    submitAndWait();

    const Extent sourceExtent = mipExtent(16, 16, c.sourceMip);
    const RenderBox region = c.box.value_or(RenderBox{0, 0, 0, sourceExtent.width, sourceExtent.height, 1});
    const Extent destinationExtent = mipExtent(32, 32, c.destinationMip);
    std::vector<std::uint32_t> expected = pattern(kDestinationTag, c.destinationMip, destinationExtent);
    for (std::uint32_t dy = 0; dy < region.bottom - region.top; dy++) {
        for (std::uint32_t dx = 0; dx < region.right - region.left; dx++) {
            expected[(c.y + dy) * destinationExtent.width + c.x + dx] =
                texel(kSourceTag, c.sourceMip, region.left + dx, region.top + dy);
        }
    }
    EXPECT_TRUE(samePicture(readTexels(destination.get(), c.destinationMip), expected, destinationExtent.width));
}

INSTANTIATE_TEST_SUITE_P(Regions, VulkanCopyRegionTest,
                         ::testing::Values(RegionCase{"whole_level_1_without_a_box", 1, std::nullopt, 0, 8, 4},
                                           RegionCase{"whole_level_0_without_a_box_to_the_far_corner", 0, std::nullopt,
                                                      0, 16, 16},
                                           RegionCase{"box_of_level_0", 0, RenderBox{2, 3, 0, 10, 9, 1}, 0, 20, 24},
                                           RegionCase{"box_into_level_1", 1, RenderBox{1, 0, 0, 8, 5, 1}, 1, 9, 11}),
                         [](const ::testing::TestParamInfo<RegionCase>& info) { return info.param.name; });

// Three levels of a size that halves unevenly (20 x 12, 10 x 6, 5 x 3): each
// level of the destination becomes the source's same level.
TEST_F(VulkanCopyContentsTest, copy_contents_whole_texture_over_three_mips) {
    constexpr std::uint32_t kWidth = 20;
    constexpr std::uint32_t kHeight = 12;
    list->begin();
    auto source = filledTexture(kSourceTag, kWidth, kHeight, 3);
    auto destination = filledTexture(kDestinationTag, kWidth, kHeight, 3);
    recordCopyBarriers(source.get(), destination.get());
    list->copyTexture(destination.get(), source.get());
    list->end();
    submitAndWait();

    for (std::uint32_t mip = 0; mip < 3; mip++) {
        SCOPED_TRACE("mip " + std::to_string(mip));
        const Extent extent = mipExtent(kWidth, kHeight, mip);
        EXPECT_TRUE(samePicture(readTexels(destination.get(), mip), pattern(kSourceTag, mip, extent), extent.width));
    }
}

} // namespace
