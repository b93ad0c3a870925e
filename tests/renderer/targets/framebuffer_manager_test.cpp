// The framebuffer manager's records: framebuffers by address, what closing a
// framebuffer pair writes into them, their RAM hashes and snapshots, and the
// ids of tile copies. Digests come from xxhsum (fixtures/framebuffer_manager).

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "app/framebuffer_pair.h"
#include "app/ram_snapshot_buffer.h"
#include "targets/framebuffer_manager.h"
#include "xxhsum_fixtures.h"

namespace {

namespace fs = std::filesystem;
using Plix::FixedRect;
using Plix::Framebuffer;
using Plix::FramebufferManager;
using Plix::FramebufferPair;
using Plix::FramebufferTile;
using Plix::GuestMemoryView;

// Holds ram.bin, the tile files and the xxhsum digests the hash tests compare against.
const fs::path fixtures = FRAMEBUFFER_MANAGER_FIXTURES;

std::vector<std::uint8_t> readFixture(const char* name) { return xxhsum_fixtures::read(fixtures, name); }
std::uint64_t digest(const std::string& name) { return xxhsum_fixtures::digest(fixtures, name); }

// One manager.get call. resetCountersFirst runs resetFramebufferCounters before it, which starts a
// new frame for the height rule.
struct GetCall {
    std::uint8_t siz;
    std::uint32_t width, height;
    bool resetCountersFirst;
};
// The expected state of the framebuffer after the last call in calls.
struct GetCase {
    const char* name;
    std::vector<GetCall> calls;
    std::uint32_t height;
    bool widthChanged, sizChanged, loadedRowsReset;
};

// siz is the log2 pixel-size code: 0 is 4-bit, 2 is 16-bit, 3 is 32-bit. The 4-bit first get
// expects sizChanged false while the 16-bit one expects true, so a first get at siz 0 is not
// flagged as a size change.
const GetCase getCases[] = {
    {"heights 100 then 60 keep 100", {{2, 320, 100, false}, {2, 320, 60, false}}, 100, false, false, false},
    {"after a counter reset 60 is 60", {{2, 320, 100, false}, {2, 320, 60, true}}, 60, false, false, false},
    {"a new width takes the smaller height", {{2, 320, 100, false}, {2, 640, 60, false}}, 60, true, false, true},
    {"a new pixel size takes the smaller height", {{2, 320, 100, false}, {3, 320, 60, false}}, 60, false, true, true},
    {"first get", {{2, 320, 100, false}}, 100, true, true, true},
    {"first get of 4-bit pixels", {{0, 320, 100, false}}, 100, true, false, true},
};

TEST(framebuffer_manager, get_keeps_the_largest_height_of_a_frame) {
    constexpr std::uint32_t address = 0x100000;
    for (const GetCase& row : getCases) {
        SCOPED_TRACE(row.name);
        FramebufferManager manager;
        Framebuffer* framebuffer = nullptr;
        for (const GetCall& call : row.calls) {
            if (framebuffer != nullptr) {
                // Before each further get, the earlier result is dirtied and its flags cleared.
                // The flags and loadedRows then show only what the next get did.
                framebuffer->loadedRows = 7;
                framebuffer->clearChangeFlags();
            }
            if (call.resetCountersFirst) manager.resetFramebufferCounters();
            framebuffer = &manager.get(address, call.siz, call.width, call.height);
        }
        const GetCall& last = row.calls.back();
        EXPECT_EQ(row.height, framebuffer->height);
        EXPECT_EQ(row.height, framebuffer->frameHeight);
        EXPECT_EQ(row.widthChanged, framebuffer->widthChanged);
        EXPECT_EQ(row.sizChanged, framebuffer->sizChanged);
        EXPECT_EQ(row.loadedRowsReset ? 0u : 7u, framebuffer->loadedRows);
        // Bytes per row are (width << siz) / 2. For 320 pixels at siz 2 that is 1280 / 2 = 640, so
        // 100 rows end at address + 64000.
        EXPECT_EQ(address + ((last.width << last.siz) / 2) * row.height, framebuffer->endAddress);
        EXPECT_EQ(framebuffer, manager.find(address));
    }
}

TEST(framebuffer_manager, lookups_by_range_take_the_newest_and_skip_missing) {
    FramebufferManager manager;
    // 16 pixels at siz 2 are 32 bytes a row, times 4 rows is 0x80 bytes.
    Framebuffer& low = manager.get(0x1000, 2, 16, 4);  // [0x1000, 0x1080)
    Framebuffer& high = manager.get(0x1040, 2, 16, 4); // [0x1040, 0x10C0)
    low.writeTimestamp = manager.nextWriteTimestamp();
    high.writeTimestamp = manager.nextWriteTimestamp();
    // Timestamps start at 1, so the second call returns 2.
    EXPECT_EQ(2u, high.writeTimestamp);
    EXPECT_EQ(&high, manager.findMostRecentOverlapping(0x1000, 0x1100));
    // Ranges are half-open: [0x1000, 0x1040) ends where high begins, so only low overlaps.
    EXPECT_EQ(&low, manager.findMostRecentOverlapping(0x1000, 0x1040));
    // 0x10C0 is high's end, so nothing overlaps.
    EXPECT_EQ(nullptr, manager.findMostRecentOverlapping(0x10C0, 0x2000));
    EXPECT_EQ(nullptr, manager.find(0x2000));

    // The end 0x1041 reaches one byte into high. low is in the range too, but it is the
    // framebuffer passed in and is not marked.
    manager.markOverlapping(low, 0x1000, 0x1041);
    EXPECT_FALSE(low.overwritten) << "never itself";
    EXPECT_TRUE(high.overwritten);

    // 0x5000 holds no framebuffer and is skipped without effect.
    manager.destroyFramebuffers({0x1000, 0x5000});
    EXPECT_EQ(nullptr, manager.find(0x1000));
    EXPECT_EQ(&high, manager.find(0x1040));
}

// A pair that drew `rows` full rows of a 320-pixel 16-bit colour image.
FramebufferPair drawnPair(std::uint32_t colorAddress, std::uint32_t rows) {
    FramebufferPair pair;
    pair.colorAddress = colorAddress;
    pair.colorFormat = 0;
    pair.colorPixelSize = 2;
    pair.colorWidth = 320;
    // Draw areas are in quarter pixels, hence the factor 4.
    pair.colorDrawArea = FixedRect(0, 0, 320 * 4, static_cast<std::int32_t>(rows) * 4);
    pair.ditherUsage = {0, 2, 3, 0};
    return pair;
}

TEST(framebuffer_manager, closing_a_pair_records_what_it_drew) {
    constexpr std::uint32_t color = 0x100000;
    constexpr std::uint32_t depth = 0x200000;
    FramebufferManager manager;
    // Row 50 of a 640-byte-a-row image lies inside the 100 rows the pair draws, so this
    // framebuffer must end up overwritten.
    Framebuffer& under = manager.get(color + 640 * 50, 2, 320, 10);
    manager.insertTMEMRegion(color, 0, 16, 511, false, true, nullptr);

    FramebufferPair pair = drawnPair(color, 100);
    pair.depthAddress = depth;
    pair.depthWrite = 1;
    EXPECT_TRUE(manager.closeFramebufferPair(pair)) << "new framebuffers count as changed";
    Framebuffer* colorFramebuffer = manager.find(color);
    Framebuffer* depthFramebuffer = manager.find(depth);
    ASSERT_NE(nullptr, colorFramebuffer);
    ASSERT_NE(nullptr, depthFramebuffer);
    EXPECT_EQ(1, pair.colorChanged);
    EXPECT_EQ(1, pair.depthChanged);
    EXPECT_FALSE(colorFramebuffer->widthChanged) << "the flags move into the pair";
    EXPECT_EQ(100u, colorFramebuffer->height);
    // 320 pixels × 2 bytes × 100 rows. Depth gets the same size, with fmt 5 and siz 2 though the
    // pair sets no depth format.
    EXPECT_EQ(64000u, colorFramebuffer->ramSize);
    EXPECT_EQ(64000u, depthFramebuffer->ramSize);
    EXPECT_EQ(0, colorFramebuffer->fmt);
    EXPECT_EQ(5, depthFramebuffer->fmt);
    EXPECT_EQ(2u, depthFramebuffer->siz);
    EXPECT_EQ(1u, colorFramebuffer->writeTimestamp);
    EXPECT_EQ(1u, depthFramebuffer->writeTimestamp) << "one stamp per pair";
    EXPECT_EQ((std::array<std::uint32_t, 4>{0, 2, 3, 0}), colorFramebuffer->ditherCounts);
    EXPECT_EQ((std::array<std::uint32_t, 4>{}), depthFramebuffer->ditherCounts);
    EXPECT_TRUE(under.overwritten);
    EXPECT_FALSE(manager.regions.front().inUse) << "a changed image clears the regions' use";

    // The same images again in the frame: nothing changed, the CPU's bytes
    // count down by what was drawn, and a shorter pair keeps the height.
    manager.regions.front().inUse = true;
    // The second pair's 60 rows are 38400 bytes, yet colour drops to 70000 − 64000 = 6000, the
    // 100-row size.
    colorFramebuffer->changedBytes = 70000;
    depthFramebuffer->changedBytes = 100;
    pair = drawnPair(color, 60);
    pair.depthAddress = depth;
    pair.depthWrite = 1;
    EXPECT_FALSE(manager.closeFramebufferPair(pair));
    EXPECT_EQ(0, pair.colorChanged);
    EXPECT_EQ(0, pair.depthChanged);
    EXPECT_EQ(100u, colorFramebuffer->height);
    EXPECT_EQ(6000u, colorFramebuffer->changedBytes);
    // 100 − 64000 clamps at 0 instead of wrapping the unsigned count.
    EXPECT_EQ(0u, depthFramebuffer->changedBytes) << "not below 0";
    EXPECT_EQ(2u, colorFramebuffer->writeTimestamp);
    // Dither usage adds up across pairs: {0,2,3,0} twice.
    EXPECT_EQ((std::array<std::uint32_t, 4>{0, 4, 6, 0}), colorFramebuffer->ditherCounts);
    // Nothing changed this time, so the region's inUse set above is left as it was.
    EXPECT_TRUE(manager.regions.front().inUse);
}

// A read-only depth gets a framebuffer of the drawn height and counts as changed. It gets no RAM
// size or write stamp, so it is neither hashed nor snapshotted.
TEST(framebuffer_manager, closing_a_pair_that_only_reads_depth_leaves_its_ram_alone) {
    FramebufferManager manager;
    FramebufferPair pair = drawnPair(0x100000, 20);
    pair.depthAddress = 0x200000;
    pair.depthRead = 1;
    manager.closeFramebufferPair(pair);
    Framebuffer* depth = manager.find(0x200000);
    ASSERT_NE(nullptr, depth);
    EXPECT_EQ(1, pair.depthChanged);
    EXPECT_EQ(20u, depth->height);
    EXPECT_EQ(0u, depth->ramSize);
    EXPECT_EQ(0u, depth->writeTimestamp);
}

TEST(framebuffer_manager, closing_a_pair_of_one_row_counts_only_the_drawn_width) {
    FramebufferManager manager;
    FramebufferPair pair = drawnPair(0x100000, 1);
    // 157 quarter pixels is 39.25 pixels, rounded up to 40. With one row only that width counts:
    // 40 × 2 = 80 bytes rather than the full 640-byte row.
    pair.colorDrawArea = FixedRect(0, 0, 39 * 4 + 1, 4); // right edge rounds up to 40
    manager.closeFramebufferPair(pair);
    EXPECT_EQ(80u, manager.find(0x100000)->ramSize);
}

TEST(framebuffer_manager, closing_a_pair_that_drew_nothing_changes_nothing) {
    FramebufferManager manager;
    FramebufferPair pair = drawnPair(0x100000, 0);
    pair.colorDrawArea = FixedRect();
    // An empty area neither makes a framebuffer nor uses a timestamp, so the next stamp is still
    // 1.
    EXPECT_FALSE(manager.closeFramebufferPair(pair));
    EXPECT_TRUE(manager.framebuffers.empty());
    EXPECT_EQ(1u, manager.nextWriteTimestamp());
}

// Guest memory over the 8 KB ram.bin image, which tests may change in place through image.
struct RamFixture {
    std::vector<std::uint8_t> image = readFixture("ram.bin");
    GuestMemoryView memory{image.data(), image.size()};
    FramebufferManager manager;

