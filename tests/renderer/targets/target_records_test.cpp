// The render-target records that travel with a recorded frame.

#include <gtest/gtest.h>

#include <cstdint>

#include "targets/framebuffer_operation.h"
#include "targets/framebuffer_storage_pool.h"

namespace {

using Plix::FramebufferOperation;
using Plix::FramebufferTile;

TEST(target_records, tile_copy_operation_takes_the_tiles_address) {
    const FramebufferTile tile{0x00123400, 2, 0, 0, 8, 16, 72, 48, 64, 3};
    // The tile's first field, its address, must reappear as the operation's address, and the id 41
    // as tileCopyId.
    const FramebufferOperation operation = FramebufferOperation::makeCreateTileCopy(41, tile);
    EXPECT_EQ(FramebufferOperation::Type::CreateTileCopy, operation.type);
    EXPECT_EQ(0x00123400u, operation.createTileCopy.address);
    EXPECT_EQ(41u, operation.createTileCopy.tileCopyId);
    EXPECT_EQ(tile, operation.createTileCopy.tile);
}

TEST(target_records, reinterpretation_keeps_its_arguments) {
    FramebufferOperation::ReinterpretTile reinterpret{};
    reinterpret.srcTileCopyId = 7;
    // The destination id, size and format are each set to values that differ from the source ones,
    // so the checks below would catch a source value stored in a destination field.
    reinterpret.srcSiz = 2;
    reinterpret.srcFmt = 0;
    reinterpret.dstTileCopyId = 8;
    reinterpret.dstSiz = 1;
    reinterpret.dstFmt = 2;
    reinterpret.ulScaleS = 1;
    reinterpret.ulScaleT = 1;
    reinterpret.texelShift = {1, 0};
    reinterpret.texelMask = {1, 0};
    // This hash uses bits above 32, so a stored field that kept fewer bits would fail the check
    // below.
    reinterpret.tlutHash = 0x0123456789ABCDEF;
    reinterpret.tlutType = 0x8000;
    const FramebufferOperation operation = FramebufferOperation::makeReinterpretTile(reinterpret);
    EXPECT_EQ(FramebufferOperation::Type::ReinterpretTile, operation.type);
    const auto& stored = operation.reinterpretTile;
    EXPECT_EQ(7u, stored.srcTileCopyId);
    EXPECT_EQ(8u, stored.dstTileCopyId);
    EXPECT_EQ(1u, stored.dstSiz);
    EXPECT_EQ(2u, stored.dstFmt);
    EXPECT_EQ(1u, stored.texelShift[0]);
    EXPECT_EQ(0x0123456789ABCDEFu, stored.tlutHash);
    EXPECT_EQ(0x8000u, stored.tlutType);
}

TEST(target_records, storage_pool_frees_its_entries_for_the_next_frame) {
    Plix::FramebufferStoragePool pool;
    // A fresh pool starts its ids at 1.
    EXPECT_EQ(1u, pool.nextId);
    {
        Plix::FramebufferStorage& entry = pool.entries[1];
        entry.id = 1;
        entry.isDepth = false;
        entry.width = 320;
        entry.height = 256;
        entry.inUse = true;
    }
    {
        Plix::FramebufferStorage& entry = pool.entries[2];
        entry.id = 2;
        entry.isDepth = true;
        entry.width = 320;
        entry.height = 256;
        entry.inUse = true;
    }
    // The entries are placed in the map by hand, so nextId is set here to follow the highest id;
    // the last check shows resetUsed leaves it alone.
    pool.nextId = 3;
    pool.resetUsed();
    // resetUsed only clears inUse: both entries and their other fields stay for the next frame.
    ASSERT_EQ(2u, pool.entries.size());
    EXPECT_FALSE(pool.entries[1].inUse);
    EXPECT_FALSE(pool.entries[2].inUse);
    EXPECT_TRUE(pool.entries[2].isDepth);
    EXPECT_EQ(3u, pool.nextId);
}

TEST(target_records, storage_pool_releases_one_entry_by_id) {
    Plix::FramebufferStoragePool pool;
    for (std::uint64_t id : {1u, 2u}) {
        Plix::FramebufferStorage& entry = pool.entries[id];
        entry.id = id;
        entry.inUse = true;
    }
    // find returns nullptr for an id the pool does not hold.
    EXPECT_EQ(nullptr, pool.find(3));
    ASSERT_NE(nullptr, pool.find(2));
    EXPECT_EQ(2u, pool.find(2)->id);

    pool.release(2);
    pool.release(3); // no such entry: nothing changes
    // Both ids exist, so operator[] here inserts nothing, and the size check below still counts
    // only the two entries.
    EXPECT_TRUE(pool.entries[1].inUse);
    EXPECT_FALSE(pool.entries[2].inUse);
    // release clears the entry's inUse flag rather than erasing it.
    EXPECT_EQ(2u, pool.entries.size());
}

} // namespace
