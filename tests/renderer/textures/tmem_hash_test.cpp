// TMEM hashing against digests that xxhsum wrote of byte streams spelled out
// by TMEM offsets (fixtures/tmem_hash/gen.sh), and the uploaded texture set
// on the recording render device.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "recording_render_device.h"
#include "recording_texture_workers.h"
#include "textures/texture_cache.h"
#include "textures/tmem_hash.h"
#include "textures/uploaded_texture_set.h"
#include "xxhsum_fixtures.h"

namespace {

// The fixture folder comes from the build definition TMEM_HASH_FIXTURES, and every image and
// digest these tests load is read from it.
const std::filesystem::path kFixtures = TMEM_HASH_FIXTURES;

// Values the tile's fmt and siz fields take in the rows below, written by name so that each row
// reads as a format and a texel size.
enum : std::uint8_t { RGBA = 0, CI = 2, IA = 3, I = 4 };
enum : std::uint8_t { Bits4 = 0, Bits8 = 1, Bits16 = 2, Bits32 = 3 };

// Only fmt, siz, line, tmem and palette vary between rows; palette defaults to 0, and the 4-bit CI
// rows pass 2 or 15 to pick a palette.
Plix::TileDescriptor tile(std::uint8_t fmt, std::uint8_t siz, std::uint16_t line, std::uint16_t tmem,
                          std::uint8_t palette = 0) {
    Plix::TileDescriptor made;
    made.fmt = fmt;
    made.siz = siz;
    made.line = line;
    made.tmem = tmem;
    made.palette = palette;
    // Fields the hash does not read, set so that a change in that shows.
    made.cms = 2;
    made.masks = 5;
    made.lrs = 100;
    return made;
}

// One case: the TMEM image, the tile, the width and height passed to the hash, the tlut word (0
// for non-CI rows, 0x8000 or 0xC000 for CI rows), the hash version, and the expected digest.
struct HashRow {
    const char* image; // fixture file
    Plix::TileDescriptor tile;
    std::uint16_t width, height;
    std::uint32_t tlut;
    std::uint32_t version;
    const char* stream; // the digest's name in digests.txt
};

TEST(tmem_hash, digests_equal_xxhsum_of_the_streams_the_rules_spell_out) {
    // Several rows share one stream: versions 5 and 9 of the RGBA32 tile both expect rgba32_v5,
    // versions 0 and 1 of the I8 tile both expect i8_contiguous_v1, and the CI4 tile at offset 8
    // gives the same stream at versions 4 and 5. The CI8 tile at version 4 names different streams
    // for tlut 0x8000 and 0xC000, so the tlut word changes the bytes hashed there.
    const HashRow rows[] = {
        {"tmem.bin", tile(RGBA, Bits16, 1, 0), 4, 2, 0, 5, "rgba16_contiguous.stream"},
        {"tmem.bin", tile(RGBA, Bits32, 1, 0), 2, 2, 0, 5, "rgba32_v5.stream"},
        {"tmem.bin", tile(RGBA, Bits32, 1, 0), 2, 2, 0, 9, "rgba32_v5.stream"},
        {"tmem.bin", tile(RGBA, Bits32, 1, 0), 2, 2, 0, 3, "rgba32_v3.stream"},
        {"tmem.bin", tile(I, Bits8, 1, 0), 4, 3, 0, 2, "i8_rows_v2.stream"},
        {"tmem.bin", tile(I, Bits8, 1, 0), 4, 3, 0, 4, "i8_rows_v4.stream"},
        {"tmem.bin", tile(I, Bits8, 1, 0), 4, 3, 0, 1, "i8_contiguous_v1.stream"},
        {"tmem.bin", tile(I, Bits8, 1, 0), 4, 3, 0, 0, "i8_contiguous_v1.stream"},
        {"tmem.bin", tile(I, Bits8, 2, 0), 12, 2, 0, 4, "i8_odd_rows_v4.stream"},
        {"tmem.bin", tile(I, Bits8, 2, 500), 16, 16, 0, 5, "i8_wrap_4096.stream"},
        {"tmem.bin", tile(I, Bits8, 32, 0), 256, 64, 0, 1, "i8_capped.stream"},
        {"tmem.bin", tile(CI, Bits8, 1, 250), 8, 16, 0x8000, 4, "ci8_wrap_2048_v4.stream"},
        {"tmem.bin", tile(CI, Bits8, 1, 250), 8, 16, 0xC000, 4, "ci8_wrap_2048_v4_ia16.stream"},
        {"tmem.bin", tile(CI, Bits8, 1, 250), 8, 16, 0x8000, 2, "ci8_whole_tmem_v2.stream"},
        {"tmem.bin", tile(I, Bits8, 1, 0), 8, 1, 0, 5, "i8_line1.stream"},
        {"tmem.bin", tile(I, Bits8, 2, 0), 8, 1, 0, 5, "i8_line2.stream"},
        {"tmem.bin", tile(I, Bits4, 1, 0), 1, 2, 0, 5, "i4_one_byte_rows.stream"},
        {"tmem.bin", tile(I, Bits4, 1, 0), 10, 2, 0, 5, "i4_odd_row_five_bytes.stream"},
        {"tmem_ci4.bin", tile(CI, Bits4, 1, 0, 2), 4, 1, 0x8000, 5, "ci4_two_entries_v5.stream"},
        {"tmem_ci4.bin", tile(CI, Bits4, 1, 0, 2), 4, 1, 0x8000, 4, "ci4_v4.stream"},
        {"tmem_ci4.bin", tile(CI, Bits4, 1, 16, 2), 4, 1, 0x8000, 5, "ci4_neighbour_entries_v5.stream"},
        {"tmem_ci4.bin", tile(CI, Bits4, 1, 8, 2), 16, 1, 0x8000, 5, "ci4_all_entries.stream"},
        {"tmem_ci4.bin", tile(CI, Bits4, 1, 8, 2), 16, 1, 0x8000, 4, "ci4_all_entries.stream"},
        {"tmem_ci8.bin", tile(CI, Bits8, 9, 0), 66, 1, 0xC000, 5, "ci8_masks_v5.stream"},
    };
    for (const HashRow& row : rows) {
        // Rows share stream names, so the trace adds the version to tell a failing row apart.
        SCOPED_TRACE(std::string(row.stream) + " from version " + std::to_string(row.version));
        const std::vector<std::uint8_t> tmem = xxhsum_fixtures::read(kFixtures, row.image);
        // ASSERT inside the loop returns from the whole test, so a short image stops every later
        // row before hashTMEM can read past the buffer.
        ASSERT_EQ(tmem.size(), Plix::kTmemSize);
        EXPECT_EQ(Plix::hashTMEM(tmem.data(), row.tile, row.width, row.height, row.tlut, row.version),
                  xxhsum_fixtures::digest(kFixtures, row.stream));
    }
}

// ---- The uploaded texture set -------------------------------------------------------

class UploadedSetTest : protected RecordingTextureWorkers, public ::testing::Test {
protected:
    // source.tmem is set to bytes.data(), so bytes must not be resized or replaced while source is
    // used.
    void SetUp() override {
        bytes = xxhsum_fixtures::read(kFixtures, "tmem.bin");
        source.tmem = bytes.data();
    }

