// Texture packs loaded into the texture cache on the recording render
// device: folders and ".qvz" archives (written by fixtures/texture_pack/
// make_qvz.py with stored, deflated and zstd entries) laid out per test, the
// replacement each texture then shows, told apart by the size of the PNG
// fixture it came from (png_palette.png 16 x 16, png_trns.png 8 x 8). Then
// what a load says: a line for each file it refuses (written by
// fixtures/texture_pack/refused_files.py), naming the pack, the file and
// why, once however often it is asked for, and the pack and the file in
// every message and outcome of a load.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "recording_render_device.h"
#include "recording_texture_workers.h"
#include "temp_folder.h"
#include "textures/texture_cache.h"
#include "textures/tmem_hash.h"

namespace {

using namespace render_double;
namespace fs = std::filesystem;

std::vector<std::uint8_t> readBytes(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    EXPECT_TRUE(file) << path;
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

std::vector<std::uint8_t> png16() { return readBytes(fs::path(DDS_FIXTURES) / "png_palette.png"); }
std::vector<std::uint8_t> png8() { return readBytes(fs::path(DDS_FIXTURES) / "png_trns.png"); }

void writeFile(const fs::path& path, const std::vector<std::uint8_t>& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

void writeText(const fs::path& path, const std::string& text) {
    writeFile(path, std::vector<std::uint8_t>(text.begin(), text.end()));
}

// A database of Stall entries (loaded in the batch that meets the texture),
// "hash=path" each.
std::string stallDatabase(const std::vector<std::pair<std::string, std::string>>& entries,
                          std::uint32_t hashVersion = 5) {
    std::string json = R"({"configuration": {"defaultOperation": "stall", "hashVersion": )" +
                       std::to_string(hashVersion) + R"(}, "textures": [)";
    for (std::size_t i = 0; i < entries.size(); i++) {
        json += (i == 0 ? "" : ", ");
        json += R"({"path": ")" + entries[i].second + R"(", "hashes": {"plix": ")" + entries[i].first + R"("}})";
    }
    return json + "]}";
}

class TexturePackTest : protected RecordingTextureWorkers, public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(temp.path().empty());
        cache = std::make_unique<Plix::TextureCache>(direct.get(), copy.get(), 1, &shaders);
        tmem.resize(Plix::kTmemSize);
        for (std::size_t i = 0; i < tmem.size(); i++)
            tmem[i] = static_cast<std::uint8_t>(i * 7 + 3);
    }

    Plix::NamedWidePath pack(const std::string& name) { return {temp.path() / name, name}; }

    Plix::NamedWidePath qvz(const std::string& folder) {
        const fs::path archive = temp.path() / (folder + ".qvz");
        const std::string command = "python3 \"" + std::string(MAKE_QVZ_SCRIPT) + "\" \"" + archive.string() +
                                    "\" \"" + (temp.path() / folder).string() + "\"";
        EXPECT_EQ(std::system(command.c_str()), 0) << command;
        // An outside reader of zip archives agrees that every entry reads.
        const std::string test = "7z t -bso0 -bsp0 \"" + archive.string() + "\"";
        EXPECT_EQ(std::system(test.c_str()), 0) << test;
        return {archive, folder + ".qvz"};
    }

    void upload(std::uint64_t hash, bool decode = false, std::uint32_t width = 4, std::uint32_t height = 4,
                std::uint32_t tlut = 0) {
        cache->queueGPUUploadTMEM(hash, 0, tmem.data(), static_cast<std::int32_t>(tmem.size()), width, height, tlut,
                                  tile, decode);
        cache->waitForGPUUploads();
    }

    // The width of the hash's replacement; 0 when it shows none.
    float replacementWidth(std::uint64_t hash) {
        Plix::TextureUse use;
        EXPECT_TRUE(cache->useTexture(hash, 0, use)) << std::hex << hash;
        return use.replaced ? use.dimensions.width : 0.0f;
    }

    test_files::TempFolder temp{"texture_pack"};
    std::unique_ptr<Plix::TextureCache> cache;
    std::vector<std::uint8_t> tmem;
    Plix::TileDescriptor tile{};
};

TEST_F(TexturePackTest, texture_pack_folder_and_qvz_give_the_same_replacements) {
    writeText(temp.path() / "p/plix.json", stallDatabase({{"11", "a"}, {"12", "deep/b.png"}}));
    writeFile(temp.path() / "p/a.png", png16());
    writeFile(temp.path() / "p/deep/b.png", png8());
    writeText(temp.path() / "p/readme.txt", "three files or more: every method once");
    for (const Plix::NamedWidePath& path : {pack("p"), qvz("p")}) {
        SCOPED_TRACE(path.name);
        ASSERT_TRUE(cache->loadReplacementDirectory(path));
        upload(0x11);
        upload(0x12);
        upload(0x13);
        EXPECT_EQ(replacementWidth(0x11), 16.0f);
        EXPECT_EQ(replacementWidth(0x12), 8.0f);
        EXPECT_EQ(replacementWidth(0x13), 0.0f);
        EXPECT_TRUE(cache->hasReplacement(0x12));
        EXPECT_FALSE(cache->hasReplacement(0x13));
        // The next load starts from fresh textures.
        cache = std::make_unique<Plix::TextureCache>(direct.get(), copy.get(), 1, &shaders);
    }
}

TEST_F(TexturePackTest, texture_pack_later_pack_wins_and_an_unload_forgets_every_pack) {
    writeText(temp.path() / "first/plix.json", stallDatabase({{"11", "a"}, {"12", "a"}}));
    writeFile(temp.path() / "first/a.png", png16());
    writeText(temp.path() / "second/plix.json", stallDatabase({{"11", "b"}}));
    writeFile(temp.path() / "second/b.png", png8());
    ASSERT_TRUE(cache->loadReplacementDirectories({pack("first"), pack("second")}));
    upload(0x11);
    upload(0x12);
    EXPECT_EQ(replacementWidth(0x11), 8.0f);
    EXPECT_EQ(replacementWidth(0x12), 16.0f);

    cache->clearReplacements();
    EXPECT_EQ(replacementWidth(0x11), 0.0f);
    EXPECT_FALSE(cache->hasReplacement(0x11)) << "nothing answers for unloaded packs";
    std::uint64_t used = 0, cached = 0, limit = 0;
    cache->getReplacementPoolStats(used, cached, limit);
    EXPECT_EQ(cached, 0u);
}

TEST_F(TexturePackTest, texture_pack_older_hash_versions_match_through_the_stored_tmem) {
    // 8-bit colour-indexed with an RGBA16 palette: version 5 hashes only the
    // palette entries used, version 3 the whole palette.
    tile.fmt = 2;
    tile.siz = 1;
    tile.line = 1;
    // hashTMEM itself is checked against xxhsum digests (tmem_hash_test).
    const std::uint64_t version3 = Plix::hashTMEM(tmem.data(), tile, 8, 8, 0x8000, 3);
    const std::uint64_t version5 = Plix::hashTMEM(tmem.data(), tile, 8, 8, 0x8000, 5);
    ASSERT_NE(version3, version5);
    writeText(temp.path() / "v3/plix.json",
              stallDatabase({{Plix::hashToString(version3), "a"}, {"21", "b"}}, 3));
    writeFile(temp.path() / "v3/a.png", png16());
    writeFile(temp.path() / "v3/b.png", png8());
    writeText(temp.path() / "v6/plix.json", stallDatabase({{"22", "a"}}, 6));
    writeFile(temp.path() / "v6/a.png", png16());

    testing::internal::CaptureStderr();
    ASSERT_TRUE(cache->loadReplacementDirectories({pack("v3"), pack("v6")}));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << "version 6 is ignored silently";
    upload(version5, true, 8, 8, 0x8000);
    upload(0x21); // not decoded: matched by its own hash
    upload(0x22);
    EXPECT_EQ(replacementWidth(version5), 16.0f);
    EXPECT_EQ(replacementWidth(0x21), 8.0f);
    EXPECT_EQ(replacementWidth(0x22), 0.0f);
}

TEST_F(TexturePackTest, texture_pack_paths_that_do_not_open_fail_the_load_with_their_message) {
    writeText(temp.path() / "good/plix.json", stallDatabase({{"11", "a"}}));
    writeFile(temp.path() / "good/a.png", png16());
    writeText(temp.path() / "not_a_zip.qvz", "plain text");
    struct Case {
        const char* name;
        Plix::NamedWidePath second;
        std::string message;
    };
    const Case cases[] = {
        {"a missing path", pack("missing"), "Failed to identify what type of filesystem the path is.\n"},
        {"a file that is no zip", pack("not_a_zip.qvz"), "Failed to load file system as a pack for replacements.\n"},
        // The status query itself fails: the error is said, not thrown.
        {"a name too long to query", pack(std::string(300, 'n')), "File name too long"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testing::internal::CaptureStderr();
        EXPECT_FALSE(cache->loadReplacementDirectories({pack("good"), c.second}));
        EXPECT_NE(testing::internal::GetCapturedStderr().find(c.message), std::string::npos);
        EXPECT_FALSE(cache->hasReplacement(0x11));
    }
    upload(0x11);
    EXPECT_EQ(replacementWidth(0x11), 0.0f);
}

TEST_F(TexturePackTest, texture_pack_malformed_database_still_loads_the_low_mip_cache) {
    writeText(temp.path() / "p/plix.json", R"({"textures": [)");
    writeFile(temp.path() / "p/plix-low-mip-cache.bin", readBytes(fs::path(LOW_MIP_FIXTURES) / "two_records.bin"));
    testing::internal::CaptureStderr();
    EXPECT_TRUE(cache->loadReplacementDirectory(pack("p")));
    EXPECT_EQ(testing::internal::GetCapturedStderr().rfind("JSON parsing error: ", 0), 0u);
    std::uint64_t used = 0, cached = 0, limit = 0;
    cache->getReplacementPoolStats(used, cached, limit);
    EXPECT_GT(used, 0u);
    EXPECT_EQ(cached, used);
}

TEST_F(TexturePackTest, texture_pack_filtered_refresh_checks_only_the_matching_texture) {
    // The images do not decode when the textures first appear, so neither is
    // replaced nor loaded; then they do.
    writeText(temp.path() / "p/plix.json", stallDatabase({{"11", "a"}, {"12", "b"}}));
    writeText(temp.path() / "p/a.png", "not yet");
    writeText(temp.path() / "p/b.png", "not yet");
    ASSERT_TRUE(cache->loadReplacementDirectory(pack("p")));
    upload(0x11);
    upload(0x12);
    ASSERT_EQ(replacementWidth(0x11), 0.0f);
    writeFile(temp.path() / "p/a.png", png16());
    writeFile(temp.path() / "p/b.png", png8());

    cache->refreshReplacements(false, 0x12);
    upload(0x99); // its batch takes the refreshed records along
    EXPECT_EQ(replacementWidth(0x11), 0.0f);
    EXPECT_EQ(replacementWidth(0x12), 8.0f);
    cache->refreshReplacements(false, 0);
    upload(0x98);
    EXPECT_EQ(replacementWidth(0x11), 16.0f);
}

// The lines of `printed` that hold `text`.
std::vector<std::string> linesWith(const std::string& printed, const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream stream(printed);
    for (std::string line; std::getline(stream, line);) {
        if (line.find(text) != std::string::npos) lines.push_back(line);
    }
    return lines;
}

std::string quoted(const std::string& text) { return "\"" + text + "\""; }

// Whether `text` holds every one of `words`; says which it lacks.
::testing::AssertionResult holdsAll(const std::string& text, const std::vector<std::string>& words) {
    for (const std::string& word : words) {
        if (text.find(word) == std::string::npos)
            return ::testing::AssertionFailure() << "no " << word << " in: " << text;
    }
    return ::testing::AssertionSuccess();
}

// Lays out what fixtures/texture_pack/refused_files.py writes.
void writeRefusedFiles(const fs::path& folder) {
    const std::string command = "python3 '" + std::string(REFUSED_FILES_SCRIPT) + "' '" + folder.string() + "'";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

struct RefusedFile {
    const char* path;   // in the pack, as its entries name it
    const char* reason; // what the line says of it
    bool zipped;        // a regular file small enough to go into a ".qvz" as well
};

TEST_F(TexturePackTest, pack_refusal_lines_name_the_pack_the_file_and_why_once_per_load) {
    writeRefusedFiles(temp.path());
    const RefusedFile refused[] = {
        {"absurd_extent.dds", "is 1000000 x 4 texels: each side must be 1 to 16384", true},
        {"too_many_mips.dds", "declares 9 mips, more than 4 x 4 texels have", true},
        {"cut_short.dds", "is cut short", true},
        {"unknown_dx10.dds", "is a DDS file in DXGI format 200", true},
        {"volume.dds", "is a 3-D (volume) DDS texture", true},
        {"cube.dds", "is a cube-map DDS texture", true},
        {"texels_96.dds", "96-bit texels", true},
        {"huge.png", "is a PNG image of 65535 x 65535 texels", true},
        {"empty.dds", "is empty", true},
        {"not_an_image.png", "is neither a DDS nor a PNG file", true},
        {"oversized.png", "is larger than the 256 MiB a replacement file may be", false},
        {"pipe.png", "names no regular file", false},
        {"escape.png", "leads out of the pack through a link", false},
    };
    // Two entries name each file, read at once, streamed or preloaded, so
    // that the upload thread and the stream threads all meet it.
    const char* operations[] = {"stall", "stream", "preload"};
    std::string database = R"({"textures": [{"path": "rgb24.dds", "hashes": {"plix": "500"}, "operation": "stall"})";
    for (std::size_t i = 0; i < std::size(refused); i++) {
        for (std::size_t entry = 0; entry < 2; entry++) {
            database += R"(, {"path": ")" + std::string(refused[i].path) + R"(", "hashes": {"plix": ")" +
                        Plix::hashToString(0x100 + 2 * i + entry) + R"("}, "operation": ")" +
                        operations[(i + entry) % 3] + R"("})";
        }
    }
    database += "]}";
    writeText(temp.path() / "refusals/plix.json", database);
    // The opaque 24-bit DDS ImageMagick writes is widened, not refused.
    writeFile(temp.path() / "refusals/rgb24.dds", readBytes(fs::path(DDS_FIXTURES) / "im_rgb24_16x16.dds"));
    fs::create_directories(temp.path() / "zipped");
    for (const char* file : {"plix.json", "rgb24.dds"})
        fs::copy_file(temp.path() / "refusals" / file, temp.path() / "zipped" / file, fs::copy_options::none);
    for (const RefusedFile& file : refused) {
        if (file.zipped) fs::copy_file(temp.path() / "refusals" / file.path, temp.path() / "zipped" / file.path);
    }

    for (const Plix::NamedWidePath& loaded : {pack("refusals"), qvz("zipped")}) {
        SCOPED_TRACE(loaded.name);
        testing::internal::CaptureStderr();
        ASSERT_TRUE(cache->loadReplacementDirectory(loaded));
        // Every texture twice, then every one looked up again: the files are
        // asked for many times over.
        for (int round = 0; round < 2; round++) {
            upload(0x500);
            for (std::uint64_t hash = 0x100; hash < 0x100 + 2 * std::size(refused); hash++)
                upload(hash);
        }
        cache->refreshReplacements(false, 0);
        upload(0x999);
        cache->waitForAllStreamThreads(false);
        cache->waitForGPUUploads();
        const std::string printed = testing::internal::GetCapturedStderr();

        for (const RefusedFile& file : refused) {
            if (!file.zipped && loaded.name.ends_with(".qvz")) continue;
            SCOPED_TRACE(file.path);
            const std::vector<std::string> lines = linesWith(printed, quoted(file.path));
            ASSERT_EQ(lines.size(), 1u) << printed;
            EXPECT_TRUE(holdsAll(lines[0], {quoted(loaded.name), file.reason}));
        }
        EXPECT_TRUE(linesWith(printed, "rgb24.dds").empty()) << printed;
        EXPECT_EQ(replacementWidth(0x500), 16.0f);
        EXPECT_TRUE(holdsAll(cache->lastPackOutcome(), {quoted(loaded.name), "loaded", "refused"}));
        cache = std::make_unique<Plix::TextureCache>(direct.get(), copy.get(), 1, &shaders);
    }
}

