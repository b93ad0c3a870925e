// TMEM loads: what their commands record, the bytes their replay copies into
// TMEM, their framebuffer bookkeeping and the background commands' region
// hash.
//
// The texture image comes from tests/fixtures/tmem_load (gen.sh): the same
// pseudo-random bytes in the console's order (texture.be) and swapped into
// host words by objcopy (texture.rdram), which is what guest memory holds.
// The expected TMEM images are built here from the console-order bytes, as
// the console's TMEM takes them.

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "rdp_harness.h"
#include "xxhsum_fixtures.h"

namespace {

using Plix::LoadOperation;
using Plix::RDP;

const std::filesystem::path fixtures = TMEM_LOAD_FIXTURES;

constexpr std::uint32_t imageAddress = 0x1000;
constexpr std::uint8_t fmtRGBA = 0;
constexpr std::uint8_t fmtCI = 2;

using TMEM = std::array<std::uint8_t, RDP::tmemSize>;

class tmem_load : public ::testing::Test {
protected:
    void SetUp() override {
        console = xxhsum_fixtures::read(fixtures, "texture.be");
        const std::vector<std::uint8_t> host = xxhsum_fixtures::read(fixtures, "texture.rdram");
        ASSERT_EQ(console.size(), 8192u);
        ASSERT_EQ(host.size(), console.size());
        std::copy(host.begin(), host.end(), harness.memory.begin() + imageAddress);
    }

    RDP& rdp() { return harness.rdp(); }
    const std::vector<LoadOperation>& loads() const { return harness.workload->drawData.loadOperations; }

    // What the full sync does with the recorded loads, in their order.
    void replay() {
        for (const LoadOperation& load : loads()) {
            switch (load.type) {
            case LoadOperation::Type::Tile:
                rdp().executeLoadTile(load.tile, load.texture, false);
                break;
            case LoadOperation::Type::Block:
                rdp().executeLoadBlock(load.tile, load.texture);
                break;
            case LoadOperation::Type::TLUT:
                rdp().executeLoadTLUT(load.tile, load.texture, false);
                break;
            }
        }
    }

    // A tile of `siz` at TMEM word `tmem` with `line` words a row.
    void setTile(std::uint8_t tile, std::uint8_t fmt, std::uint8_t siz, std::uint16_t line, std::uint16_t tmem) {
        rdp().setTile(tile, fmt, siz, line, tmem, 0, 0, 0, 0, 0, 0, 0);
    }

    // Expects TMEM to equal `expected`, naming the first differing byte.
    void expectTMEM(const TMEM& expected) {
        for (std::uint32_t i = 0; i < RDP::tmemSize; i++) {
            if (rdp().tmemData[i] != expected[i]) {
                ADD_FAILURE() << "TMEM byte 0x" << std::hex << i << " is 0x" << unsigned(rdp().tmemData[i])
                              << ", expected 0x" << unsigned(expected[i]);
                return;
            }
        }
    }

