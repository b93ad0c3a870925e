// The sprite microcodes' object texture loads and backgrounds, walked
// through the S2DEX2 table over records in the console's byte order: the
// worked examples of their document (the TLUT load and its status word, the
// strips of a copied background, a load that copies nothing, the flipped
// scaled background) and the records that would divide by zero, index a
// status word that does not exist or load rows far past the image.

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <vector>

#include "ucode_walk.h"

namespace {

using namespace Plix;
using ucode_walk::recordAt;
using ucode_walk::Walk;

constexpr std::uint32_t endList = 0xDF;
constexpr std::uint32_t objectLoad = 0x05000000;
constexpr std::uint32_t copyBackground = 0x0A000000;
constexpr std::uint32_t scaledBackground = 0x09000000;
constexpr std::uint32_t imageAt = 0x40000;

// Type, image, TMEM address and size, line and status index, flag, mask.
void placeObject(Walk& walk, std::uint32_t at, std::uint32_t type, std::uint16_t size, std::uint16_t line,
                 std::uint16_t statusIndex, std::uint32_t flag, std::uint32_t mask) {
    walk.place(at, {type, imageAt, (0x100u << 16) | size, (std::uint32_t{line} << 16) | statusIndex, flag, mask});
}

const std::vector<LoadOperation>& loads(Walk& walk) { return walk.data().loadOperations; }

TEST(background_commands, tlut_object_load_and_its_status_word) {
    Walk walk(GBIType::S2DEX2);
    placeObject(walk, recordAt, 0x30, 255, 0, 0, 1, 1);
    walk.run({objectLoad | 23, recordAt}, endList);
    ASSERT_EQ(loads(walk).size(), 1u);
    const LoadOperation& load = loads(walk)[0];
    EXPECT_EQ(load.type, LoadOperation::Type::TLUT);
    EXPECT_EQ(load.tileIndex, 7);
    EXPECT_EQ(load.lrs, 0x3FC);
    EXPECT_EQ(load.lrt, 0);
    EXPECT_EQ(walk.rsp().objStatus[0], 1u);

    walk.run({objectLoad | 23, recordAt}, endList);
    EXPECT_EQ(loads(walk).size(), 1u);
}

// Status indices 0..15 name the four words; above them the record is
// ignored instead of reaching past the RSP's status words.
TEST(background_commands, status_index_past_the_four_words_is_ignored) {
    struct Case {
        std::uint16_t statusIndex;
        std::size_t loads;
    };
    for (const Case& c : {Case{12, 1}, Case{15, 1}, Case{16, 0}, Case{0xFC, 0}}) {
        SCOPED_TRACE(c.statusIndex);
        Walk walk(GBIType::S2DEX2);
        placeObject(walk, recordAt, 0x30, 255, 0, c.statusIndex, 1, 1);
        walk.run({objectLoad | 23, recordAt}, endList);
        EXPECT_EQ(loads(walk).size(), c.loads);
    }
}

TEST(background_commands, load_of_0xFF_bytes_copies_nothing) {
    Walk walk(GBIType::S2DEX2);
    placeObject(walk, recordAt, 0x30, 255, 0, 0, 1, 1);
    placeObject(walk, recordAt + 0x100, 0x34, 63, 0x20, 0, 2, 2);
    walk.run({objectLoad | 23, recordAt}, endList);
    walk.rsp().objStatus.fill(0);
    walk.run({objectLoad | 0xFF, recordAt + 0x100}, endList);
    ASSERT_EQ(loads(walk).size(), 2u);
    EXPECT_EQ(loads(walk)[1].type, LoadOperation::Type::TLUT);
}

// Image x, width; frame x, width; image y, height; frame y, height (quarter
// pixels); image address; hash extra, format, size; palette, flip; scales;
// y origin.
struct BackgroundRecord {
    std::uint16_t imageX = 0; // 1/32 texels
    std::uint16_t imageW = 320 * 4;
    std::int16_t frameX = 0;
    std::uint16_t frameW = 320 * 4;
    std::uint16_t imageH = 240 * 4;
    std::uint16_t frameH = 240 * 4;
    std::uint8_t fmt = 0;
    std::uint8_t siz = 2;
    std::uint16_t flip = 0;
    std::uint16_t scaleW = 1024;
    std::uint16_t scaleH = 1024;
};

void placeBackground(Walk& walk, const BackgroundRecord& r) {
    walk.place(recordAt, {(std::uint32_t{r.imageX} << 16) | r.imageW, (static_cast<std::uint32_t>(static_cast<std::uint16_t>(r.frameX)) << 16) | r.frameW,
                          r.imageH, r.frameH, imageAt,
                          (std::uint32_t{r.fmt} << 8) | r.siz, r.flip, (std::uint32_t{r.scaleW} << 16) | r.scaleH,
                          0});
}

TEST(background_commands, copied_background_draws_whole_strips) {
    struct Case {
        const char* name;
        std::uint8_t fmt;
        std::uint16_t stripField;
        std::uint32_t strips;
        std::uint16_t rowsQuarter; // lrt - ult of each strip's load
    };
    for (const Case& c : {
             Case{"960 in strips of 64", 0, 64, 15, 60},
             Case{"colour-indexed halves the strip", 2, 128, 15, 60},
             Case{"strip height 0", 0, 0, 0, 0},
             Case{"strip below one row", 0, 3, 0, 0},
             Case{"colour-indexed strip of 1", 2, 1, 0, 0},
         }) {
        SCOPED_TRACE(c.name);
        Walk walk(GBIType::S2DEX2);
        BackgroundRecord record;
        record.fmt = c.fmt;
        record.siz = c.fmt == 2 ? 1 : 2;
        record.scaleH = c.stripField;
        placeBackground(walk, record);
        walk.run({copyBackground, recordAt}, endList);
        ASSERT_EQ(loads(walk).size(), c.strips);
        for (std::uint32_t i = 0; i < c.strips; i++) {
            EXPECT_EQ(loads(walk)[i].ult, 64 * i);
            EXPECT_EQ(loads(walk)[i].lrt - loads(walk)[i].ult, c.rowsQuarter);
        }
    }
}

// The record's format and size are whole bytes; the commands built from them
// keep 3 and 2 bits, so bytes with higher bits set load as their low bits
// (a size of 0x95 once reached a shift of 149 in the tile's hash).
TEST(background_commands, format_and_size_bytes_keep_their_fields_bits) {
    for (const std::uint32_t command : {copyBackground, scaledBackground}) {
        SCOPED_TRACE(command == copyBackground ? "copied" : "scaled");
        std::vector<LoadOperation> expected;
        for (const std::uint8_t high : {0x00, 0xF8}) {
            Walk walk(GBIType::S2DEX2);
            BackgroundRecord record;
            // A copy's strip height: 128 rows of a colour-indexed image.
            if (command == copyBackground) record.scaleH = 128;
            record.fmt = static_cast<std::uint8_t>(high | 2);
            record.siz = static_cast<std::uint8_t>((high & 0x94) | 1);
            placeBackground(walk, record);
            walk.run({command, recordAt}, endList);
            ASSERT_FALSE(loads(walk).empty());
            for (const LoadOperation& load : loads(walk)) {
                EXPECT_EQ(load.tile.fmt, 2);
                EXPECT_EQ(load.tile.siz, 1);
                EXPECT_EQ(load.texture.fmt, 2);
                EXPECT_EQ(load.texture.siz, 1);
            }
            if (high == 0) expected = loads(walk);
            else EXPECT_EQ(loads(walk).size(), expected.size());
        }
    }
}

// An image of 160 pixels in a frame of 320 at scale 1: Ws = 636 quarter
// pixels, over = 1280 - 636 = 644; the mirrored image sits at the right.
TEST(background_commands, flipped_scaled_background_starts_at_frame_x_plus_over) {
    struct Case {
        const char* name;
        std::uint16_t flip;
        std::int32_t left;
    };
    for (const Case& c : {Case{"flipped", 1, 644}, Case{"not flipped", 0, 0}}) {
        SCOPED_TRACE(c.name);
        Walk walk(GBIType::S2DEX2);
        BackgroundRecord record;
        record.imageW = 160 * 4;
        record.imageH = 16 * 4;
        record.frameH = 16 * 4;
        record.flip = c.flip;
        placeBackground(walk, record);
        walk.run({scaledBackground, recordAt}, endList);
        ASSERT_FALSE(loads(walk).empty());
        EXPECT_EQ(walk.state().drawCall.rect.ulx, c.left);
        EXPECT_EQ(walk.state().drawCall.rect.lrx, c.left + 636);
    }
}

// Rows per load are budget / line - B: a line the budget holds once or not at
// all leaves no row, and draws nothing; otherwise every load stays in the
// image, however wide it is.
TEST(background_commands, scaled_background_loads_stay_inside_the_image) {
    struct Case {
        const char* name;
        std::uint16_t imageW; // quarter pixels, 16-bit texels
        bool bilinear;
        bool draws;
    };
    for (const Case& c : {
             // line = (5440 + 127) / 128 + 1 = 45 words: 11 rows a load.
             Case{"narrow", 680 * 4, false, true},
             // 65532 x 8 / 128 + 1 = 4097 words: not one row.
             Case{"wider than TMEM", 65532, false, false},
             // 4800 x 8 / 128 + 1 = 301 words: one row a load, none beside the margin.
             Case{"one row, bilinear", 1200 * 4, true, false},
             Case{"one row", 1200 * 4, false, true},
         }) {
        SCOPED_TRACE(c.name);
        Walk walk(GBIType::S2DEX2);
        if (c.bilinear) {
            walk.rsp().setObjRenderMode(0x8);
            walk.harness.enhancement.fixBilerpMismatch = false;
        }
        BackgroundRecord record;
        record.imageW = c.imageW;
        record.frameW = c.imageW;
        record.imageH = 8 * 4;
        record.frameH = 8 * 4;
        placeBackground(walk, record);
        walk.run({scaledBackground, recordAt}, endList);
        EXPECT_EQ(!loads(walk).empty(), c.draws);
        for (const LoadOperation& load : loads(walk)) {
            EXPECT_LE(load.lrs, c.imageW - 4);
            EXPECT_LE(load.lrt, 8 * 4 - 4);
            EXPECT_LE(load.ult, load.lrt);
        }
    }
}

// A 16-bit image 102 texels wide and 8 rows high, at scale 1 in a frame 64
// pixels wide, scrolled to column 89.5 (image x = 89 x 32 + 16 = 2864): the
// span is 64 texels, so the strip samples columns 89.5 to 153.5, that is 89 to
// 101 and then 0 to 51. Span 64 x 32 = 2048, line = (2048 + 127) / 128 + 1 =
// 17 words of 4 texels, 512 / 17 = 30 rows a load: one strip of all 8 rows.
// Column 0 can only follow column 101 on a word boundary, so the first range
// starts 4 words before the edge, at 102 - 16 = 86 (uls 344, lrs 404, TMEM
// word 0), and the second takes the rest of the line's reach: columns 0 to
// min(154 - 102, (17 - 4) x 4) - 1 = 51 (uls 0, lrs 204) at TMEM word 4.
// Tile 0 spans 16 + 52 = 68 texels (lrs 268). In TMEM row 0, texel 3 is then
// column 89, texel 15 column 101, texel 16 column 0 and texel 67 column 51.
// The mirrored background samples the same span backwards, from the same
// loads.
TEST(background_commands, scaled_background_across_the_right_edge_loads_two_column_ranges) {
    constexpr std::uint32_t cols = 102, rows = 8;
    // Texel (row, column) holds 0x8000 | row << 8 | column: never 0, which is
    // what an unloaded TMEM texel holds.
    const auto texel = [](std::uint32_t row, std::uint32_t col) { return 0x8000u | (row << 8) | col; };
    for (const std::uint16_t flip : {std::uint16_t{0}, std::uint16_t{1}}) {
        SCOPED_TRACE(flip);
        Walk walk(GBIType::S2DEX2);
        for (std::uint32_t row = 0; row < rows; row++) {
            for (std::uint32_t col = 0; col < cols; col += 2) {
                walk.place(imageAt + (row * cols + col) * 2, {(texel(row, col) << 16) | texel(row, col + 1)});
            }
        }
        BackgroundRecord record;
        record.imageX = 89 * 32 + 16;
        record.imageW = cols * 4;
        record.imageH = rows * 4;
        record.frameW = 64 * 4;
        record.frameH = rows * 4;
        record.flip = flip;
        placeBackground(walk, record);
        walk.run({scaledBackground, recordAt}, endList);

        struct Range {
            std::uint16_t uls, lrs, tmem;
        };
        const Range expected[] = {{344, 404, 0}, {0, 204, 4}};
        ASSERT_EQ(loads(walk).size(), std::size(expected));
        for (std::size_t i = 0; i < std::size(expected); i++) {
            const LoadOperation& load = loads(walk)[i];
            EXPECT_EQ(load.uls, expected[i].uls) << i;
            EXPECT_EQ(load.lrs, expected[i].lrs) << i;
            EXPECT_EQ(load.ult, 0) << i;
            EXPECT_EQ(load.lrt, rows * 4 - 4) << i;
            EXPECT_EQ(load.tile.tmem, expected[i].tmem) << i;
            EXPECT_EQ(load.tile.line, 17) << i;
        }
        EXPECT_EQ(walk.state().rdp.tiles[0].lrs, 268);

        RDP& rdp = walk.state().rdp;
        for (const LoadOperation& load : loads(walk)) rdp.executeLoadTile(load.tile, load.texture, false);
        // Row 0 of TMEM, console byte order: texel k at bytes 2k, 2k + 1.
        const auto tmemTexel = [&](std::uint32_t k) {
            return static_cast<std::uint32_t>((rdp.tmemData[2 * k] << 8) | rdp.tmemData[2 * k + 1]);
        };
        struct Seen {
            std::uint32_t at, column;
        };
        for (const Seen& seen : {Seen{3, 89}, Seen{15, 101}, Seen{16, 0}, Seen{67, 51}}) {
            EXPECT_EQ(tmemTexel(seen.at), texel(0, seen.column)) << "TMEM texel " << seen.at;
        }
    }
}

} // namespace
