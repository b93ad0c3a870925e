// The texture map's slots, usage order and eviction, with textures that have
// no GPU objects (the map never touches them), and the replacement pool's
// references, order and byte counters. Expected frames are the worked
// examples of the eviction rule; the pool keys come from xxhsum
// (fixtures/replacement_pool/gen.sh).

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "textures/texture_map.h"
#include "xxhsum_fixtures.h"

namespace {

using Plix::ReplacementMap;
using Plix::Texture;
using Plix::TextureMap;
using Plix::TextureUse;

// Builds a bare texture with only size, level count and byte size set, so the map and pool tests
// can run without any GPU objects.
std::unique_ptr<Texture> texture(std::uint32_t width, std::uint32_t height, std::uint32_t mipmaps = 0,
                                 std::uint64_t memorySize = 0) {
    auto made = std::make_unique<Texture>();
    made->width = width;
    made->height = height;
    made->mipmaps = mipmaps;
    made->memorySize = memorySize;
    return made;
}

struct EvictionCase {
    const char* name;
    std::uint64_t lastUse; // 0: never used after creation at frame 100
    std::uint64_t keptAt;
    std::uint64_t evictedAt;
};

// The limit grows with how long a texture stayed in use after creation: a span of 0 or 5 frames
// gives 8, a span of 200 gives 128. Eviction comes when the age since last use reaches the limit,
// e.g. used until 300 with limit 128: age 127 at frame 427 keeps it, age 128 at 428 evicts it.
TEST(texture_map, eviction_waits_for_the_limit_its_use_span_gives) {
    const EvictionCase cases[] = {
        {"never used: limit 8", 0, 107, 108},
        {"used until 300: limit 128", 300, 427, 428},
        {"used until 105: limit 8", 105, 112, 113},
    };
    for (const EvictionCase& c : cases) {
        SCOPED_TRACE(c.name);
        TextureMap map;
        map.add(0xABC, 100, texture(8, 8));
        TextureUse use;
        if (c.lastUse != 0) {
            ASSERT_TRUE(map.useTexture(0xABC, c.lastUse, use));
        }
        // Starts non-empty so the next check shows that evict clears the output vector even when
        // it evicts nothing.
        std::vector<std::uint64_t> evicted{0x1};
        EXPECT_FALSE(map.evict(c.keptAt, evicted));
        EXPECT_TRUE(evicted.empty());
        EXPECT_TRUE(map.hashMap.count(0xABC));
        EXPECT_TRUE(map.evict(c.evictedAt, evicted));
        EXPECT_EQ(evicted, std::vector<std::uint64_t>{0xABC});
        EXPECT_FALSE(map.hashMap.count(0xABC));
        ASSERT_EQ(map.evictedTextures.size(), 1u);
        // Eviction nulls the slot instead of erasing it, so the indices of other slots stay put,
        // and drops the entry from the usage list.
        EXPECT_EQ(map.textures[0], nullptr);
        EXPECT_TRUE(map.usageList.empty());
    }
}

// The usage list runs from most recently used at the front to least recently used at the back; the
// comments show it after each use.
TEST(texture_map, eviction_scans_past_old_entries_and_stops_at_the_current_frame) {
    TextureMap map;
    map.add(1, 10, texture(4, 4)); // slot 0
    map.add(2, 10, texture(4, 4)); // slot 1
    map.add(3, 10, texture(4, 4)); // slot 2
    TextureUse use;
    map.useTexture(1, 50, use); // front: 1 (50), 3 (10), 2 (10)
    map.useTexture(2, 58, use); // front: 2 (58), 1 (50), 3 (10)
    std::vector<std::uint64_t> evicted;
    // At 58: 3 (limit 8, age 48) goes; 1 (limit 40, age 8) stays without
    // stopping the scan; 2 was used in this frame and stops it.
    EXPECT_TRUE(map.evict(58, evicted));
    EXPECT_EQ(evicted, std::vector<std::uint64_t>{3});
    // Only slot 2 of the evicted hash 3 is freed; slots 0 and 1 keep their textures.
    EXPECT_EQ(map.freeSlots, std::vector<std::uint32_t>{2});
}

TEST(texture_map, the_last_freed_slot_is_reused_first_with_a_higher_version) {
    TextureMap map;
    map.add(1, 0, texture(4, 4));
    map.add(2, 0, texture(4, 4));
    map.add(3, 5, texture(4, 4));
    std::vector<std::uint64_t> evicted;
    // At frame 8 hashes 1 and 2 are 8 frames old and reach the limit of 8, while hash 3 is only 3
    // frames old and stays.
    ASSERT_TRUE(map.evict(8, evicted)); // slots 0 and 1, least recently used first
    EXPECT_EQ(evicted, (std::vector<std::uint64_t>{1, 2}));
    EXPECT_EQ(map.versions[1], 1u);
    const std::uint32_t changes = map.changeCounter;

    // The free slots act as a stack: slot 1, freed last, is taken before slot 0. Its version rises
    // again, from 1 to 2, and the change counter moves by one.
    map.add(4, 9, texture(16, 2));
    EXPECT_EQ(map.hashMap.at(4), 1u);
    EXPECT_EQ(map.versions[1], 2u);
    EXPECT_EQ(map.changeCounter, changes + 1);
    EXPECT_EQ(map.freeSlots, std::vector<std::uint32_t>{0});
    EXPECT_EQ(map.hashes[1], 4u);
    // The texture list does not grow, since the new texture filled a freed slot.
    EXPECT_EQ(map.textures.size(), 3u);
}

// A miss resets only the index and the scale; the other fields keep the values set here, which the
// checks below confirm.
TEST(texture_map, use_of_an_absent_hash_reports_slot_0_and_changes_nothing) {
    TextureMap map;
    map.add(1, 0, texture(4, 4));
    map.add(2, 0, texture(4, 4));
    const auto order = map.usageList;
    TextureUse use;
    use.textureIndex = 7;
    use.scale = {3.0f, 3.0f};
    use.replaced = true;
    use.dimensions = {9.0f, 9.0f, 9.0f};
    EXPECT_FALSE(map.useTexture(0xDEAD, 4, use));
    EXPECT_EQ(use.textureIndex, 0u);
    EXPECT_EQ(use.scale, (std::array<float, 2>{1.0f, 1.0f}));
    EXPECT_TRUE(use.replaced); // not written
    EXPECT_EQ(use.dimensions.width, 9.0f);
    EXPECT_EQ(map.usageList, order);
}

// A slot whose replacement the pool owns, as the upload thread leaves it.
class ReplacedSlot : public ::testing::Test {
protected:
    void SetUp() override {
        map.add(0x77, 1, texture(32, 16));
        // Pack 0, evictable, 64 x 32 with 5 levels and 1000 bytes, twice the size of the 32 x 16
        // slot texture in each direction.
        replacement = map.replacementMap.addLoadedTexture(texture(64, 32, 5, 1000), 0, "a.dds", true, released);
        // From here the slot holds the single reference: the pool list is empty and 1000 bytes
        // count as used.
        map.setReplacement(0x77, replacement, false, true);
    }