    rdp_harness::Harness harness;
    std::vector<std::uint8_t> console; // the image in the console's byte order
};

TEST_F(tmem_load, a_16_bit_tile_row_of_8_words_copies_its_64_bytes) {
    rdp().setTextureImage(fmtRGBA, 2, 32, imageAddress);
    setTile(0, fmtRGBA, 2, 8, 0x10);
    harness.takeMarks();
    rdp().loadTile(0, 0, 0, 124, 0);

    ASSERT_EQ(loads().size(), 1u);
    const LoadOperation& load = loads()[0];
    EXPECT_EQ(load.type, LoadOperation::Type::Tile);
    EXPECT_EQ(load.tileIndex, 0);
    EXPECT_EQ(load.tile.lrs, 124);
    EXPECT_EQ(load.texture.address, imageAddress);
    EXPECT_EQ(harness.takeMarks(), rdp_harness::bit(Plix::DrawAttribute::Texture));
    EXPECT_EQ(rdp().tmemData, TMEM{}) << "recording copies nothing";

    replay();
    TMEM expected{};
    for (std::uint32_t i = 0; i < 64; i++) {
        expected[0x80 + i] = console[i];
    }
    expectTMEM(expected);
}

TEST_F(tmem_load, odd_rows_swap_the_32_bit_halves_of_each_word) {
    // 32 texels of 16 bits a row: rows of 64 bytes, one TMEM line of 8 words.
    rdp().setTextureImage(fmtRGBA, 2, 32, imageAddress);
    setTile(0, fmtRGBA, 2, 8, 0);
    rdp().loadTile(0, 0, 0, 124, 8); // rows 0 to 2
    replay();

    TMEM expected{};
    for (std::uint32_t i = 0; i < 64; i++) {
        expected[i] = console[i];
        expected[64 + (i ^ 4)] = console[64 + i];
        expected[128 + i] = console[128 + i];
    }
    expectTMEM(expected);
}

TEST_F(tmem_load, rgba32_puts_red_and_green_low_and_blue_and_alpha_high) {
    // 16 texels of 32 bits a row; a TMEM line of 4 words holds 16 texels'
    // halves.
    rdp().setTextureImage(fmtRGBA, 3, 16, imageAddress);
    setTile(0, fmtRGBA, 3, 4, 0x20);
    rdp().loadTile(0, 0, 0, 60, 4); // 2 rows of 8 words
    replay();

    TMEM expected{};
    for (std::uint32_t row = 0; row < 2; row++) {
        const std::uint32_t parity = row == 1 ? 4 : 0;
        for (std::uint32_t word = 0; word < 8; word++) {
            // Texel pair R0 G0 B0 A0 R1 G1 B1 A1.
            const std::uint8_t* texels = &console[row * 64 + word * 8];
            const std::uint32_t at = 0x100 + row * 32 + word * 4;
            const std::uint8_t low[4] = {texels[0], texels[1], texels[4], texels[5]};
            const std::uint8_t high[4] = {texels[2], texels[3], texels[6], texels[7]};
            for (std::uint32_t i = 0; i < 4; i++) {
                expected[(at + i) ^ parity] = low[i];
                expected[((at + i) ^ parity) + 0x800] = high[i];
            }
        }
    }
    expectTMEM(expected);
}

TEST_F(tmem_load, a_block_swaps_halves_each_time_dxt_counts_past_a_row) {
    struct Row {
        const char* name;
        std::uint16_t dxt;
        std::array<bool, 8> swapped; // per word
    };
    static constexpr Row rows[] = {
        {"dxt 0x800: every word", 0x800, {false, true, false, true, false, true, false, true}},
        {"dxt 0: never", 0, {}},
        {"dxt 0x400: every second word", 0x400, {false, false, true, true, false, false, true, true}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        rdp().tmemData.fill(0);
        harness.workload->drawData.loadOperations.clear();
        rdp().setTextureImage(fmtRGBA, 2, 64, imageAddress);
        setTile(7, fmtRGBA, 2, 0, 0x40);
        rdp().loadBlock(7, 0, 0, 31, row.dxt); // 32 texels: 8 words
        ASSERT_EQ(loads().size(), 1u);
        EXPECT_EQ(loads()[0].type, LoadOperation::Type::Block);
        EXPECT_EQ(loads()[0].lrt, row.dxt);
        replay();

        TMEM expected{};
        for (std::uint32_t word = 0; word < 8; word++) {
            for (std::uint32_t i = 0; i < 8; i++) {
                expected[(0x200 + word * 8 + i) ^ (row.swapped[word] ? 4 : 0)] = console[word * 8 + i];
            }
        }
        expectTMEM(expected);
    }
}

TEST_F(tmem_load, a_tlut_writes_each_entry_four_times) {
    rdp().setTextureImage(fmtRGBA, 2, 16, imageAddress);
    setTile(7, fmtRGBA, 0, 0, 0x100);
    rdp().loadTLUT(7, 0, 0, 60, 0); // 16 entries
    ASSERT_EQ(loads().size(), 1u);
    EXPECT_EQ(loads()[0].type, LoadOperation::Type::TLUT);
    replay();

    TMEM expected{};
    for (std::uint32_t entry = 0; entry < 16; entry++) {
        for (std::uint32_t copy = 0; copy < 4; copy++) {
            expected[0x800 + entry * 8 + copy * 2] = console[entry * 2];
            expected[0x800 + entry * 8 + copy * 2 + 1] = console[entry * 2 + 1];
        }
    }
    expectTMEM(expected);
}

TEST_F(tmem_load, a_load_taller_than_tmem_leaves_its_last_rows) {
    // Line 8 is 64 bytes: 64 rows fill TMEM. The console writes every row,
    // wrapping round TMEM, so later rows overwrite earlier ones; the result
    // must be the same as that. An odd number of rows skipped leaves an odd
    // row first, its halves swapped.
    struct Row {
        std::uint16_t rowCount;
        std::uint32_t firstKept; // the first row that survives
    };
    for (const Row& row : {Row{64, 0}, Row{80, 16}, Row{81, 17}}) {
        SCOPED_TRACE(row.rowCount);
        rdp().tmemData.fill(0);
        harness.workload->drawData.loadOperations.clear();
        rdp().setTextureImage(fmtRGBA, 2, 32, imageAddress);
        setTile(0, fmtRGBA, 2, 8, 0);
        rdp().loadTile(0, 0, 0, 124, std::uint16_t((row.rowCount - 1) * 4));
        replay();

        TMEM expected{};
        for (std::uint32_t written = 0; written < row.rowCount; written++) {
            for (std::uint32_t i = 0; i < 64; i++) {
                expected[((written * 64) & 0xFFF) + (i ^ (written % 2 == 1 ? 4 : 0))] = console[written * 64 + i];
            }
        }
        expectTMEM(expected);
        const std::uint32_t at = (row.firstKept * 64) & 0xFFF;
        EXPECT_EQ(rdp().tmemData[at + (row.firstKept % 2 == 1 ? 4 : 0)], console[row.firstKept * 64]);
    }
}

TEST_F(tmem_load, developer_mode_warns_twice_for_one_tlut_load) {
    harness.user.developerMode = true;
    rdp().setTextureImage(fmtRGBA, 2, 32, imageAddress);
    setTile(0, fmtRGBA, 2, 8, 0);
    rdp().loadTile(0, 0, 0, 124, 0); // matching sizes: no warning
    rdp().setTextureImage(fmtRGBA, 3, 16, imageAddress);
    setTile(7, fmtCI, 2, 0, 0x100);
    rdp().loadTLUT(7, 0, 0, 60, 0);

    const std::vector<Plix::WorkloadWarning>& warnings = harness.workload->warnings;
    ASSERT_EQ(warnings.size(), 2u);
    EXPECT_EQ(warnings[0].message, "Load Operation #1: RDP::loadTLUT called with incorrect texture image siz 3. "
                                   "Loading TLUTs that don't use 16-bit formats might not work correctly.");
    EXPECT_EQ(warnings[1].message, "Load Operation #1: RDP::loadTLUT called with incorrect tile descriptor #7 with "
                                   "siz 2. Loading TLUTs that don't use 4-bit formats as their tile size might not "
                                   "work correctly.");
    for (const Plix::WorkloadWarning& warning : warnings) {
        EXPECT_EQ(warning.kind, Plix::WorkloadWarning::Kind::LoadOperation);
        EXPECT_EQ(warning.index, 1u);
    }
    EXPECT_EQ(loads().size(), 2u) << "warnings never stop a load";

    // Tile and block loads name their own command.
    setTile(1, fmtRGBA, 1, 8, 0);
    rdp().loadTile(1, 0, 0, 124, 0);
    rdp().loadBlock(1, 0, 0, 31, 0x800);
    ASSERT_EQ(warnings.size(), 4u);
    EXPECT_EQ(warnings[2].message, "Load Operation #2: RDP::loadTile called with texture image siz 3 and tile "
                                   "descriptor #1 with siz 1. Pixel size mismatch might not work correctly.");
    EXPECT_EQ(warnings[3].message, "Load Operation #3: RDP::loadBlock called with texture image siz 3 and tile "
                                   "descriptor #1 with siz 1. Pixel size mismatch might not work correctly.");

    // Without developer mode, nothing.
    harness.user.developerMode = false;
    rdp().loadTLUT(7, 0, 0, 60, 0);
    EXPECT_EQ(warnings.size(), 4u);
}

TEST_F(tmem_load, inverted_and_out_of_range_loads_are_dropped_or_empty) {
    rdp().setTextureImage(fmtRGBA, 2, 32, imageAddress);
    setTile(0, fmtRGBA, 2, 8, 0);
    rdp().loadTile(0, 8, 0, 4, 0);         // uls > lrs: dropped
    rdp().loadBlock(0, 8, 0, 4, 0x800);    // sh < sl: dropped
    rdp().loadBlock(0, 0, 0, 2048, 0x800); // sh >= 2048: dropped
    EXPECT_TRUE(loads().empty());
    EXPECT_EQ(rdp().tiles[0].uls, 0) << "the size is stored before the checks";
    EXPECT_EQ(rdp().tiles[0].lrs, 2048);

    // Fewer than one row or entry: recorded, but they copy nothing.
    rdp().loadTile(0, 0, 8, 124, 4);
    rdp().loadTLUT(0, 0, 8, 60, 4);
    rdp().loadTLUT(0, 8, 0, 4, 0);
    // A texture image whose rows lie past guest memory.
    rdp().setTextureImage(fmtRGBA, 2, 32, rdp_harness::Harness::memorySize - 32);
    rdp().loadTile(0, 0, 0, 124, 4);
    rdp().loadBlock(0, 0, 0, 31, 0x800);
    rdp().loadTLUT(0, 0, 0, 124, 4);
    EXPECT_EQ(loads().size(), 6u);
    replay();
    EXPECT_EQ(rdp().tmemData, TMEM{});
}

TEST_F(tmem_load, reading_the_pair_being_drawn_closes_it_and_asks_for_one_tile_copy) {
    constexpr std::uint32_t framebufferAddress = 0x8000;
    for (bool copyWithGPU : {true, false}) {
        SCOPED_TRACE(copyWithGPU ? "copy with GPU" : "copy from RAM");
        rdp_harness::Harness harness;
        harness.emulator.copyWithGPU = copyWithGPU;
        RDP& rdp = harness.rdp();
        // A 64 x 32 framebuffer of 16-bit pixels, drawn in the current pair.
        Plix::Framebuffer& framebuffer = harness.state->framebufferManager.get(framebufferAddress, 2, 64, 32);
        framebuffer.writeTimestamp = harness.state->framebufferManager.nextWriteTimestamp();
        harness.workload->addFramebufferPair(framebufferAddress, 0, 2, 64, 0);
        harness.workload->framebufferPairs[0].colorDrawArea = Plix::FixedRect(0, 0, 64 * 4, 32 * 4);

        // Its top-left 32 x 16 pixels as a texture.
        rdp.setTextureImage(fmtRGBA, 2, 64, framebufferAddress);
        rdp.setTile(0, fmtRGBA, 2, 8, 0, 0, 0, 0, 0, 0, 0, 0);
        rdp.loadTile(0, 0, 0, 31 * 4, 15 * 4);

        EXPECT_EQ(harness.workload->closedPairCount, 1u);
        EXPECT_EQ(harness.workload->framebufferPairs[0].flushReason,
                  std::uint32_t(Plix::FramebufferPairFlushReason::SamplesColorImage));
        EXPECT_TRUE(rdp.colorImageChanged) << "the next primitive opens a pair for the same images";

        const std::vector<Plix::FramebufferOperation>& operations = harness.state->pendingFramebufferOperations;
        if (!copyWithGPU) {
            EXPECT_TRUE(operations.empty());
            EXPECT_TRUE(harness.state->framebufferManager.regions.empty());
            continue;
        }
        ASSERT_EQ(operations.size(), 1u);
        EXPECT_EQ(operations[0].type, Plix::FramebufferOperation::Type::CreateTileCopy);
        const Plix::FramebufferTile& tile = operations[0].createTileCopy.tile;
        EXPECT_EQ(tile.address, framebufferAddress);
        EXPECT_EQ(tile.left, 0u);
        EXPECT_EQ(tile.top, 0u);
        EXPECT_EQ(tile.right, 32u);
        EXPECT_EQ(tile.bottom, 16u);
        ASSERT_EQ(harness.state->framebufferManager.regions.size(), 1u);
        const std::uint64_t tileCopyId = operations[0].createTileCopy.tileCopyId;
        EXPECT_EQ(harness.state->framebufferManager.regions.front().tile, tile);
        EXPECT_EQ(harness.state->framebufferManager.regions.front().tileCopyId, tileCopyId);

        // The same load again finds its copy: no second operation, and the
        // region that replaces the first one names the same copy.
        rdp.loadTile(0, 0, 0, 31 * 4, 15 * 4);
        EXPECT_EQ(operations.size(), 1u);
        ASSERT_EQ(harness.state->framebufferManager.regions.size(), 1u);
        EXPECT_EQ(harness.state->framebufferManager.regions.front().tileCopyId, tileCopyId);
    }
}

TEST_F(tmem_load, a_load_outside_the_drawn_area_keeps_the_pair) {
    constexpr std::uint32_t framebufferAddress = 0x8000;
    harness.workload->addFramebufferPair(framebufferAddress, 0, 2, 64, 0);
    // Rows 0 to 7 drawn; the load reads rows 8 to 15.
    harness.workload->framebufferPairs[0].colorDrawArea = Plix::FixedRect(0, 0, 64 * 4, 8 * 4);
    rdp().setTextureImage(fmtRGBA, 2, 64, framebufferAddress);
    setTile(0, fmtRGBA, 2, 8, 0);
    rdp().loadTile(0, 0, 8 * 4, 31 * 4, 15 * 4);
    EXPECT_EQ(harness.workload->closedPairCount, 0u);
    EXPECT_FALSE(rdp().colorImageChanged);
}

TEST_F(tmem_load, the_region_hash_is_xxh3_of_the_host_bytes_and_the_four_values) {
    const std::uint64_t digest = xxhsum_fixtures::digest(fixtures, "region.bin");
    rdp().setTextureImage(fmtRGBA, 2, 32, imageAddress);
    setTile(7, fmtRGBA, 2, 8, 0);

    // Rows 1 to 3 of the 64-byte rows, up to texel 31 of the last one.
    // Without a texture cache nothing is replaced, but the hash is given.
    std::uint64_t hash = 0;
    EXPECT_FALSE(rdp().hashTileRegion(7, 0, 4, 124, 12, 2, 0, 0x1234, 0xABCD, hash));
    EXPECT_EQ(hash, digest);
    EXPECT_EQ(rdp().tiles[7].lrt, 0) << "the tile is not changed";

    // The four values are hashed after the bytes without changing the region.
    rdp().hashTileRegion(7, 0, 4, 124, 12, 2, 0, 0x1234, 0xABCC, hash);
    EXPECT_NE(hash, digest);
}

TEST_F(tmem_load, an_inverted_or_outside_region_is_not_hashed) {
    // The background commands pass the image size minus 4: an image less
    // than one texel high gives a lower-right T below the upper-left one.
    struct Row {
        const char* name;
        std::int32_t uls, ult, lrs, lrt;
        std::uint32_t imageAt;
    };
    const Row rows[] = {
        {"lrs below uls", 8, 0, 4, 12, imageAddress},
        {"lrt below ult", 0, 8, 124, 4, imageAddress},
        {"lrt of a 3-texel-high image", 0, 0, 124, 3 - 4, imageAddress},
        {"negative upper-left", -4, 0, 124, 12, imageAddress},
        {"past guest memory", 0, 0, 124, 12, rdp_harness::Harness::memorySize - 64},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        rdp().setTextureImage(fmtRGBA, 2, 32, row.imageAt);
        setTile(7, fmtRGBA, 2, 8, 0);
        std::uint64_t hash = 0x5A5A5A5A5A5A5A5Aull;
        EXPECT_FALSE(rdp().hashTileRegion(7, row.uls, row.ult, row.lrs, row.lrt, 2, 0, 0, 0, hash));
        EXPECT_EQ(hash, 0x5A5A5A5A5A5A5A5Aull);
        EXPECT_FALSE(rdp().isTileFromFramebuffer(7, row.uls, row.ult, row.lrs, row.lrt));
    }
}

TEST_F(tmem_load, a_tile_from_a_framebuffer_is_one_that_lines_up_with_its_rows) {
    constexpr std::uint32_t framebufferAddress = 0x8000;
    Plix::Framebuffer& framebuffer = harness.state->framebufferManager.get(framebufferAddress, 2, 64, 32);
    framebuffer.writeTimestamp = harness.state->framebufferManager.nextWriteTimestamp();
    rdp().setTextureImage(fmtRGBA, 2, 64, framebufferAddress);
    setTile(7, fmtRGBA, 2, 16, 0);
    EXPECT_TRUE(rdp().isTileFromFramebuffer(7, 0, 0, 63 * 4, 31 * 4));
    rdp().setTextureImage(fmtRGBA, 2, 64, 0x2000); // no framebuffer there
    EXPECT_FALSE(rdp().isTileFromFramebuffer(7, 0, 0, 63 * 4, 31 * 4));
    rdp().setTextureImage(fmtRGBA, 2, 64, framebufferAddress);
    harness.emulator.copyWithGPU = false;
    EXPECT_FALSE(rdp().isTileFromFramebuffer(7, 0, 0, 63 * 4, 31 * 4));
    EXPECT_EQ(rdp().tiles[7].lrs, 0) << "the tile is not changed";
}

} // namespace
