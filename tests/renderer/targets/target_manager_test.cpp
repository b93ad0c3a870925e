// The render target manager and the framebuffer cache on the recording
// device. Key hashes are checked against the digests xxhsum wrote for the
// same records (fixtures/target_manager/gen.sh).

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/render_worker.h"
#include "recording_render_device.h"
#include "targets/render_framebuffer_cache.h"
#include "targets/render_target_manager.h"
#include "xxhsum_fixtures.h"

namespace {

namespace fs = std::filesystem;
using Plix::RenderFramebufferCache;
using Plix::RenderFramebufferEntry;
using Plix::RenderFramebufferKey;
using Plix::RenderTarget;
using Plix::RenderTargetKey;
using Plix::RenderTargetManager;

const fs::path fixtures = TARGET_MANAGER_FIXTURES;

std::vector<std::uint8_t> readFixture(const char* name) { return xxhsum_fixtures::read(fixtures, name); }
std::uint64_t digest(const std::string& name) { return xxhsum_fixtures::digest(fixtures, name); }

// The records of gen.sh.
const RenderTargetKey kColor(0x00123400, 320, 2, RenderTargetKey::kColor);
const RenderTargetKey kColorWide(0x00123400, 640, 2, RenderTargetKey::kColor);
const RenderTargetKey kDepth(0x00200000, 320, 2, RenderTargetKey::kDepth);

RenderFramebufferKey pairKey(const RenderTargetKey& color, const RenderTargetKey& depth, std::uint32_t variant) {
    RenderFramebufferKey key;
    key.colorKey = color;
    key.depthKey = depth;
    key.variant = variant;
    return key;
}

template <typename Record> std::vector<std::uint8_t> bytesOf(const Record& record) {
    std::vector<std::uint8_t> bytes(sizeof(record));
    std::memcpy(bytes.data(), &record, sizeof(record));
    return bytes;
}

TEST(TargetManagerKeys, target_manager_keys_hash_their_whole_records) {
    struct Row {
        const char* file;
        std::vector<std::uint8_t> bytes;
        std::uint64_t hash;
    };
    const Row kRows[] = {
        {"key_color.bin", bytesOf(kColor), kColor.hash()},
        {"key_color_wide.bin", bytesOf(kColorWide), kColorWide.hash()},
        {"key_depth.bin", bytesOf(kDepth), kDepth.hash()},
        {"pair.bin", bytesOf(pairKey(kColor, kDepth, 0)), pairKey(kColor, kDepth, 0).hash()},
        {"pair_variant.bin", bytesOf(pairKey(kColor, kDepth, 1)), pairKey(kColor, kDepth, 1).hash()},
        {"pair_depth_only.bin", bytesOf(pairKey({}, kDepth, 0)), pairKey({}, kDepth, 0).hash()},
    };
    for (const Row& row : kRows) {
        SCOPED_TRACE(row.file);
        EXPECT_EQ(row.bytes, readFixture(row.file));
        EXPECT_EQ(row.hash, digest(row.file));
    }
}

TEST(TargetManagerKeys, target_manager_key_is_empty_without_width_or_kind) {
    EXPECT_FALSE(kColor.isEmpty());
    EXPECT_TRUE(RenderTargetKey(0x100, 0, 2, 1).isEmpty());
    EXPECT_TRUE(RenderTargetKey(0x100, 320, 2, 0).isEmpty());
    EXPECT_TRUE(RenderTargetKey().isEmpty());
}

TEST(TargetManager, target_manager_get_makes_one_empty_target_per_key) {
    RenderTargetManager manager;
    Tarvis::RenderMultisampling four;
    four.sampleCount = 4;
    manager.setMultisampling(four);
    manager.setUsesHDR(true);
    RenderTarget* color = manager.get(kColor);
    EXPECT_EQ(manager.get(kColor), color);
    EXPECT_TRUE(color->isEmpty());
    EXPECT_EQ(color->address, 0x00123400u);
    EXPECT_EQ(color->kind, RenderTargetKey::kColor);
    EXPECT_EQ(color->multisampling, four);
    EXPECT_TRUE(color->usesHDR);
    EXPECT_EQ(manager.targets.count(digest("key_color.bin")), 1u);

    // Width takes part through the hash alone: another width, another target
    // at the same address.
    RenderTarget* wide = manager.get(kColorWide);
    EXPECT_NE(wide, color);
    EXPECT_EQ(wide->address, color->address);
    EXPECT_TRUE(manager.get(kDepth)->isDepth());

    // Settings changed later are for new targets only.
    manager.setMultisampling({});
    EXPECT_EQ(manager.get(kColor)->multisampling, four);
}

TEST(TargetManager, target_manager_overrides_answer_unless_ignored) {
    RenderTargetManager manager;
    RenderTarget owned(0x00123400, 1, {}, false);
    RenderTarget replacement(0x00123400, 1, {}, false);

    // Before any owned target: ignoring overrides makes the owned one.
    manager.setOverride(kColor, &owned);
    EXPECT_EQ(manager.get(kColor), &owned);
    EXPECT_TRUE(manager.targets.empty());
    RenderTarget* mine = manager.get(kColor, true);
    EXPECT_NE(mine, &owned);
    // With an owned target present the override still wins, and a second
    // override of the same key replaces the first.
    manager.setOverride(kColor, &replacement);
    EXPECT_EQ(manager.get(kColor), &replacement);
    EXPECT_EQ(manager.get(kColor, true), mine);

    // Removing a key without an override changes nothing.
    manager.removeOverride(kDepth);
    EXPECT_EQ(manager.overrides.size(), 1u);
    EXPECT_EQ(manager.get(kColor), &replacement);

    manager.removeOverride(kColor);
    EXPECT_EQ(manager.get(kColor), mine);
}

TEST(TargetManager, target_manager_destroy_all_keeps_overrides_and_gives_fresh_targets) {
    render_double::RecordingRenderDevice device;
    const auto worker = Plix::createRenderWorker(&device, "Targets", Tarvis::RenderCommandListType::DIRECT);
    RenderTargetManager manager;
    RenderTarget outside(0x00200000, 2, {}, false);
    manager.setOverride(kDepth, &outside);
    ASSERT_TRUE(manager.get(kColor)->resize(worker.get(), 320, 240));
    EXPECT_FALSE(manager.get(kColor)->isEmpty());

    manager.destroyAll();
    EXPECT_TRUE(manager.targets.empty());
    EXPECT_EQ(manager.get(kDepth), &outside);
    EXPECT_TRUE(manager.get(kColor)->isEmpty());
}

class FramebufferCacheTest : public ::testing::Test {
protected:
    void SetUp() override {
        worker = Plix::createRenderWorker(&device, "Targets", Tarvis::RenderCommandListType::DIRECT);
        color = manager.get(kColor);
        depth = manager.get(kDepth);
        color->resize(worker.get(), 320, 240);
        depth->resize(worker.get(), 320, 240);
        device.log().clear();
    }