TEST_F(TexturePackTest, pack_refusal_lines_name_a_database_that_is_no_file_of_the_pack) {
    writeRefusedFiles(temp.path());
    struct DatabaseCase {
        const char* pack;
        const char* reason;
    };
    const DatabaseCase cases[] = {
        {"db_link", "leads out of the pack through a link"},
        {"db_pipe", "is a named pipe"},
        {"db_big", "is larger than the 256 MiB a replacement file may be"},
    };
    for (const DatabaseCase& c : cases) {
        SCOPED_TRACE(c.pack);
        testing::internal::CaptureStderr();
        ASSERT_TRUE(cache->loadReplacementDirectory(pack(c.pack))) << "the pack only lacks its database";
        const std::string printed = testing::internal::GetCapturedStderr();
        const std::vector<std::string> lines = linesWith(printed, quoted("plix.json"));
        ASSERT_EQ(lines.size(), 1u) << printed;
        EXPECT_TRUE(holdsAll(lines[0], {quoted(c.pack), c.reason}));
        EXPECT_TRUE(holdsAll(cache->lastPackOutcome(), {quoted(c.pack), quoted("plix.json"), c.reason}));
        EXPECT_FALSE(cache->hasReplacement(1)) << "the database outside the pack is never read";
    }
}

TEST_F(TexturePackTest, pack_names_in_messages_of_failing_and_succeeding_loads) {
    const std::string goodDatabase = stallDatabase({{"11", "a"}, {"12", "b"}});
    for (const char* folder : {"good", "bad_mips", "looped"}) {
        writeText(temp.path() / folder / "plix.json", goodDatabase);
        writeFile(temp.path() / folder / "a.png", png16());
        writeFile(temp.path() / folder / "b.png", png8());
    }
    writeText(temp.path() / "other/plix.json", stallDatabase({{"12", "c"}, {"13", "c"}}));
    writeFile(temp.path() / "other/c.png", png8());
    writeText(temp.path() / "syntax/plix.json", R"({"textures": [)");
    writeText(temp.path() / "typed/plix.json", R"({"configuration": {"hashVersion": "5"}})");
    writeText(temp.path() / "bad_mips/plix-low-mip-cache.bin", std::string(64, 'X'));
    // An entry the walk cannot tell anything of, as when the folder changes
    // under it: a link that leads to itself.
    fs::create_symlink("loop.png", temp.path() / "looped/loop.png");
    writeText(temp.path() / "not_a_zip.qvz", "plain text");

    struct MessageCase {
        const char* name;
        std::vector<Plix::NamedWidePath> packs;
        bool loads;
        std::vector<std::string> said;    // one printed line holds them all, and so does the outcome
        std::vector<std::string> outcome; // the outcome holds these as well
    };
    const MessageCase cases[] = {
        {"a database that does not parse",
         {pack("syntax")},
         true,
         {"JSON parsing error: ", quoted("plix.json"), quoted("syntax"), "parse error"},
         {"Texture pack \"syntax\" loaded: 0 replacements."}},
        {"a database whose hash version is text",
         {pack("typed")},
         true,
         {"JSON parsing error: ", quoted("plix.json"), quoted("typed"), "(\"hashVersion\")"},
         {}},
        {"a low-mip cache that does not walk",
         {pack("bad_mips")},
         true,
         {quoted("bad_mips"), quoted("plix-low-mip-cache.bin"), "does not begin with \"LOMC\""},
         {"2 replacements"}},
        {"a folder whose files cannot all be told",
         {pack("looped")},
         true,
         {quoted("looped"), "could not be listed", "loop.png", "Too many levels of symbolic links"},
         {}},
        {"a path that is not there, after one that is",
         {pack("good"), pack("missing")},
         false,
         {quoted("missing"), "not loaded", (temp.path() / "missing").string(), "does not exist"},
         {"No pack was loaded."}},
        {"a file that is no zip archive",
         {pack("not_a_zip.qvz")},
         false,
         {quoted("not_a_zip.qvz"), "not loaded", "zip archive"},
         {}},
        {"two packs that load",
         {pack("good"), pack("other")},
         true,
         {},
         {"Texture packs \"good\", \"other\" loaded: 3 replacements."}},
    };
    for (const MessageCase& c : cases) {
        SCOPED_TRACE(c.name);
        testing::internal::CaptureStderr();
        EXPECT_EQ(cache->loadReplacementDirectories(c.packs), c.loads);
        const std::string printed = testing::internal::GetCapturedStderr();
        const std::string outcome = cache->lastPackOutcome();
        if (c.said.empty()) {
            EXPECT_EQ(printed, "");
        } else {
            const std::vector<std::string> lines = linesWith(printed, c.said.front());
            ASSERT_EQ(lines.size(), 1u) << printed;
            EXPECT_TRUE(holdsAll(lines[0], c.said));
            EXPECT_TRUE(holdsAll(outcome, c.said));
        }
        EXPECT_TRUE(holdsAll(outcome, c.outcome));
    }
}

} // namespace
