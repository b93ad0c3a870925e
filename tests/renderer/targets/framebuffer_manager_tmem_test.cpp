// The framebuffer manager's view of TMEM loads: the rectangle of a
// framebuffer a load reads, and the TMEM regions that remember it.

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "targets/framebuffer_manager.h"

namespace {

using Plix::Framebuffer;
using Plix::FramebufferManager;
using Plix::FramebufferTile;
using Plix::TMEMRegion;
using Plix::TMEMRegionResult;

// Every framebuffer in these tests starts here, and every tile the manager builds is expected to
// carry this address rather than the load's start.
constexpr std::uint32_t fbAddress = 0x100000;

// One load against one framebuffer of `width` pixels at pixel size `siz`: the byte range [start,
// end), an optional line width and count, whether makeFramebufferTile accepts it, and the tile
// rectangle and line width it must then produce.
struct TileCase {
    const char* name;
    std::uint8_t siz;
    std::uint32_t width; // 240 rows each
    std::uint32_t start, end, lineWidth, lineCount;
    // When false, the remaining fields are zero and are not checked.
    bool made;
    // Right and bottom are exclusive: a load ending one pixel into row 3 gives bottom 4, as in
    // "clipped at the load's end".
    std::uint32_t left, top, right, bottom, tileLineWidth;
};

// 16-bit rows of 320 pixels are 640 bytes; 32-bit rows of 160 pixels too;
// 8-bit rows of 320 pixels are 320 bytes.
constexpr std::uint32_t row16 = 640;
// Worked example: in "one row from the middle of a row", start is 100 bytes into row 10, so pixel
// 50 at 2 bytes each. With no line width the tile runs to the row's end, so right is 320, line
// width is 320 - 50 = 270, and bottom is 11. In "line width and count", pixel 32 of row 20 with 16
// lines of 32 gives [32, 64) by [20, 36).
constexpr TileCase tileCases[] = {
    {"one row before the framebuffer moves to its first row", 2, 320, fbAddress - row16, fbAddress + 2 * row16, 0, 0,
     true, 0, 0, 320, 2, 320},
    {"start inside a pixel", 2, 320, fbAddress + 1, fbAddress + 65, 0, 0, false, 0, 0, 0, 0, 0},
    {"two rows from the middle of a row", 2, 320, fbAddress + 10 * row16 + 100, fbAddress + 12 * row16 + 100, 0, 0,
     false, 0, 0, 0, 0, 0},
    {"one row from the middle of a row", 2, 320, fbAddress + 10 * row16 + 100, fbAddress + 10 * row16 + 300, 0, 0, true,
     50, 10, 320, 11, 270},
    {"line width and count", 2, 320, fbAddress + 20 * row16 + 64, fbAddress + 35 * row16 + 128, 32, 16, true, 32, 20,
     64, 36, 32},
    {"clipped at the last row", 2, 320, fbAddress + 230 * row16, fbAddress + 250 * row16, 320, 20, true, 0, 230, 320,
     240, 320},
    {"clipped at the load's end", 2, 320, fbAddress, fbAddress + 3 * row16 + 2, 320, 10, true, 0, 0, 320, 4, 320},
    {"starting at the framebuffer's end", 2, 320, fbAddress + 240 * row16, fbAddress + 241 * row16, 0, 0, false, 0, 0,
     0, 0, 0},
    {"32-bit pixels", 3, 160, fbAddress + 2 * row16 + 40, fbAddress + 2 * row16 + 440, 0, 0, true, 10, 2, 160, 3, 150},
    {"32-bit start inside a pixel", 3, 160, fbAddress + 2, fbAddress + 64, 0, 0, false, 0, 0, 0, 0, 0},
    {"8-bit pixels", 1, 320, fbAddress + 4 * 320 + 3, fbAddress + 4 * 320 + 103, 0, 0, true, 3, 4, 320, 5, 317},
    // Row bytes 0 and pixel bytes 0: these looped forever and divided by zero.
    {"width 0", 2, 0, fbAddress - 64, fbAddress + 64, 0, 0, false, 0, 0, 0, 0, 0},
    {"4-bit pixels", 0, 320, fbAddress + 4, fbAddress + 68, 0, 0, false, 0, 0, 0, 0, 0},
};

TEST(framebuffer_manager, tile_of_a_load_lines_up_with_rows_and_pixels) {
    for (const TileCase& row : tileCases) {
        SCOPED_TRACE(row.name);
        FramebufferManager manager;
        // A fresh manager per row, so no earlier case's framebuffer or state can change the
        // result.
        Framebuffer& framebuffer = manager.get(fbAddress, row.siz, row.width, 240);
        framebuffer.fmt = 3;
        framebuffer.ditherCounts = {1, 5, 5, 0}; // Bayer, the first of the two largest
        FramebufferTile tile;
        // A sentinel address: if a refused load wrote the tile anyway, the check below would see
        // it change.
        tile.address = 0xDEAD;
        // ASSERT, so a wrong accept or refuse stops this row before the tile is compared.
        ASSERT_EQ(row.made,
                  manager.makeFramebufferTile(framebuffer, row.start, row.end, row.lineWidth, row.lineCount, tile));
        if (!row.made) {
            EXPECT_EQ(0xDEADu, tile.address) << "a refused load leaves the tile alone";
            continue;
        }
        // The whole tile is compared, so any field the manager sets beyond these also has to match
        // a default-built tile.
        FramebufferTile expected;
        expected.address = fbAddress;
        expected.siz = row.siz;
        expected.fmt = 3;
        expected.left = row.left;
        expected.top = row.top;
        expected.right = row.right;
        expected.bottom = row.bottom;
        expected.lineWidth = row.tileLineWidth;
        // Index 1 of ditherCounts, whose count of 5 ties with index 2 and comes first.
        expected.ditherMode = 1;
        EXPECT_EQ(expected, tile);
    }
}

// Lists each region's [start, end) in the manager's own order, newest first, so the tables can
// compare bounds as pairs.
std::vector<std::pair<std::uint32_t, std::uint32_t>> bounds(const FramebufferManager& manager) {
    std::vector<std::pair<std::uint32_t, std::uint32_t>> result;
    for (const TMEMRegion& region : manager.regions)
        result.emplace_back(region.start, region.end);
    return result;
}

using Bounds = std::vector<std::pair<std::uint32_t, std::uint32_t>>;

// One insertTMEMRegion call: a start word, a word count, the TMEM address mask, and whether a
// second copy goes into the upper half.
struct InsertCase {
    const char* name;
    std::uint32_t start, count, mask;
    bool bothHalves;
    Bounds regions; // newest first
};

// Worked examples: 300 & 255 is 44, so the region is [44, 60). With mask 255 and both halves, the
// twin sits 256 words up at [296, 360) and is inserted after the lower one. 500 + 20 passes 511
// but stays one region, [500, 520).
const InsertCase insertCases[] = {
    {"one half", 40, 64, 511, false, {{40, 104}}},
    {"both halves, upper newest", 40, 64, 255, true, {{296, 360}, {40, 104}}},
    {"start wrapped by the mask", 300, 16, 255, false, {{44, 60}}},
    {"not split where it passes the mask", 500, 20, 511, false, {{500, 520}}},
    {"nothing for no words", 40, 0, 511, true, {}},
};

TEST(framebuffer_manager, regions_are_inserted_at_the_masked_start) {
    for (const InsertCase& row : insertCases) {
        SCOPED_TRACE(row.name);
        FramebufferManager manager;
        TMEMRegion stale;
        // Seeded with a pointer to a local region, so the size check fails if the call appends
        // without clearing.
        std::vector<TMEMRegion*> inserted{&stale};
        // The true before the list marks new regions in use, which the loop below checks.
        manager.insertTMEMRegion(fbAddress, row.start, row.count, row.mask, row.bothHalves, true, &inserted);
        EXPECT_EQ(row.regions, bounds(manager));
        ASSERT_EQ(row.regions.size(), inserted.size()) << "the list is emptied, then gets every new region";
        for (TMEMRegion* region : inserted) {
            EXPECT_EQ(fbAddress, region->tile.address);
            EXPECT_EQ(FramebufferTile{.address = fbAddress}, region->tile) << "only the address is set";
            EXPECT_EQ(0u, region->tileCopyId);
            EXPECT_TRUE(region->inUse);
        }
    }
}

// A region filled as a load with a tile copy leaves it.
void giveTile(TMEMRegion& region, std::uint64_t id, std::uint8_t siz, std::uint8_t fmt, std::uint32_t lineWidth) {
    region.tile.siz = siz;
    region.tile.fmt = fmt;
    region.tile.left = 0;
    region.tile.top = 0;
    // The tile is lineWidth texels wide and 8 rows high, which is where lookups get their width
    // and height of 8.
    region.tile.right = lineWidth;
    region.tile.bottom = 8;
    region.tile.lineWidth = lineWidth;
    // A nonzero copy id is what findTMEMRegions reports as found; 0 means nothing was found.
    region.tileCopyId = id;
}

// The edit made to one half of a 32-bit load after both halves were given copy 7.
enum class Rgba32Change { None, UpperOtherCopy, UpperOverwritten, LowerOverwritten };

struct Rgba32Case {
    const char* name;
    Rgba32Change change;
    std::uint64_t found;
};

constexpr Rgba32Case rgba32Cases[] = {
    {"both halves carry the copy", Rgba32Change::None, 7},
    {"the upper half carries another copy", Rgba32Change::UpperOtherCopy, 0},
    {"a later load trimmed the upper half", Rgba32Change::UpperOverwritten, 0},
    {"a later load trimmed the lower half", Rgba32Change::LowerOverwritten, 0},
};

TEST(framebuffer_manager, rgba32_load_is_found_only_while_both_halves_carry_its_copy) {
    for (const Rgba32Case& row : rgba32Cases) {
        SCOPED_TRACE(row.name);
        FramebufferManager manager;
        std::vector<TMEMRegion*> inserted;
        // With mask 255 and both halves, 32 words at 16 become [16, 48) and [272, 304). The false
        // leaves them out of use.
        manager.insertTMEMRegion(fbAddress, 16, 32, 255, true, false, &inserted);
        ASSERT_EQ(2u, inserted.size());
        for (TMEMRegion* region : inserted)
            giveTile(*region, 7, 3, 0, 16);
        TMEMRegion& upper = *inserted[1]; // the lower half is inserted first
        ASSERT_EQ(16u + 256u, upper.start);
        switch (row.change) {
        case Rgba32Change::None:
            break;
        case Rgba32Change::UpperOtherCopy:
            upper.tileCopyId = 8;
            break;
        case Rgba32Change::UpperOverwritten:
            // Four words at 296 fall inside the upper region [272, 304).
            manager.discardTMEMRegions(256 + 40, 4, 511);
            break;
        case Rgba32Change::LowerOverwritten:
            // Four words at 40 fall inside the lower region [16, 48).
            manager.discardTMEMRegions(40, 4, 511);
            break;
        }
        // The read covers only the lower half's words; a 32-bit read is found only if the upper
        // twin still matches as well.
        const TMEMRegionResult result = manager.findTMEMRegions(16, 48, 16, 3, 0, false, 0);
        EXPECT_EQ(row.found, result.tileCopyId);
        if (row.found != 0) {
            // Width equals the tile's line width of 16 set by giveTile, and height equals its
            // bottom of 8.
            EXPECT_EQ(16u, result.width);
            EXPECT_EQ(8u, result.height);
            EXPECT_FALSE(result.reinterpret);
        }
    }
}

// One region before the discard, then whether it is gone, its bounds after trimming, and whether
// it still has a valid tile.
struct DiscardRegion {
    std::uint32_t start, end;
    bool removed;
    std::uint32_t startAfter, endAfter;
    bool tileKept;
};

TEST(framebuffer_manager, load_past_the_mask_discards_both_ends_of_tmem) {
    // 100 words at 480 with mask 511: [480, 512) and [0, 68).
    constexpr DiscardRegion cases[] = {
        {470, 490, false, 470, 480, false}, // reaches into the top part
        {500, 512, true, 0, 0, false},      // inside the top part
        {0, 10, true, 0, 0, false},         // inside the wrapped part
        {60, 80, false, 68, 80, false},     // reaches out of the wrapped part
        {68, 100, false, 68, 100, true},    // just after it
        {400, 480, false, 400, 480, true},  // just before the load
    };
    // All six regions live in one manager, so a single discard must handle each of them.
    FramebufferManager manager;
    for (const DiscardRegion& row : cases) {
        manager.insertTMEMRegion(fbAddress, row.start, row.end - row.start, 511, false, true, nullptr);
        // front() is the region just inserted. Its copy id of 1 + start identifies it after
        // trimming moves its bounds.
        giveTile(manager.regions.front(), 1 + row.start, 2, 0, 16);
    }
    manager.discardTMEMRegions(480, 100, 511);
    for (const DiscardRegion& row : cases) {
        SCOPED_TRACE(testing::Message() << "region [" << row.start << ", " << row.end << ")");
        const TMEMRegion* found = nullptr;
        for (const TMEMRegion& region : manager.regions) {
            if (region.tileCopyId == 1 + row.start) found = &region;
        }
        // Removed means no region with that copy id remains in the list.
        ASSERT_EQ(row.removed, found == nullptr);
        if (row.removed) continue;
        EXPECT_EQ(row.startAfter, found->start);
        EXPECT_EQ(row.endAfter, found->end);
        // Any region the discard trimmed loses its tile; the two that only touch the load's ends
        // keep theirs.
        EXPECT_EQ(row.tileKept, found->tile.isValid());
        EXPECT_TRUE(found->inUse) << "trimming keeps the in-use mark";
    }
}

TEST(framebuffer_manager, load_inside_a_region_splits_it_into_two_without_tiles) {
    FramebufferManager manager;
    manager.insertTMEMRegion(fbAddress, 0, 100, 511, false, true, nullptr);
    giveTile(manager.regions.front(), 9, 2, 0, 16);
    // Discarding [40, 60) out of [0, 100) leaves [0, 40) and [60, 100).
    manager.discardTMEMRegions(40, 20, 511);
    EXPECT_EQ((Bounds{{0, 40}, {60, 100}}), bounds(manager));
    for (const TMEMRegion& region : manager.regions) {
        EXPECT_EQ(FramebufferTile(), region.tile) << "all 32 tile bytes zeroed";
        EXPECT_EQ(9u, region.tileCopyId);
        EXPECT_TRUE(region.inUse);
    }
    // Copy id 9 survives, but with the tile zeroed the lookup finds nothing.
    EXPECT_EQ(0u, manager.findTMEMRegions(0, 8, 16, 2, 0, false, 0).tileCopyId);
}

struct LookupCase {
    const char* name;
    std::uint8_t tileSiz, tileFmt;
    std::uint32_t tileLineWidth; // also the tile's width
    std::uint32_t lineWidth;
    std::uint8_t siz, fmt;
    std::uint64_t found;
    // Expected result width and line width, checked only when found is nonzero.
    std::uint32_t width, resultLineWidth;
    bool reinterpret;
};

// A 16-bit tile 64 texels wide read in other ways; the region holds TMEM
// words [0, 64) and the read asks for [0, 32).
constexpr LookupCase lookupCases[] = {
    {"as drawn", 2, 0, 64, 64, 2, 0, 5, 64, 64, false},
    {"16-bit RGBA tile read as depth", 2, 0, 64, 64, 2, 5, 5, 64, 64, false},
    {"depth tile read as 16-bit RGBA", 2, 5, 64, 64, 2, 0, 5, 64, 64, false},
    {"other format", 2, 3, 64, 64, 2, 0, 5, 64, 64, true},
    {"8-bit tile read as drawn", 1, 2, 64, 64, 1, 2, 5, 64, 64, true},
    {"as 8-bit texels, twice as many", 2, 0, 64, 128, 1, 2, 5, 128, 64, true},
    {"as 8-bit texels of another line width", 2, 0, 64, 100, 1, 2, 0, 0, 0, false},
    {"as 32-bit texels, half as many", 2, 0, 64, 32, 3, 3, 5, 32, 32, true},
    {"same size, other line width", 2, 0, 64, 32, 2, 0, 0, 0, 0, false},
    {"smaller pixels, shorter lines", 2, 0, 64, 32, 1, 0, 0, 0, 0, false},
};

TEST(framebuffer_manager, lookup_reinterprets_other_pixel_sizes_and_formats) {
    for (const LookupCase& row : lookupCases) {
        SCOPED_TRACE(row.name);
        FramebufferManager manager;
        // Region [0, 64) gets copy 5 and is not in use, so only the tile decides the result.
        manager.insertTMEMRegion(fbAddress, 0, 64, 511, false, false, nullptr);
        giveTile(manager.regions.front(), 5, row.tileSiz, row.tileFmt, row.tileLineWidth);
        // Worked example: in "as 8-bit texels, twice as many", a line width of 128 at siz 1 is
        // found with width 128, line width 64 and reinterpret set. A line width of 100 finds
        // nothing.
        const TMEMRegionResult result = manager.findTMEMRegions(0, 32, row.lineWidth, row.siz, row.fmt, false, 0);
        ASSERT_EQ(row.found, result.tileCopyId);
        if (row.found == 0) continue;
        EXPECT_EQ(row.width, result.width);
        EXPECT_EQ(8u, result.height);
        EXPECT_EQ(row.resultLineWidth, result.lineWidth);
        // The result keeps the tile's own size and format, not the read's; reinterpret marks when
        // the read differs from it.
        EXPECT_EQ(row.tileSiz, result.siz);
        EXPECT_EQ(row.tileFmt, result.fmt);
        EXPECT_EQ(row.reinterpret, result.reinterpret);
    }
}

// One in-use region with no tile, and a read given by word range, size, format, the flag for
// checking other TMEM parts, and the palette.
struct InUseCase {
    const char* name;
    std::uint32_t regionStart, regionEnd;
    std::uint32_t readStart, readEnd;
    std::uint8_t siz, fmt;
    bool checkOther;
    std::uint32_t palette;
    bool inUse;
};

// One in-use region without a tile: it never supplies texels, but a draw
// that reads near it may need this frame's drawing.
constexpr InUseCase inUseCases[] = {
    {"overlapping the read", 20, 40, 0, 32, 2, 0, false, 0, true},
    {"beside the read", 32, 40, 0, 32, 2, 0, false, 0, false},
    {"in the upper half, not checked", 300, 310, 0, 32, 2, 0, false, 0, false},
    {"in the upper half of a 16-bit read", 300, 310, 0, 32, 2, 0, true, 0, true},
    {"the upper twin of a 32-bit RGBA read", 270, 280, 0, 32, 3, 0, true, 0, true},
    {"past the upper twin of a 32-bit RGBA read", 300, 310, 0, 32, 3, 0, true, 0, false},
    {"the palette of a 4-bit read", 288, 290, 0, 32, 0, 2, true, 2, true},
    {"another palette of a 4-bit read", 288, 290, 0, 32, 0, 2, true, 1, false},
};

TEST(framebuffer_manager, lookup_reports_regions_drawn_this_frame) {
    for (const InUseCase& row : inUseCases) {
        SCOPED_TRACE(row.name);
        FramebufferManager manager;
        manager.insertTMEMRegion(fbAddress, row.regionStart, row.regionEnd - row.regionStart, 511, false, true,
                                 nullptr);
        const TMEMRegionResult result =
            manager.findTMEMRegions(row.readStart, row.readEnd, 16, row.siz, row.fmt, row.checkOther, row.palette);
        EXPECT_EQ(row.inUse, result.inUse);
        // The region has no tile, so being in use never turns into a found copy.
        EXPECT_EQ(0u, result.tileCopyId);
        // Clears every in-use mark, so the same lookup must then report false.
        manager.clearTMEMRegionUse();
        EXPECT_FALSE(
            manager.findTMEMRegions(row.readStart, row.readEnd, 16, row.siz, row.fmt, row.checkOther, row.palette)
                .inUse);
    }
}

} // namespace