    std::vector<render_double::CreateFramebuffer> framebuffersMade() {
        return device.log().all<render_double::CreateFramebuffer>();
    }

    render_double::RecordingRenderDevice device;
    std::unique_ptr<Plix::RenderWorker> worker;
    RenderTargetManager manager;
    RenderTarget* color = nullptr;
    RenderTarget* depth = nullptr;
};

// Depth alone: a framebuffer with no colour attachment and its read-only
// twin. Colour alone: no twin.
TEST_F(FramebufferCacheTest, target_manager_cache_makes_the_read_only_twin_only_with_depth) {
    RenderFramebufferCache cache(&device);
    const RenderFramebufferEntry* depthOnly = cache.get(pairKey({}, kDepth, 0), nullptr, depth);
    ASSERT_NE(depthOnly, nullptr);
    ASSERT_NE(depthOnly->readOnlyDepthFramebuffer, nullptr);
    EXPECT_EQ(depthOnly->colorTextureRevision, 0u);
    EXPECT_EQ(depthOnly->depthTextureRevision, 1u);
    auto made = framebuffersMade();
    ASSERT_EQ(made.size(), 2u);
    for (std::uint32_t i = 0; i < 2; i++) {
        EXPECT_TRUE(made[i].colorAttachments.empty());
        EXPECT_EQ(made[i].depthAttachment, depth->texture.get());
        EXPECT_EQ(made[i].depthAttachmentReadOnly, i == 1);
    }

    device.log().clear();
    const RenderFramebufferEntry* colorOnly = cache.get(pairKey(kColor, {}, 0), color, nullptr);
    ASSERT_NE(colorOnly, nullptr);
    EXPECT_EQ(colorOnly->readOnlyDepthFramebuffer, nullptr);
    made = framebuffersMade();
    ASSERT_EQ(made.size(), 1u);
    EXPECT_EQ(made[0].colorAttachments, std::vector<const Tarvis::RenderTexture*>{color->texture.get()});
    EXPECT_EQ(made[0].depthAttachment, nullptr);
    EXPECT_EQ(cache.entries.count(digest("pair_depth_only.bin")), 1u);
}

// An entry is made once per key, whatever targets come later; the variant
// keeps two entries of the same keys apart; removeTarget drops every entry
// that uses the target, so the next get makes new framebuffers.
TEST_F(FramebufferCacheTest, target_manager_cache_remakes_framebuffers_after_remove_target) {
    RenderFramebufferCache cache(&device);
    const RenderFramebufferKey key = pairKey(kColor, kDepth, 0);
    const RenderFramebufferEntry* first = cache.get(key, color, depth);
    ASSERT_NE(first, nullptr);
    const Tarvis::RenderFramebuffer* framebuffer = first->framebuffer.get();
    EXPECT_EQ(cache.get(key, color, nullptr), first);
    EXPECT_EQ(first->depthTarget, depth);
    ASSERT_NE(cache.get(pairKey(kColor, kDepth, 1), color, depth), nullptr);
    ASSERT_NE(cache.get(pairKey(kColor, {}, 0), color, nullptr), nullptr);
    EXPECT_EQ(cache.entries.size(), 3u);
    EXPECT_EQ(framebuffersMade().size(), 5u);

    cache.removeTarget(depth);
    EXPECT_EQ(cache.entries.size(), 1u); // the colour-only entry stays
    EXPECT_FALSE(device.log().all<render_double::Destroyed>(framebuffer).empty());

    depth->resize(worker.get(), 640, 480);
    device.log().clear();
    const RenderFramebufferEntry* again = cache.get(key, color, depth);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(framebuffersMade().size(), 2u);
    EXPECT_EQ(again->depthTextureRevision, 2u);
    EXPECT_EQ(framebuffersMade()[0].depthAttachment, depth->texture.get());

    cache.reset();
    EXPECT_TRUE(cache.entries.empty());
}

// A target re-created behind the cache's back (the present thread resizes
// shared targets without telling the workload thread's cache) has a new
// revision: the next get makes the entry again over the new texture, and
// the framebuffers of the old texture go.
TEST_F(FramebufferCacheTest, target_manager_framebuffer_cache_revision_remakes_a_stale_entry) {
    struct Row {
        const char* name;
        bool resizeColor;
    };
    const Row kRows[] = {{"colour target grown", true}, {"depth target grown", false}};
    for (const Row& row : kRows) {
        SCOPED_TRACE(row.name);
        RenderFramebufferCache cache(&device);
        const RenderFramebufferKey key = pairKey(kColor, kDepth, 0);
        const RenderFramebufferEntry* first = cache.get(key, color, depth);
        ASSERT_NE(first, nullptr);
        const Tarvis::RenderFramebuffer* old = first->framebuffer.get();
        RenderTarget* grown = row.resizeColor ? color : depth;
        ASSERT_TRUE(grown->resize(worker.get(), grown->width + 32, grown->height));
        device.log().clear();

        const RenderFramebufferEntry* again = cache.get(key, color, depth);
        ASSERT_NE(again, nullptr);
        EXPECT_FALSE(device.log().all<render_double::Destroyed>(old).empty());
        EXPECT_EQ(framebuffersMade().size(), 2u);
        for (const Tarvis::RenderFramebuffer* framebuffer :
             {again->framebuffer.get(), again->readOnlyDepthFramebuffer.get()}) {
            ASSERT_NE(framebuffer, nullptr);
            const auto& made = static_cast<const render_double::RecordingFramebuffer*>(framebuffer)->made;
            EXPECT_EQ(made.colorAttachments, std::vector<const Tarvis::RenderTexture*>{color->texture.get()});
            EXPECT_EQ(made.depthAttachment, depth->texture.get());
        }
        EXPECT_EQ(again->colorTextureRevision, color->textureRevision);
        EXPECT_EQ(again->depthTextureRevision, depth->textureRevision);
        EXPECT_EQ(cache.entries.size(), 1u);

        // Current again: asked once more, it is kept.
        device.log().clear();
        EXPECT_EQ(cache.get(key, color, depth), again);
        EXPECT_TRUE(framebuffersMade().empty());
    }
}

// A framebuffer the device fails to make is not cached: the caller gets
// none and skips the pair, and the next get tries again. Failing the
// read-only twin counts the same.
TEST_F(FramebufferCacheTest, target_manager_cache_keeps_no_failed_framebuffer) {
    for (const std::uint32_t skip : {0u, 1u}) {
        SCOPED_TRACE(skip == 0 ? "framebuffer" : "read-only twin");
        RenderFramebufferCache cache(&device);
        const RenderFramebufferKey key = pairKey(kColor, kDepth, 0);
        device.failCreation(render_double::CreateFramebuffer::operation, skip);
        EXPECT_EQ(cache.get(key, color, depth), nullptr);
        EXPECT_TRUE(cache.entries.empty());
        const RenderFramebufferEntry* retried = cache.get(key, color, depth);
        ASSERT_NE(retried, nullptr);
        EXPECT_TRUE(retried->framebuffer->isValid());
        EXPECT_TRUE(retried->readOnlyDepthFramebuffer->isValid());
    }
}

// A target whose texture failed to create is empty: the cache makes no
// framebuffer on it and keeps nothing.
TEST_F(FramebufferCacheTest, target_manager_cache_skips_a_target_without_texture) {
    RenderTarget* broken = manager.get(kColorWide);
    device.failCreation(render_double::CreateTexture::operation);
    broken->resize(worker.get(), 640, 480);
    ASSERT_TRUE(broken->isEmpty());
    device.log().clear();
    RenderFramebufferCache cache(&device);
    EXPECT_EQ(cache.get(pairKey(kColorWide, kDepth, 0), broken, depth), nullptr);
    EXPECT_TRUE(framebuffersMade().empty());
    EXPECT_TRUE(cache.entries.empty());
}

} // namespace