    TextureMap map;
    Texture* replacement = nullptr;
    std::vector<std::unique_ptr<Texture>> released;
};

TEST_F(ReplacedSlot, texture_map_reports_the_replacement_only_while_enabled) {
    TextureUse use;
    ASSERT_TRUE(map.useTexture(0x77, 2, use));
    EXPECT_TRUE(use.replaced);
    // The scale is the replacement size over the slot size: 64 / 32 and 32 / 16.
    EXPECT_EQ(use.scale, (std::array<float, 2>{2.0f, 2.0f}));
    EXPECT_EQ(use.dimensions.width, 64.0f);
    EXPECT_EQ(use.dimensions.height, 32.0f);
    EXPECT_EQ(use.dimensions.mipmaps, 5.0f);
    EXPECT_TRUE(use.hasMipmaps);

    map.replacementMapEnabled = false;
    ASSERT_TRUE(map.useTexture(0x77, 3, use));
    EXPECT_FALSE(use.replaced);
    EXPECT_EQ(use.scale, (std::array<float, 2>{1.0f, 1.0f}));
    EXPECT_EQ(use.dimensions.width, 32.0f);
    EXPECT_EQ(use.dimensions.height, 16.0f);
    // The base texture was made with 0 mipmaps yet reports 1 level and no mipmaps.
    EXPECT_EQ(use.dimensions.mipmaps, 1.0f);
    EXPECT_FALSE(use.hasMipmaps);

    map.replacementMapEnabled = true;
    ASSERT_TRUE(map.useTexture(0x77, 4, use));
    EXPECT_TRUE(use.replaced);
    EXPECT_EQ(use.scale, (std::array<float, 2>{2.0f, 2.0f}));
}

// Setting the same replacement again with only the half-texel shift changed leaves the version,
// the change counter and the used bytes alone, and takes no second reference.
TEST_F(ReplacedSlot, texture_map_same_replacement_with_another_shift_changes_only_the_flag) {
    const std::uint32_t version = map.versions[0];
    const std::uint32_t changes = map.changeCounter;
    const std::uint64_t used = map.replacementMap.usedBytes;
    map.setReplacement(0x77, replacement, true, true);
    EXPECT_TRUE(map.replacementShiftHalf[0]);
    EXPECT_EQ(map.versions[0], version);
    EXPECT_EQ(map.changeCounter, changes);
    EXPECT_EQ(map.replacementMap.usedBytes, used);
    // Still one reference: one release puts it back in the pool.
    map.replacementMap.releaseTexture(replacement);
    EXPECT_EQ(map.replacementMap.poolList.front(), replacement);
    TextureUse use;
    map.useTexture(0x77, 2, use);
    EXPECT_TRUE(use.shiftHalf);
}

TEST_F(ReplacedSlot, texture_map_eviction_releases_the_slots_reference) {
    EXPECT_TRUE(map.replacementMap.poolList.empty());
    EXPECT_EQ(map.replacementMap.usedBytes, 1000u);
    std::vector<std::uint64_t> evicted;
    // Created at frame 1 and never used, the slot reaches its limit of 8 at frame 9.
    ASSERT_TRUE(map.evict(1 + 8, evicted));
    EXPECT_EQ(map.replacementMap.poolList.front(), replacement);
    EXPECT_EQ(map.replacementMap.usedBytes, 0u);
    EXPECT_EQ(map.replacementTextures[0], nullptr);
    EXPECT_FALSE(map.replacementReferenced[0]);
}

// ---- The replacement pool -------------------------------------------------------

class Pool : public ::testing::Test {
protected:
    // Every pool texture here is 4 x 4 with one level in pack 0; only its byte size and
    // evictability vary.
    Texture* add(const char* path, std::uint64_t bytes, bool evictable = true) {
        return pool.addLoadedTexture(texture(4, 4, 1, bytes), 0, path, evictable, released);
    }
    // Sets the byte limit, evicts down to it and returns the released textures in the order the
    // pool let them go.
    std::vector<const Texture*> evictDownTo(std::uint64_t limit) {
        pool.limitBytes = limit;
        released.clear();
        pool.evict(released);
        std::vector<const Texture*> order;
        for (const auto& t : released)
            order.push_back(t.get());
        return order;
    }