    // The cache's uploads are waited on first so that every queued creation has reached the
    // recording device; then each TEXTURE_1D CreateTexture in its log counts once.
    std::size_t tmemTexturesMade() {
        cache.waitForGPUUploads();
        std::size_t count = 0;
        for (const auto& made : device.log().all<render_double::CreateTexture>())
            count += made.description.dimension == Tarvis::RenderTextureDimension::TEXTURE_1D ? 1 : 0;
        return count;
    }

    // RecordingTextureWorkers is a base class, so its direct, copy and shaders are constructed
    // before this member takes them.
    Plix::TextureCache cache{direct.get(), copy.get(), &shaders};
    std::vector<std::uint8_t> bytes;
    Plix::TextureSource source;
    Plix::UploadedTextureSet set;
};

// Both calls use the same tile and arguments, give the rgba16 digest and create a single texture;
// the TMEM bytes kept for it equal the whole fixture image, not only the tile's bytes.
TEST_F(UploadedSetTest, uploaded_set_queues_a_texture_of_two_draw_calls_once) {
    const Plix::TileDescriptor drawn = tile(RGBA, Bits16, 1, 0);
    const std::uint64_t first = set.hashAndUploadTMEM(source, drawn, cache, 3, 4, 2, 0);
    const std::uint64_t second = set.hashAndUploadTMEM(source, drawn, cache, 3, 4, 2, 0);
    EXPECT_EQ(first, xxhsum_fixtures::digest(kFixtures, "rgba16_contiguous.stream"));
    EXPECT_EQ(second, first);
    EXPECT_EQ(tmemTexturesMade(), 1u);
    std::uint32_t index = 0;
    ASSERT_TRUE(cache.useTextureIndex(first, 3, index));
    std::vector<std::uint8_t> uploaded;
    ASSERT_TRUE(cache.copyTextureTMEM(index, uploaded));
    EXPECT_EQ(uploaded, bytes);
}

// The hash is made at 10 and evicted at 18; until removeHashes drops it, the set still lists it
// and a call creates nothing. After removal, the call at 19 creates a second texture under the
// same hash.
TEST_F(UploadedSetTest, uploaded_set_queues_an_evicted_and_removed_hash_again) {
    const Plix::TileDescriptor drawn = tile(I, Bits8, 1, 0);
    const std::uint64_t hash = set.hashAndUploadTMEM(source, drawn, cache, 10, 8, 1, 0);
    ASSERT_EQ(tmemTexturesMade(), 1u);
    std::vector<std::uint64_t> evicted;
    ASSERT_TRUE(cache.evictTextures(18, evicted));
    EXPECT_EQ(evicted, std::vector<std::uint64_t>{hash});
    // Not removed yet: still known, so not queued.
    set.hashAndUploadTMEM(source, drawn, cache, 18, 8, 1, 0);
    EXPECT_EQ(tmemTexturesMade(), 1u);
    set.removeHashes(evicted);
    set.removeHashes({0x1234}); // absent: skipped
    EXPECT_EQ(set.hashAndUploadTMEM(source, drawn, cache, 19, 8, 1, 0), hash);
    EXPECT_EQ(tmemTexturesMade(), 2u);
    std::uint32_t index = 0;
    EXPECT_TRUE(cache.useTextureIndex(hash, 19, index));
}

// Raw hashing of 4096 bytes from offset 0 covers all of TMEM, and each of the two calls creates
// one texture.
TEST_F(UploadedSetTest, uploaded_set_raw_hashes_stop_at_the_end_of_tmem) {
    EXPECT_EQ(set.hashAndUploadRaw(source, Plix::TileDescriptor{}, cache, 1, 0, 4096, 64, 64, 0),
              xxhsum_fixtures::digest(kFixtures, "raw_whole.stream"));
    // Palette 15 of a 4-bit tile: 256 bytes from 3968 would pass the end.
    EXPECT_EQ(set.hashAndUploadPalette(source, tile(CI, Bits4, 1, 0, 15), cache, 1),
              xxhsum_fixtures::digest(kFixtures, "raw_palette15.stream"));
    EXPECT_EQ(tmemTexturesMade(), 2u);
}

// uploadByHash creates a texture from the hash and the 16 by 8 size alone; the second call with
// the same hash creates nothing, and the texture holds no TMEM bytes to decode.
TEST_F(UploadedSetTest, uploaded_set_by_hash_queues_without_bytes_or_decoding) {
    set.uploadByHash(cache, 4, 16, 8, 0xFEED);
    set.uploadByHash(cache, 5, 16, 8, 0xFEED);
    EXPECT_EQ(tmemTexturesMade(), 1u);
    EXPECT_TRUE(set.isUploaded(0xFEED));
    Plix::TextureUse use;
    ASSERT_TRUE(cache.useTexture(0xFEED, 5, use));
    EXPECT_EQ(use.dimensions.width, 16.0f);
    EXPECT_EQ(use.dimensions.height, 8.0f);
    const Plix::Texture* texture = cache.getTexture(use.textureIndex);
    ASSERT_NE(texture, nullptr);
    EXPECT_FALSE(texture->decodeTMEM);
    EXPECT_TRUE(texture->bytesTMEM.empty());
}

} // namespace