    // Closes a pair that drew `rows` rows of `width` pixels at `address`.
    Framebuffer& draw(std::uint32_t address, std::uint8_t siz, std::uint16_t width, std::int32_t rows) {
        FramebufferPair pair;
        pair.colorAddress = address;
        pair.colorPixelSize = siz;
        pair.colorWidth = width;
        pair.colorDrawArea = FixedRect(0, 0, width * 4, rows * 4);
        manager.closeFramebufferPair(pair);
        return *manager.find(address);
    }
};

TEST(framebuffer_manager, ram_hashes_are_xxh3_of_the_drawn_bytes) {
    RamFixture fixture;
    // 32 pixels at siz 2 are 64 bytes × 16 rows. 48 pixels at siz 3 are (48 << 3) / 2 = 192 bytes
    // × 12 rows.
    Framebuffer& first = fixture.draw(0x400, 2, 32, 16);   // 1024 bytes
    Framebuffer& second = fixture.draw(0x1000, 3, 48, 12); // 2304 bytes
    ASSERT_EQ(1024u, first.ramSize);
    ASSERT_EQ(2304u, second.ramSize);
    fixture.manager.updateRAMHashes(fixture.memory);
    EXPECT_EQ(digest("fb_0400.bin"), first.ramHash);
    EXPECT_EQ(digest("fb_1000.bin"), second.ramHash);

    std::vector<Framebuffer*> changed{&second};
    // Unchanged memory empties the list even though &second was in it beforehand, so the list is
    // replaced rather than appended to.
    fixture.manager.detectRAMChanges(fixture.memory, changed, true);
    EXPECT_TRUE(changed.empty());

    // 0x500 lies inside [0x400, 0x800).
    fixture.image[0x500] ^= 0xFF; // the CPU writes into the first
    // With update false the change is reported but the old hash kept, so the next call reports it
    // again. With true the new hash is stored and the call after finds nothing.
    fixture.manager.detectRAMChanges(fixture.memory, changed, false);
    EXPECT_EQ(std::vector<Framebuffer*>{&first}, changed);
    EXPECT_EQ(digest("fb_0400.bin"), first.ramHash) << "kept without update";
    fixture.manager.detectRAMChanges(fixture.memory, changed, true);
    EXPECT_EQ(std::vector<Framebuffer*>{&first}, changed);
    EXPECT_EQ(digest("fb_0400_changed.bin"), first.ramHash);
    fixture.manager.detectRAMChanges(fixture.memory, changed, true);
    EXPECT_TRUE(changed.empty());
}

TEST(framebuffer_manager, ram_hashes_skip_framebuffers_not_drawn_this_frame) {
    RamFixture fixture;
    Framebuffer& framebuffer = fixture.draw(0x400, 2, 32, 16);
    // A framebuffer not drawn since the counter reset is skipped, and its hash stays 0.
    fixture.manager.resetFramebufferCounters();
    fixture.manager.updateRAMHashes(fixture.memory);
    EXPECT_EQ(0u, framebuffer.ramHash);
}

TEST(framebuffer_manager, ram_snapshots_copy_the_drawn_bytes) {
    RamFixture fixture;
    fixture.draw(0x400, 2, 32, 16);
    fixture.draw(0x1000, 3, 48, 12);
    Plix::RAMSnapshotBuffer snapshots;
    // Each entry is keyed by the step passed here plus the framebuffer's address and RAM size.
    fixture.manager.storeRAM(snapshots, fixture.memory, 3);
    for (const auto& [address, size] : {std::pair<std::uint32_t, std::uint32_t>{0x400, 1024}, {0x1000, 2304}}) {
        const Plix::RAMSnapshotEntry* entry = snapshots.findEntry(3, address, size);
        ASSERT_NE(nullptr, entry);
        EXPECT_EQ(3u, entry->step);
        ASSERT_EQ(size, entry->length);
        EXPECT_EQ(0, std::memcmp(fixture.image.data() + address, snapshots.entryData(*entry), size));
    }
    EXPECT_EQ(2u, snapshots.entries().size());
}

TEST(framebuffer_manager, framebuffer_outside_guest_memory_is_neither_hashed_nor_snapshotted) {
    RamFixture fixture; // guest memory is the 8 KB image
    Framebuffer& inside = fixture.draw(0x400, 2, 32, 16);
    // 0x1F00 + 1024 runs past the 0x2000 end of the image. 0xFFFFFF00 + 1024 wraps a 32-bit
    // address.
    Framebuffer& outside = fixture.draw(0x1F00, 2, 32, 16); // [0x1F00, 0x2300)
    Framebuffer& wrapping = fixture.draw(0xFFFFFF00, 2, 32, 16);
    Plix::RAMSnapshotBuffer snapshots;
    std::vector<Framebuffer*> changed;

    // Stderr is captured across all four calls to count what they print.
    testing::internal::CaptureStderr();
    fixture.manager.updateRAMHashes(fixture.memory);
    fixture.manager.storeRAM(snapshots, fixture.memory, 0);
    fixture.manager.detectRAMChanges(fixture.memory, changed, true);
    fixture.manager.updateRAMHashes(fixture.memory);
    const std::string printed = testing::internal::GetCapturedStderr();

    EXPECT_EQ(digest("fb_0400.bin"), inside.ramHash);
    EXPECT_EQ(0u, outside.ramHash);
    EXPECT_EQ(0u, wrapping.ramHash);
    ASSERT_EQ(1u, snapshots.entries().size());
    EXPECT_EQ(0x400u, snapshots.entries()[0].addressKey);
    EXPECT_TRUE(changed.empty());
    // Two framebuffers outside memory and four calls still print a single line.
    EXPECT_EQ(1, std::count(printed.begin(), printed.end(), '\n')) << printed;
    EXPECT_NE(std::string::npos, printed.find("outside guest memory")) << printed;
}

// Each tile's bytes must equal its fixture file, so the field order and padding the hash reads are
// pinned down.
TEST(framebuffer_manager, tile_hash_is_xxh3_of_its_32_bytes) {
    struct TileCase {
        const char* file;
        FramebufferTile tile;
    };
    const TileCase cases[] = {
        {"tile_a.bin", {0x00123400, 2, 0, 0, 8, 16, 72, 48, 64, 3}},
        {"tile_b.bin", {0x003FF000, 3, 5, 0, 0, 0, 320, 1, 320, 0}},
    };
    for (const TileCase& row : cases) {
        SCOPED_TRACE(row.file);
        const std::vector<std::uint8_t> bytes = readFixture(row.file);
        ASSERT_EQ(sizeof(FramebufferTile), bytes.size());
        EXPECT_EQ(0, std::memcmp(&row.tile, bytes.data(), bytes.size())) << "the layout the hash covers";
        EXPECT_EQ(digest(row.file), FramebufferTile::hash(row.tile));
    }
}

// Valid only with right > left and bottom > top. Zero width, zero height and inverted edges all
// fail.
TEST(framebuffer_manager, tile_is_valid_only_with_an_area) {
    struct ValidCase {
        std::uint32_t left, top, right, bottom;
        bool valid;
    };
    constexpr ValidCase cases[] = {
        {0, 0, 1, 1, true}, {5, 5, 5, 9, false}, {5, 5, 9, 5, false}, {9, 0, 5, 4, false}, {0, 0, 0, 0, false},
    };
    for (const ValidCase& row : cases) {
        FramebufferTile tile;
        tile.left = row.left;
        tile.top = row.top;
        tile.right = row.right;
        tile.bottom = row.bottom;
        EXPECT_EQ(row.valid, tile.isValid()) << row.left << "," << row.top << " " << row.right << "," << row.bottom;
    }
}

struct AcquireCase {
    const char* name;
    // The first acquisition is 33 × 20.
    bool textured;                  // the earlier copy has a 64 x 32 texture
    std::uint32_t generationsLater; // generations between the two acquisitions
    std::uint32_t width, height;    // of the second acquisition
    bool reused;
};

constexpr std::uint32_t inFlight = FramebufferManager::defaultWorkloadsInFlight;
// Reuse needs a texture, at least inFlight generations since the earlier copy, and a size that
// fits the 64 × 32 texture. 40 × 20 fits, but 40 × 40 is taller than 32.
constexpr AcquireCase acquireCases[] = {
    {"same generation, same size", false, 0, 40, 20, false},
    {"same generation, textured", true, 0, 40, 20, false},
    {"textured, its frame still in flight", true, inFlight - 1, 40, 20, false},
    {"textured, its frame drawn", true, inFlight, 40, 20, true},
    {"textured, its frame drawn, another size", true, inFlight, 40, 40, false},
    {"never textured, its frame drawn", false, inFlight, 40, 20, false},
};

TEST(framebuffer_manager, tile_copy_ids_are_new_unless_a_drawn_texture_fits) {
    for (const AcquireCase& row : acquireCases) {
        SCOPED_TRACE(row.name);
        FramebufferManager manager;
        EXPECT_EQ(1u, manager.acquireTileCopyId(33, 20)) << "the first id of an empty map";
        if (row.textured) {
            manager.tileCopies.at(1).textureWidth = 64;
            manager.tileCopies.at(1).textureHeight = 32;
        }
        // Each resetTracking advances the tile-copy generation by one.
        for (std::uint32_t i = 0; i < row.generationsLater; i++)
            manager.resetTracking();
        const std::uint64_t id = manager.acquireTileCopyId(row.width, row.height);
        EXPECT_EQ(row.reused ? 1u : 2u, id);
        const Plix::TileCopy& copy = manager.tileCopies.at(id);
        EXPECT_EQ(id, copy.id);
        // A reused copy takes the new width and height rather than keeping the old 33 × 20.
        EXPECT_EQ(row.width, copy.width);
        EXPECT_EQ(row.height, copy.height);
        // Every acquisition stamps the copy with the current generation.
        EXPECT_EQ(manager.tileCopyGeneration(), copy.lastGeneration);
    }
}

TEST(framebuffer_manager, tile_copy_ids_keep_counting_after_the_copies_are_destroyed) {
    FramebufferManager manager;
    manager.acquireTileCopyId(16, 16);
    manager.acquireTileCopyId(16, 16);
    manager.destroyTileCopies();
    EXPECT_TRUE(manager.tileCopies.empty());
    // Ids 1 and 2 are not handed out again after the map is emptied.
    EXPECT_EQ(3u, manager.acquireTileCopyId(16, 16));
}

// The recording's copies never get textures. Frames go round a ring of
// workloads: at the end of a frame the next slot is begun, which waits until
// that slot's earlier frame was drawn, and then the tracking is reset.
TEST(framebuffer_manager, tile_copy_map_stays_bounded_over_a_long_run) {
    FramebufferManager manager;
    std::array<std::set<std::uint64_t>, inFlight> carried; // ids each slot's frame carries
    std::size_t mostEntries = 0;
    for (std::uint32_t frame = 0; frame < 10000; frame++) {
        // Each frame uses ring slot frame % inFlight and makes 1 to 5 copies of distinct widths,
        // 16 + 8k.
        std::set<std::uint64_t>& current = carried[frame % inFlight];
        const std::uint32_t copies = 1 + frame % 5;
        for (std::uint32_t k = 0; k < copies; k++) {
            const std::uint64_t id = manager.acquireTileCopyId(16 + 8 * k, 16);
            // A new id must not belong to any frame that may still be in flight.
            for (const auto& ids : carried) {
                ASSERT_FALSE(ids.contains(id)) << "id " << id << " handed out again in frame " << frame;
            }
            current.insert(id);
        }
        mostEntries = std::max(mostEntries, manager.tileCopies.size());
        // Beginning the next slot waits until its earlier frame was drawn, so its ids are free
        // again.
        carried[(frame + 1) % inFlight].clear();
        manager.resetTracking();
    }
    std::size_t named = 0;
    for (const auto& ids : carried)
        named += ids.size();
    // The map keeps no more entries than the in-flight frames still name, and each entry must be
    // one of them.
    EXPECT_LE(manager.tileCopies.size(), named);
    for (const auto& [id, copy] : manager.tileCopies) {
        EXPECT_TRUE(std::any_of(carried.begin(), carried.end(), [&](const auto& ids) { return ids.contains(id); }))
            << "id " << id << " is named by no frame in flight";
    }
    // At most 5 copies for each of the inFlight slots at the peak.
    EXPECT_LE(mostEntries, inFlight * 5);
}

} // namespace
