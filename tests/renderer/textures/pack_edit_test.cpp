// Editing a folder loaded as a texture pack, on the recording render device:
// images assigned to hashes, entry and default edits, and the saved
// "plix.json" with the file it leaves at the old path. Images are told apart
// by size: png_palette.png is 16 x 16, png_trns.png 8 x 8.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "recording_render_device.h"
#include "recording_texture_workers.h"
#include "temp_folder.h"
#include "textures/texture_cache.h"

namespace {

using namespace render_double;
namespace fs = std::filesystem;

// Reads the whole file in binary mode, so saved text compares byte for byte; a file that does not
// open reads as an empty string.
std::string readText(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// Makes the parent folders first. The temporary stream is flushed and closed at the end of the
// statement, so the text is on disk before the next line reads it.
void writeText(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// The fixture uses direct, copy, shaders and device, which come from RecordingTextureWorkers. Each
// test gets its own temporary folder holding pack/a.png and pack/b.png, and a cache built over
// those workers.
class PackEditTest : protected RecordingTextureWorkers, public ::testing::Test {
protected:
    void SetUp() override {
        // A temporary folder with no path stops the test before any path is built from it.
        ASSERT_FALSE(temp.path().empty());
        cache = std::make_unique<Plix::TextureCache>(direct.get(), copy.get(), 1, &shaders);
        // Room for every image: nothing is evicted behind the tests' back.
        cache->setReplacementPoolLimit(std::uint64_t{1} << 30);
        fs::create_directories(folder);
        // copy_file throws if the target exists, which a fresh temporary folder rules out.
        fs::copy_file(fs::path(DDS_FIXTURES) / "png_palette.png", folder / "a.png");
        fs::copy_file(fs::path(DDS_FIXTURES) / "png_trns.png", folder / "b.png");
    }

    // Loads the folder as the single directory named "pack". That name is what the outcome lines
    // quote, and single-directory loading is what lets a save go through.
    bool load() { return cache->loadReplacementDirectory({folder, "pack"}); }

    // Queues the texture and waits for every batch queued before it.
    void upload(std::uint64_t hash) {
        // 4096 bytes of value 1 as a 4 x 4 TMEM upload. Tests also upload an unused hash after an
        // edit: because of the wait, the edit has reached the texture map before the next check.
        const std::vector<std::uint8_t> tmem(4096, 1);
        cache->queueGPUUploadTMEM(hash, 0, tmem.data(), 4096, 4, 4, 0, Plix::TileDescriptor{}, false);
        cache->waitForGPUUploads();
    }

    // Gives 0 when the hash has no replacement, so a missing image and a wrong one fail
    // differently. The EXPECT fails when the hash is not in the map at all.
    float replacementWidth(std::uint64_t hash) {
        Plix::TextureUse use;
        EXPECT_TRUE(cache->useTexture(hash, 0, use));
        return use.replaced ? use.dimensions.width : 0.0f;
    }

    // Unlike replacementWidth, this does not check that the hash is found; it reads whatever the
    // lookup left in use.
    bool shiftHalf(std::uint64_t hash) {
        Plix::TextureUse use;
        cache->useTexture(hash, 0, use);
        return use.shiftHalf;
    }

    // Counts every texture the device made: TMEM textures of uploads as well as replacement
    // images.
    std::size_t texturesMade() { return device.log().count("RenderDevice::createTexture"); }

    // Parsing throws on a missing or malformed file, and that fails the test.
    nlohmann::json saved() { return nlohmann::json::parse(readText(folder / "plix.json")); }

    // Declared before folder because folder is initialised from temp.path(); reversing the order
    // would read an unbuilt member.
    test_files::TempFolder temp{"pack_edit"};
    fs::path folder = temp.path() / "pack";
    std::unique_ptr<Plix::TextureCache> cache;
};

TEST_F(PackEditTest, pack_edit_adding_replaces_per_hash_and_reuses_loaded_files) {
    ASSERT_TRUE(load());
    upload(0x11);
    upload(0x12);
    // At this point the device has made the two TMEM textures of 0x11 and 0x12.
    const std::size_t before = texturesMade();
    ASSERT_TRUE(cache->addReplacement(0x11, "a.png", Plix::ReplacementShift::Auto));
    // Second entry for the same hash, with its own shift; the saved database below keeps only this
    // one for 0x11.
    ASSERT_TRUE(cache->addReplacement(0x11, "b.png", Plix::ReplacementShift::None));
    // The upload of an unused hash makes the two edits take effect before the width is read.
    upload(0x90);
    EXPECT_EQ(replacementWidth(0x11), 8.0f) << "the second file wins";
    const std::size_t made = texturesMade();
    // a.png stays loaded for its path: another hash takes it as it is.
    ASSERT_TRUE(cache->addReplacement(0x12, "a.png", Plix::ReplacementShift::Auto));
    upload(0x91);
    EXPECT_EQ(replacementWidth(0x12), 16.0f);
    // The upload of 0x91 made one texture, so made + 1; a.png was not decoded again for 0x12.
    EXPECT_EQ(texturesMade(), made + 1) << "only the TMEM texture of the upload, no image loaded again";
    // Worked count: a.png and b.png images plus the TMEM texture of 0x90 gives 3.
    EXPECT_EQ(made - before, 2u + 1u) << "two images and one TMEM texture";

    // A file absent from the pack is refused, and 0x13 gets no entry.
    EXPECT_FALSE(cache->addReplacement(0x13, "missing.png", Plix::ReplacementShift::Auto));
    // A path the inspector gives must not reach outside the pack.
    fs::copy_file(folder / "a.png", temp.path() / "outside.png");
    // "../outside.png" resolves to temp/outside.png, one level above the pack. It is refused
    // although the file exists.
    EXPECT_FALSE(cache->addReplacement(0x13, "../outside.png", Plix::ReplacementShift::Auto));
    ASSERT_TRUE(cache->saveReplacementDatabase());
    // Two entries, because 0x13 was never added. Paths are saved without their extension, and 0x11
    // is written as 16 zero-padded hex digits.
    const nlohmann::json textures = saved()["textures"];
    ASSERT_EQ(textures.size(), 2u) << textures.dump();
    EXPECT_EQ(textures[0]["path"], "b");
    EXPECT_EQ(textures[0]["hashes"]["plix"], "0000000000000011");
    EXPECT_EQ(textures[0]["shift"], "none");
    EXPECT_EQ(textures[1]["path"], "a");
}

TEST_F(PackEditTest, pack_edit_shift_edits_touch_listed_hashes_only) {
    // One entry for 0x21 with no shift of its own, so its shift comes from the default.
    writeText(folder / "plix.json", R"({"textures": [{"path": "a", "hashes": {"plix": "21"}, "operation": "stall"}]})");
    ASSERT_TRUE(load());
    upload(0x21);
    ASSERT_TRUE(shiftHalf(0x21)) << "the default shift is half";
    ASSERT_TRUE(cache->saveReplacementDatabase());
    // Baseline text; later saves are compared against it byte for byte.
    const std::string first = readText(folder / "plix.json");

    // 0x77 has no entry, so this edit must neither add one nor change the file.
    cache->setReplacementShift(0x77, Plix::ReplacementShift::None);
    ASSERT_TRUE(cache->saveReplacementDatabase());
    EXPECT_EQ(readText(folder / "plix.json"), first) << "an unlisted hash changes nothing";

    cache->setReplacementShift(0x21, Plix::ReplacementShift::None);
    // Flushes the shift edit before reading it back.
    upload(0x92);
    EXPECT_FALSE(shiftHalf(0x21));
    cache->setReplacementDefaultShift(Plix::ReplacementShift::Half);
    // Auto defers to the default, which is now Half, so the hash shifts again.
    cache->setReplacementShift(0x21, Plix::ReplacementShift::Auto);
    upload(0x93);
    EXPECT_TRUE(shiftHalf(0x21));
    ASSERT_TRUE(cache->saveReplacementDatabase());
    // An entry left at Auto is written without a "shift" key.
    EXPECT_FALSE(saved()["textures"][0].contains("shift")) << "auto is the entry's default";
}

TEST_F(PackEditTest, pack_edit_two_saves_leave_the_new_file_and_the_previous_one) {
    ASSERT_TRUE(load());
    ASSERT_TRUE(cache->addReplacement(0x31, "a.png", Plix::ReplacementShift::Auto));
    ASSERT_TRUE(cache->saveReplacementDatabase());
    const std::string first = readText(folder / "plix.json");
    ASSERT_TRUE(cache->addReplacement(0x32, "b.png", Plix::ReplacementShift::Auto));
    ASSERT_TRUE(cache->saveReplacementDatabase());
    // The second save moved the first database to plix.json.old.
    EXPECT_EQ(readText(folder / "plix.json.old"), first);
    EXPECT_EQ(saved()["textures"].size(), 2u);
    std::vector<std::string> names;
    for (const auto& file : fs::directory_iterator(folder))
        names.push_back(file.path().filename().string());
    std::sort(names.begin(), names.end());
    // Exactly these four names: no plix.json.new or other side file is left behind.
    EXPECT_EQ(names, (std::vector<std::string>{"a.png", "b.png", "plix.json", "plix.json.old"}));
}

// A save puts a new database in place by a rename, and it keeps the old
// one's permission bits (and, for root, its owner and group).
TEST_F(PackEditTest, pack_edit_save_keeps_the_databases_bits_and_owner) {
    const fs::path database = folder / "plix.json";
    writeText(database, R"({"textures": []})");
    // Only root can hand the file to another owner and group. For anyone else, the owner checks
    // below compare the test user with itself.
    const bool root = geteuid() == 0;
    if (root) {
        ASSERT_EQ(chown(database.c_str(), 4242, 4343), 0);
    }
    // 02640 is set-group-id plus read/write for the owner and read for the group.
    ASSERT_EQ(chmod(database.c_str(), 02640), 0);
    struct stat before = {};
    ASSERT_EQ(stat(database.c_str(), &before), 0);
    if ((before.st_mode & 07777) != 02640) GTEST_SKIP() << "the file system does not keep the set-group-id bit";
    ASSERT_TRUE(load());
    ASSERT_TRUE(cache->addReplacement(0x41, "a.png", Plix::ReplacementShift::Auto));
    ASSERT_TRUE(cache->saveReplacementDatabase());
    EXPECT_EQ(saved()["textures"].size(), 1u);
    struct stat after = {};
    ASSERT_EQ(stat(database.c_str(), &after), 0);
    // A different inode shows that a new file replaced the old one, rather than the old one being
    // rewritten.
    EXPECT_NE(after.st_ino, before.st_ino) << "not put in place by a rename";
    EXPECT_EQ(after.st_mode & 07777, 02640u) << std::oct << (after.st_mode & 07777);
    EXPECT_EQ(after.st_uid, before.st_uid);
    EXPECT_EQ(after.st_gid, before.st_gid);
}

// What a pack may have planted next to its database before it is loaded and
// saved: links out of it, a dangling link, and things that are no file.
enum class Planted { nothing, file, link, danglingLink, fifo, folder, busyFolder };

// One row of the planted-file table. Rows with a null refusal must save; the others must fail with
// that text.
struct PlantedCase {
    const char* name;
    Planted database;    // at "plix.json"
    Planted newFile;     // at "plix.json.new"
    Planted oldFile;     // at "plix.json.old"
    const char* refusal; // in the outcome line of a refused save; null when it saves
};

TEST_F(PackEditTest, pack_save_link_never_writes_through_what_the_pack_planted) {
    // Every row whose database is anything but nothing or a plain file is refused. Links or a
    // dangling link at the side paths are worked around, while a side folder that holds a file
    // stops the save.
    const PlantedCase cases[] = {
        {"side file links out", Planted::nothing, Planted::link, Planted::nothing, nullptr},
        {"side file links out over a database", Planted::file, Planted::link, Planted::nothing, nullptr},
        {"side file links to nothing yet", Planted::nothing, Planted::danglingLink, Planted::nothing, nullptr},
        {"old file links out", Planted::file, Planted::nothing, Planted::link, nullptr},
        {"all three link out", Planted::link, Planted::link, Planted::link, "is a link"},
        {"database links out", Planted::link, Planted::nothing, Planted::nothing, "is a link"},
        {"database links to nothing yet", Planted::danglingLink, Planted::nothing, Planted::nothing, "is a link"},
        {"database is a pipe", Planted::fifo, Planted::nothing, Planted::nothing, "is not a regular file"},
        {"database is a folder", Planted::folder, Planted::nothing, Planted::nothing, "is a folder"},
        {"side file is a folder with files", Planted::nothing, Planted::busyFolder, Planted::nothing,
         "plix.json.new\" could not be written"},
    };
    // A database with one entry for 0x61, written when a row plants a file. After the save adds
    // 0x62, it holds two entries.
    const std::string database = R"({"textures": [{"path": "a", "hashes": {"plix": "61"}}]})";
    const std::string outsideText = "someone else's file\n";
    for (const PlantedCase& row : cases) {
        SCOPED_TRACE(row.name);
        // remove_all is used because an earlier row may have left a folder with a file in it. On a
        // link it removes the link, not its target.
        fs::remove_all(folder / "plix.json");
        fs::remove_all(folder / "plix.json.new");
        fs::remove_all(folder / "plix.json.old");
        const fs::path outside = temp.path() / "outside";
        const fs::path nowhere = temp.path() / "nowhere";
        // Rewritten for each row, so the check below compares against fresh text.
        writeText(outside, outsideText);
        // Keeps nowhere absent, so the dangling links dangle and any write through them would show
        // up.
        fs::remove(nowhere);
        // An ASSERT_EQ inside this lambda returns only from the lambda; the row goes on.
        const auto plant = [&](Planted kind, const fs::path& at) {
            switch (kind) {
            case Planted::nothing:
                break;
            case Planted::file:
                writeText(at, database);
                break;
            case Planted::link:
                fs::create_symlink(outside, at);
                break;
            case Planted::danglingLink:
                fs::create_symlink(nowhere, at);
                break;
            case Planted::fifo:
                ASSERT_EQ(mkfifo(at.c_str(), 0600), 0);
                break;
            case Planted::folder:
                fs::create_directories(at);
                break;
            case Planted::busyFolder:
                // Creates at as a folder holding one file, so it can be neither overwritten nor
                // removed as an empty folder.
                writeText(at / "inside", "x");
                break;
            }
        };
        plant(row.database, folder / "plix.json");
        plant(row.newFile, folder / "plix.json.new");
        plant(row.oldFile, folder / "plix.json.old");
        // symlink_status gives the type of the link itself, not its target; the refusal branch
        // compares against it.
        const fs::file_type databaseType = fs::symlink_status(folder / "plix.json").type();

        // The save's outcome must also be printed on standard error, so it is captured here.
        testing::internal::CaptureStderr();
        // Each row loads the pack again, so the cache reads whatever that row planted as the
        // database.
        ASSERT_TRUE(load());
        ASSERT_TRUE(cache->addReplacement(0x62, "b.png", Plix::ReplacementShift::Auto));
        const bool saved = cache->saveReplacementDatabase();
        const std::string said = testing::internal::GetCapturedStderr();

        // Whatever the row, nothing may write through a link to outside or create its missing
        // target.
        EXPECT_EQ(readText(outside), outsideText);
        EXPECT_FALSE(fs::exists(nowhere));
        const std::string outcome = cache->lastPackOutcome();
        EXPECT_NE(outcome.find("\"pack\""), std::string::npos) << outcome;
        EXPECT_NE(said.find(outcome), std::string::npos) << "said on standard error too: " << said;
        if (row.refusal != nullptr) {
            EXPECT_FALSE(saved);
            EXPECT_NE(outcome.find("not saved"), std::string::npos) << outcome;
            EXPECT_NE(outcome.find(row.refusal), std::string::npos) << outcome;
            EXPECT_NE(outcome.find("plix.json"), std::string::npos) << outcome;
            EXPECT_EQ(fs::symlink_status(folder / "plix.json").type(), databaseType) << "left as it was";
            if (row.newFile == Planted::nothing) {
                // symlink_status is used so that a dangling link left at the path still counts as
                // existing.
                EXPECT_FALSE(fs::exists(fs::symlink_status(folder / "plix.json.new")));
            }
            continue;
        }
        EXPECT_TRUE(saved);
        ASSERT_TRUE(fs::is_regular_file(fs::symlink_status(folder / "plix.json")));
        EXPECT_EQ(outcome, "Texture pack \"pack\" saved to \"" + (folder / "plix.json").string() + "\".");
        // this-> is needed because the local bool saved hides the fixture's function.
        const nlohmann::json written = this->saved();
        // Worked count: with a planted file the entries are 0x61 and 0x62, giving 2; otherwise
        // only 0x62, giving 1.
        ASSERT_EQ(written["textures"].size(), row.database == Planted::file ? 2u : 1u) << written.dump();
        EXPECT_FALSE(fs::exists(fs::symlink_status(folder / "plix.json.new")));
        if (row.database == Planted::file) {
            // The previous database is kept as a file of the pack.
            ASSERT_TRUE(fs::is_regular_file(fs::symlink_status(folder / "plix.json.old")));
            EXPECT_EQ(readText(folder / "plix.json.old"), database);
        }
    }
}

TEST_F(PackEditTest, pack_edit_refused_with_two_folders_loaded) {
    fs::create_directories(temp.path() / "other");
    // Both folders are loaded together. From here on every edit and every save must be refused.
    ASSERT_TRUE(cache->loadReplacementDirectories({{folder, "pack"}, {temp.path() / "other", "other"}}));
    upload(0x41);
    EXPECT_FALSE(cache->addReplacement(0x41, "a.png", Plix::ReplacementShift::Auto));
    cache->setReplacementShift(0x41, Plix::ReplacementShift::None);
    cache->setReplacementOperation(0x41, Plix::ReplacementOperation::Stall);
    cache->setReplacementDefaultShift(Plix::ReplacementShift::None);
    cache->setReplacementDefaultOperation(Plix::ReplacementOperation::Stall);
    // None of these edits may reach the texture map or the disk; the checks below show that.
    cache->removeUnusedEntriesFromDatabase();
    EXPECT_FALSE(cache->saveReplacementDatabase());
    EXPECT_EQ(cache->lastPackOutcome(),
              "Texture packs \"pack\", \"other\" not saved: only a pack loaded as a single directory can be saved.");
    upload(0x94);
    // Zero because addReplacement was refused, so 0x41 still shows its TMEM texture.
    EXPECT_EQ(replacementWidth(0x41), 0.0f);
    EXPECT_FALSE(fs::exists(folder / "plix.json"));
    EXPECT_FALSE(fs::exists(folder / "plix.json.new"));
}

TEST_F(PackEditTest, pack_edit_saves_only_the_loaded_folders_own_database) {
    // A folder without a database, loaded after one with entries, saves none
    // of them.
    const fs::path first = temp.path() / "first";
    // This entry belongs to first's database only.
    writeText(first / "plix.json", R"({"textures": [{"path": "x", "hashes": {"plix": "51"}}]})");
    ASSERT_TRUE(cache->loadReplacementDirectory({first, "first"}));
    // Loading pack after first replaces it. The save writes pack's own database, holding none of
    // first's entries.
    ASSERT_TRUE(load());
    ASSERT_TRUE(cache->saveReplacementDatabase());
    EXPECT_TRUE(saved()["textures"].empty()) << saved().dump();

    // A malformed database is never written over, however often one saves.
    const std::string malformed = R"({"textures": [)";
    writeText(folder / "plix.json", malformed);
    // Removes the .old left by the first save, so the check below shows that no save moved the
    // malformed file.
    fs::remove(folder / "plix.json.old");
    // The load reports the unreadable database on standard error; the text is captured and dropped
    // at 318.
    testing::internal::CaptureStderr();
    ASSERT_TRUE(load());
    EXPECT_FALSE(cache->saveReplacementDatabase());
    // A second save is refused the same way, so repeating the save never overwrites the file.
    EXPECT_FALSE(cache->saveReplacementDatabase());
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(cache->lastPackOutcome(), "Texture pack \"pack\" not saved: \"" + (folder / "plix.json").string() +
                                            "\" did not read when the pack was loaded, and is kept as it is.");
    EXPECT_EQ(readText(folder / "plix.json"), malformed);
    EXPECT_FALSE(fs::exists(folder / "plix.json.old"));
}

} // namespace
