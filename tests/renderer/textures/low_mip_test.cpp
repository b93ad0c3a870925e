// The low-mip cache reader on the recording render device, over files of a
// writer of our own (fixtures/low_mip/gen_low_mip.py): the textures, the one
// upload and its copies as the file format places them, files that fail
// whole with nothing kept or counted, records skipped, one path in two packs
// and twice in one file, and a texture the device could not make.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "recording_render_device.h"
#include "textures/low_mip_cache.h"

namespace {

using namespace render_double;
using Tarvis::RenderFormat;

// The buffer is exactly the file's size, and a missing file yields an empty buffer after a failed
// expectation.
std::vector<std::uint8_t> fixture(const std::string& name) {
    std::ifstream file(std::filesystem::path(LOW_MIP_FIXTURES) / name, std::ios::binary);
    EXPECT_TRUE(file) << name;
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

class LowMipTest : public ::testing::Test {
protected:
    // The loader fills the fixture's textures map and adds to counted, and the tests inspect both
    // after each call.
    bool load(const std::string& name) {
        list->begin();
        const bool read = Plix::loadLowMipCache(&device, list.get(), fixture(name), upload, textures, counted);
        list->end();
        return read;
    }

    // The pointer belongs to the map entry, so it stays valid only until that entry is replaced or
    // the map is cleared.
    const Plix::Texture* kept(const std::string& path) {
        const auto found = textures.find(path);
        return found == textures.end() ? nullptr : found->second.texture.get();
    }

    std::size_t created() { return device.log().count(CreateTexture::operation); }
    // The device log is never cleared within a test, so created() minus destroyed() gives the
    // textures still alive across every load so far.
    std::size_t destroyed() { return device.log().count("~RenderTexture"); }
    std::vector<CopyTextureRegion> copies() { return device.log().all<CopyTextureRegion>(); }

    RecordingRenderDevice device;
    std::unique_ptr<Tarvis::RenderCommandQueue> queue = device.createCommandQueue(Tarvis::RenderCommandListType::COPY);
    std::unique_ptr<Tarvis::RenderCommandList> list = queue->createCommandList();
    std::unique_ptr<Tarvis::RenderBuffer> upload;
    std::unordered_map<std::string, Plix::LowMipTexture> textures;
    // Starting from 1000 separates what a load adds from what was already there. For example,
    // two_records.bin brings it to 1000 + 1280.
    std::uint64_t counted = 1000; // what earlier packs added
};

TEST_F(LowMipTest, low_mip_two_records_become_textures_uploaded_in_one_pass) {
    ASSERT_TRUE(load("two_records.bin"));
    ASSERT_EQ(textures.size(), 2u);
    const Plix::Texture* a = kept("textures/a");
    const Plix::Texture* b = kept("dir/b"); // written "dir\b"
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(a->format, RenderFormat::BC1_UNORM);
    EXPECT_EQ(a->width, 8u);
    EXPECT_EQ(a->mipmaps, 2u);
    // 768 for a plus 512 for b gives the 1280 added to counted.
    EXPECT_EQ(a->memorySize, 512u + 256u);
    EXPECT_EQ(b->format, RenderFormat::R8G8B8A8_UNORM);
    EXPECT_EQ(b->height, 2u);
    EXPECT_EQ(b->memorySize, 512u);
    EXPECT_FALSE(textures["textures/a"].transitioned);
    EXPECT_EQ(counted, 1000u + 1280u);

    // The whole file in one buffer, every texture to copy destination in
    // one barrier call, then the copies in file order from the mips' places.
    EXPECT_EQ(static_cast<RecordingBuffer*>(upload.get())->description.size, 2048u);
    const auto barriers = device.log().all<Barriers>(list.get());
    ASSERT_EQ(barriers.size(), 1u);
    EXPECT_EQ(barriers[0].textureBarriers.size(), 2u);
    struct Place {
        std::uint32_t mip, width, height, rowWidth;
        std::uint64_t offset;
    };
    // Row widths are in texels of a 256-byte pitch. For BC1, 256 / 8 bytes per block = 32 blocks,
    // times 4 texels = 128. For RGBA8, 256 / 4 = 64.
    const Place places[] = {{0, 8, 8, 128, 512}, {1, 4, 4, 128, 1024}, {0, 4, 2, 64, 1536}};
    const auto made = copies();
    ASSERT_EQ(made.size(), std::size(places));
    for (std::size_t i = 0; i < made.size(); i++) {
        SCOPED_TRACE(i);
        const Tarvis::RenderTextureCopyFootprint& footprint = made[i].srcLocation.placedFootprint;
        EXPECT_EQ(made[i].dstLocation.subresource.mipLevel, places[i].mip);
        EXPECT_EQ(footprint.width, places[i].width);
        EXPECT_EQ(footprint.height, places[i].height);
        EXPECT_EQ(footprint.rowWidth, places[i].rowWidth);
        EXPECT_EQ(footprint.offset, places[i].offset);
        EXPECT_EQ(made[i].srcLocation.buffer, upload.get());
    }
}

TEST_F(LowMipTest, low_mip_bc1_record_with_a_256_byte_pitch_has_a_128_texel_footprint) {
    ASSERT_TRUE(load("bc1_pitch256.bin"));
    const auto made = copies();
    ASSERT_EQ(made.size(), 1u);
    EXPECT_EQ(made[0].srcLocation.placedFootprint.format, RenderFormat::BC1_UNORM);
    EXPECT_EQ(made[0].srcLocation.placedFootprint.rowWidth, 128u);
}

TEST_F(LowMipTest, low_mip_files_that_cannot_be_walked_fail_whole_with_nothing_kept_or_counted) {
    // Because the log accumulates, each iteration's checks also cover every file before it. A
    // leaked texture or stray copy from any earlier file would fail later iterations too.
    for (const char* name : {"stray_bytes.bin", "version_4.bin", "mip_cut.bin", "mip_count_huge.bin", "path_cut.bin"}) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(load(name));
        EXPECT_TRUE(textures.empty());
        EXPECT_EQ(counted, 1000u);
        EXPECT_EQ(created(), destroyed()) << "every texture made was destroyed";
        EXPECT_TRUE(copies().empty());
        EXPECT_TRUE(device.log().all<Barriers>().empty());
    }
}

TEST_F(LowMipTest, low_mip_versions_0_to_3_read_alike) {
    for (int version = 0; version <= 3; version++) {
        SCOPED_TRACE(version);
        // Clearing the map means kept("same") finds this version's texture, not one left from the
        // previous version.
        textures.clear();
        ASSERT_TRUE(load("version_" + std::to_string(version) + ".bin"));
        const Plix::Texture* same = kept("same");
        ASSERT_NE(same, nullptr);
        EXPECT_EQ(same->width, 4u);
        EXPECT_EQ(same->height, 4u);
        EXPECT_EQ(same->mipmaps, 3u);
        EXPECT_EQ(same->memorySize, 1024u + 512u + 256u);
    }
}

TEST_F(LowMipTest, low_mip_path_of_two_packs_keeps_the_later_packs_texture) {
    // The pack loader reads the packs from the last to the first.
    ASSERT_TRUE(load("pack_later.bin"));
    // Loaded second, as the pack loader orders them. The path is already present, so this pack's
    // record makes no texture and adds nothing to counted.
    ASSERT_TRUE(load("pack_earlier.bin"));
    ASSERT_EQ(textures.size(), 1u);
    ASSERT_NE(kept("shared"), nullptr);
    EXPECT_EQ(kept("shared")->width, 8u);
    // Only the later pack's 8-wide texture, at 256 bytes per texel column as the fixture is
    // written, is counted.
    EXPECT_EQ(counted, 1000u + 8 * 256);
    EXPECT_EQ(created(), 1u) << "the earlier pack's record makes no texture";
}

TEST_F(LowMipTest, low_mip_path_twice_in_one_file_keeps_the_later_and_counts_only_what_is_kept) {
    ASSERT_TRUE(load("path_twice.bin"));
    ASSERT_EQ(textures.size(), 2u);
    ASSERT_NE(kept("twice"), nullptr);
    EXPECT_EQ(kept("twice")->width, 4u);
    // 4 * 256 for the kept twice texture plus 256 for the other path. The replaced record counts
    // nothing.
    EXPECT_EQ(counted, 1000u + 4 * 256 + 256);
    // The earlier texture of the path is gone already, not only out of the map.
    EXPECT_EQ(created() - destroyed(), 2u);
    // Only the two kept textures receive copies.
    EXPECT_EQ(copies().size(), 2u);
}

TEST_F(LowMipTest, low_mip_records_that_make_no_texture_are_skipped_and_the_walk_goes_on) {
    for (const char* name :
         {"pitch_unaligned.bin", "pitch_short.bin", "format_unmapped.bin", "width_zero.bin", "mips_too_many.bin"}) {
        SCOPED_TRACE(name);
        textures.clear();
        counted = 1000;
        // The copy log accumulates across files, so each file's single copy is measured against
        // the count before it.
        const std::size_t copiesBefore = copies().size();
        ASSERT_TRUE(load(name));
        ASSERT_EQ(textures.size(), 1u);
        EXPECT_NE(kept("good"), nullptr);
        EXPECT_EQ(counted, 1000u + 512u);
        EXPECT_EQ(copies().size() - copiesBefore, 1u);
    }
}

TEST_F(LowMipTest, low_mip_texture_the_device_could_not_make_is_skipped_without_barrier_or_copy) {
    // Only one creation is made to fail, which the existing comment places on textures/a.
    device.failCreation(CreateTexture::operation); // the first, "textures/a"
    ASSERT_TRUE(load("two_records.bin"));
    ASSERT_EQ(textures.size(), 1u);
    ASSERT_NE(kept("dir/b"), nullptr);
    // Only b's 512 bytes are counted, and the barrier and every copy involve b's texture alone.
    EXPECT_EQ(counted, 1000u + 512u);
    const auto barriers = device.log().all<Barriers>(list.get());
    ASSERT_EQ(barriers.size(), 1u);
    ASSERT_EQ(barriers[0].textureBarriers.size(), 1u);
    EXPECT_EQ(barriers[0].textureBarriers[0].texture, kept("dir/b")->texture.get());
    for (const CopyTextureRegion& copy : copies())
        EXPECT_EQ(copy.dstLocation.texture, kept("dir/b")->texture.get());
}

} // namespace
