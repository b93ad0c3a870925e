// The replacement panel's operations on a real texture cache (on the
// recording render device) with one pack folder loaded: what the panel reads
// of the pack, and an image it adds showing in the database at once.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "app/render_worker.h"
#include "editor/replacement_panel.h"
#include "recording_render_device.h"
#include "targets/shader_library.h"
#include "temp_folder.h"
#include "textures/texture_cache.h"

namespace {

namespace fs = std::filesystem;

// The stream is a temporary, so it is closed and flushed at the end of the statement, before the
// cache reads the file; trunc replaces any earlier content.
void writeText(const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

TEST(replacement_panel_cache, the_panel_reads_and_edits_the_loaded_folder) {
    render_double::RecordingRenderDevice device;
    const std::unique_ptr<Plix::RenderWorker> direct =
        Plix::createRenderWorker(&device, "Texture Direct", Tarvis::RenderCommandListType::DIRECT);
    const std::unique_ptr<Plix::RenderWorker> copy =
        Plix::createRenderWorker(&device, "Texture Copy", Tarvis::RenderCommandListType::COPY);
    Plix::ShaderLibrary shaders{false, false};
    Plix::TextureCache cache(direct.get(), copy.get(), 1, &shaders);

    const test_files::TempFolder temp("replacement_panel_cache");
    ASSERT_FALSE(temp.path().empty());
    const fs::path pack = temp.path() / "pack";
    fs::create_directories(pack);
    // Both images are in the folder, but the database written below lists only a.png, so b.png has
    // no entry until the panel adds one.
    fs::copy_file(fs::path(DDS_FIXTURES) / "png_palette.png", pack / "a.png");
    fs::copy_file(fs::path(DDS_FIXTURES) / "png_trns.png", pack / "b.png");
    // One entry: a.png under the 16-digit hash 0000000000001234, that is 0x1234, with hash version
    // 4, which the panel reports once the folder is loaded.
    writeText(pack / "plix.json",
              R"({"configuration": {"hashVersion": 4}, "textures": [{"path": "a.png", "hashes": {"plix": "0000000000001234"}}]})");

    // The panel is made before any folder is loaded and kept afterwards, so the checks that follow
    // only pass if each call asks the cache at that moment rather than copying its state once.
    const Plix::ReplacementPanelCache panel = Plix::replacementPanelCache(cache);
    EXPECT_FALSE(panel.loadedAsSingleDirectory());
    EXPECT_EQ(panel.packDirectory(), fs::path());
    EXPECT_FALSE(panel.findReplacement(0x1234));

    // Loading the folder changes every read at once: a single directory, its path, the database
    // version and its entries.
    ASSERT_TRUE(cache.loadReplacementDirectory({pack, "pack"}));
    EXPECT_TRUE(panel.loadedAsSingleDirectory());
    EXPECT_EQ(panel.packDirectory(), pack);
    EXPECT_EQ(panel.databaseHashVersion(), 4u);
    const std::optional<Plix::ReplacementTexture> found = panel.findReplacement(0x1234);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->path, "a.png");
    EXPECT_FALSE(panel.findReplacement(0x99));

    ASSERT_TRUE(panel.addReplacement(0x99, "b.png", Plix::ReplacementShift::Auto));
    const std::optional<Plix::ReplacementTexture> added = panel.findReplacement(0x99);
    ASSERT_TRUE(added);
    EXPECT_EQ(added->path, "b"); // the database keeps names without their extension
    // Reading the entry back through findReplacement shows the new operation without reloading the
    // folder.
    panel.setReplacementOperation(0x99, Plix::ReplacementOperation::Stream);
    EXPECT_EQ(panel.findReplacement(0x99)->operation, Plix::ReplacementOperation::Stream);
}

} // namespace