    ReplacementMap pool;
    std::vector<std::unique_ptr<Texture>> released;
};

// After eviction only "b" is left in the requested paths, so evicting a texture also removes its
// path there.
TEST_F(Pool, replacement_pool_evicts_never_acquired_textures_before_released_ones) {
    Texture* a = add("a", 100);
    Texture* b = add("b", 100);
    Texture* c = add("c", 100);
    Texture* d = add("d", 100);
    pool.requestedPaths.resize(1);
    pool.requestedPaths[0] = {"a", "b", "c", "d"};
    pool.acquireTexture(a);
    pool.acquireTexture(b);
    pool.releaseTexture(a); // released first
    pool.releaseTexture(b);
    EXPECT_EQ(pool.usedBytes, 0u);
    // Released textures leave the used bytes but stay in the cached bytes until evicted.
    EXPECT_EQ(pool.cachedBytes, 400u);
    // Never acquired: the most recently added first; then the one released
    // longest ago.
    EXPECT_EQ(evictDownTo(100), (std::vector<const Texture*>{d, c, a}));
    EXPECT_EQ(pool.cachedBytes, 100u);
    EXPECT_EQ(pool.getLoadedTexture(0, "a"), nullptr);
    EXPECT_EQ(pool.getLoadedTexture(0, "b"), b);
    EXPECT_EQ(pool.requestedPaths[0], (std::unordered_set<std::string>{"b"}));
    // At the limit nothing goes.
    EXPECT_TRUE(evictDownTo(100).empty());
}

TEST_F(Pool, replacement_pool_acquired_twice_and_released_once_stays_out_of_the_pool) {
    Texture* a = add("a", 50);
    Texture* b = add("b", 70);
    pool.acquireTexture(a);
    // The used bytes count a texture once however often it is acquired: 50, not 100.
    pool.acquireTexture(a);
    EXPECT_EQ(pool.usedBytes, 50u);
    pool.releaseTexture(a);
    EXPECT_EQ(pool.poolList, (std::list<Texture*>{b}));
    EXPECT_EQ(pool.usedBytes, 50u);
    // With a still held by one reference, a limit of 0 can evict only b.
    EXPECT_EQ(evictDownTo(0), (std::vector<const Texture*>{b}));
    pool.releaseTexture(a);
    EXPECT_EQ(pool.poolList, (std::list<Texture*>{a}));
    EXPECT_EQ(pool.usedBytes, 0u);
}

TEST_F(Pool, replacement_pool_never_evicts_preloaded_textures_and_clear_keeps_the_limit) {
    Texture* preloaded = add("p", 500, false);
    // The counters are raised by hand here so the later clear can be seen to zero them.
    pool.usedBytes += 500;
    pool.cachedBytes += 500;
    add("e", 10);
    EXPECT_EQ(evictDownTo(0).size(), 1u);
    EXPECT_EQ(pool.getLoadedTexture(0, "p"), preloaded);

    pool.limitBytes = 12345;
    pool.lowMipTextures["low"].texture = texture(2, 2);
    pool.singleDirectory = true;
    released.clear();
    // Clear releases the preloaded texture and the low-mip entry, 2 in all, since the evictable
    // one is already gone, and zeroes both byte counters.
    pool.clear(released);
    EXPECT_EQ(released.size(), 2u);
    EXPECT_EQ(pool.usedBytes, 0u);
    EXPECT_EQ(pool.cachedBytes, 0u);
    EXPECT_EQ(pool.limitBytes, 12345u);
    EXPECT_FALSE(pool.singleDirectory);
    EXPECT_TRUE(pool.loadedTextures.empty());
    EXPECT_TRUE(pool.lowMipTextures.empty());
}

// The key hashes the pack index together with the path, so the same path in packs 0 and 1 gives
// two keys and two entries; both are compared with xxhsum digests from the fixtures.
TEST_F(Pool, replacement_pool_same_path_in_two_packs_gives_two_keys) {
    const std::filesystem::path fixtures = REPLACEMENT_POOL_FIXTURES;
    EXPECT_EQ(Plix::replacementKey(0, "textures/wall.png"), xxhsum_fixtures::digest(fixtures, "pack0_wall"));
    EXPECT_EQ(Plix::replacementKey(1, "textures/wall.png"), xxhsum_fixtures::digest(fixtures, "pack1_wall"));
    Texture* first = pool.addLoadedTexture(texture(4, 4, 1, 1), 0, "textures/wall.png", true, released);
    Texture* second = pool.addLoadedTexture(texture(4, 4, 1, 1), 1, "textures/wall.png", true, released);
    EXPECT_NE(first, second);
    EXPECT_EQ(pool.getLoadedTexture(1, "textures/wall.png"), second);
    EXPECT_EQ(pool.loadedTextures.size(), 2u);
}

} // namespace
