// What docs/texture-packs.md tells pack authors, checked against the
// renderer: its example database loads from a folder and from the ".qvz" its
// command makes, and its dump-to-image script turns dumps the uploaded set
// writes into the texels of worked examples, read back by ImageMagick.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "recording_texture_workers.h"
#include "shell_run.h"
#include "temp_folder.h"
#include "textures/texture_cache.h"
#include "textures/uploaded_texture_set.h"

namespace {

namespace fs = std::filesystem;

std::string readText(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// The text of the guide's first fenced block opened with "```<language>"
// that holds `word`; empty when there is none.
std::string guideBlock(const std::string& language, const std::string& word = {}) {
    const std::string guide = readText(TEXTURE_PACK_GUIDE);
    const std::string opening = "\n```" + language + "\n";
    for (std::size_t start = guide.find(opening); start != std::string::npos; start = guide.find(opening, start + 1)) {
        const std::size_t body = start + opening.size();
        const std::size_t end = guide.find("\n```\n", body);
        if (end == std::string::npos) return {};
        const std::string block = guide.substr(body, end - body + 1);
        if (block.find(word) != std::string::npos) return block;
    }
    return {};
}

class TexturePackGuideTest : protected RecordingTextureWorkers, public ::testing::Test {
protected:
    void SetUp() override { ASSERT_FALSE(temp.path().empty()); }

    // Queues the texture and waits for every batch queued before it.
    void upload(std::uint64_t hash) {
        const std::vector<std::uint8_t> tmem(4096, 1);
        cache.queueGPUUploadTMEM(hash, 0, tmem.data(), 4096, 4, 4, 0, Plix::TileDescriptor{}, false);
        cache.waitForGPUUploads();
    }

    test_files::TempFolder temp{"texture_pack_guide"};
    Plix::TextureCache cache{direct.get(), copy.get(), 1, &shaders};
};

TEST_F(TexturePackGuideTest, texture_pack_guide_example_loads_as_a_folder_and_as_its_archive) {
    const std::string example = guideBlock("json");
    ASSERT_FALSE(example.empty());
    // The images the example names: one by its path, one by its hash alone.
    const fs::path pack = temp.path() / "my-pack";
    fs::create_directories(pack / "textures");
    std::ofstream(pack / "plix.json") << example;
    fs::copy_file(TESTGAME_CHECKER_PNG, pack / "textures" / "checker.png");
    fs::copy_file(fs::path(DDS_FIXTURES) / "png_trns.png", pack / "textures" / "fedcba9876543210.png");

    // The archive, made by the guide's command where it says to run it.
    const std::string command = guideBlock("sh", "zipfile");
    ASSERT_NE(command.find("cd my-pack && "), std::string::npos) << command;
    const x_test::ShellRun zipped = x_test::run_shell("cd '" + temp.path().string() + "' && " + command);
    ASSERT_EQ(zipped.status, 0) << zipped.output;

    for (const fs::path& path : {pack, temp.path() / "my-pack.qvz"}) {
        SCOPED_TRACE(path.filename().string());
        ASSERT_TRUE(cache.loadReplacementDirectory({path, path.filename().string()}));
        upload(0x0123456789abcdefull);
        upload(0xfedcba9876543210ull);
        // The example streams: the images are read in the background, and
        // the next batch of uploads records them.
        cache.waitForAllStreamThreads(false);
        upload(0x1);
        // checker.png is 16 x 16 and png_trns.png 8 x 8; the first entry's
        // own shift is none, the second takes the pack's half.
        const struct {
            std::uint64_t hash;
            float width;
            bool shiftHalf;
        } rows[] = {{0x0123456789abcdefull, 16.0f, false}, {0xfedcba9876543210ull, 8.0f, true}};
        for (const auto& row : rows) {
            Plix::TextureUse use;
            ASSERT_TRUE(cache.useTexture(row.hash, 0, use));
            EXPECT_TRUE(use.replaced);
            EXPECT_EQ(use.dimensions.width, row.width);
            EXPECT_EQ(use.shiftHalf, row.shiftHalf);
        }
    }
}

struct DumpCase {
    const char* name;
    Plix::LoadOperation::Type type;
    Plix::TextureImage image;      // address, fmt, siz, width
    Plix::TileDescriptor loadTile; // the load's size and extents
    Plix::TileDescriptor tile;     // fmt, siz and line of the drawn tile
    std::uint16_t width, height;
    std::vector<std::uint8_t> guest; // from the image's address, in the console's byte order
    std::vector<std::uint8_t> rgba;  // the texels, worked out by hand from the formats
};

Plix::TileDescriptor loadOf(std::uint8_t siz, std::uint16_t uls, std::uint16_t ult, std::uint16_t lrs,
                            std::uint16_t lrt) {
    Plix::TileDescriptor tile;
    tile.siz = siz;
    tile.uls = uls;
    tile.ult = ult;
    tile.lrs = lrs;
    tile.lrt = lrt;
    return tile;
}

Plix::TileDescriptor drawnTile(std::uint8_t fmt, std::uint8_t siz, std::uint16_t line) {
    Plix::TileDescriptor tile;
    tile.fmt = fmt;
    tile.siz = siz;
    tile.line = line;
    return tile;
}

TEST_F(TexturePackGuideTest, texture_pack_guide_dump_commands_give_the_texels) {
    using Type = Plix::LoadOperation::Type;
    const std::uint8_t x = 0xAA; // texels the texture does not show
    // clang-format off
    const DumpCase cases[] = {
        // Texels 4 and 5 of two rows of an image 8 texels wide.
        {"RGBA16, tile load inside a wider image", Type::Tile, {0x100, 0, 2, 8}, loadOf(2, 4 << 2, 0, 7 << 2, 1 << 2),
         drawnTile(0, 2, 1), 2, 2,
         {x, x, x, x, x, x, x, x, 0xF8, 0x01, 0x07, 0xC1, x, x, x, x,
          x, x, x, x, x, x, x, x, 0x00, 0x3E, 0x84, 0x21, x, x, x, x},
         {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 0, 132, 132, 132, 255}},
        {"RGBA32, tile load", Type::Tile, {0x200, 0, 3, 2}, loadOf(3, 0, 0, 1 << 2, 0), drawnTile(0, 3, 1), 2, 1,
         {1, 2, 3, 4, 250, 251, 252, 253},
         {1, 2, 3, 4, 250, 251, 252, 253}},
        // Block loads: rows one line (8 bytes) apart.
        {"IA16, block load", Type::Block, {0x300, 3, 2, 1}, loadOf(2, 0, 0, 7, 0), drawnTile(3, 2, 1), 2, 2,
         {0x80, 0xFF, 0x10, 0x20, x, x, x, x, 0xFF, 0x00, 0x00, 0x80, x, x, x, x},
         {128, 128, 128, 255, 16, 16, 16, 32, 255, 255, 255, 0, 0, 0, 0, 128}},
        {"IA8, tile load", Type::Tile, {0x400, 3, 1, 4}, loadOf(1, 0, 0, 3 << 2, 1 << 2), drawnTile(3, 1, 1), 4, 2,
         {0xF3, 0x0F, 0x80, 0x18, 0x00, 0xFF, 0x11, 0xEE},
         {255, 255, 255, 51, 0, 0, 0, 255, 136, 136, 136, 0, 17, 17, 17, 136,
          0, 0, 0, 0, 255, 255, 255, 255, 17, 17, 17, 17, 238, 238, 238, 238}},
        // 3-bit intensities 5, 2, 7, 0, 7 spread to 8 bits by repeating them.
        {"IA4, block load of 16-bit words", Type::Block, {0x500, 3, 2, 1}, loadOf(2, 0, 0, 7, 0),
         drawnTile(3, 0, 1), 4, 2,
         {0xB4, 0xF0, x, x, x, x, x, x, 0x1E, 0x00, x, x, x, x, x, x},
         {182, 182, 182, 255, 73, 73, 73, 0, 255, 255, 255, 255, 0, 0, 0, 0,
          0, 0, 0, 255, 255, 255, 255, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"I8, tile load", Type::Tile, {0x600, 4, 1, 4}, loadOf(1, 0, 0, 3 << 2, 1 << 2), drawnTile(4, 1, 1), 4, 2,
         {0x7F, 0x00, 0xFF, 0x80, 1, 2, 3, 4},
         {127, 127, 127, 127, 0, 0, 0, 0, 255, 255, 255, 255, 128, 128, 128, 128,
          1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4}},
        {"I4, block load of 16-bit words", Type::Block, {0x700, 4, 2, 1}, loadOf(2, 0, 0, 7, 0), drawnTile(4, 0, 1),
         2, 2,
         {0xA5, x, x, x, x, x, x, x, 0x0F, x, x, x, x, x, x, x},
         {170, 170, 170, 170, 85, 85, 85, 85, 0, 0, 0, 0, 255, 255, 255, 255}},
    };
    // clang-format on

    const fs::path script = temp.path() / "dump2png.py";
    std::ofstream(script) << guideBlock("python");
    const std::string convert = guideBlock("sh", "convert");
    ASSERT_NE(convert.find("-size 16x16 "), std::string::npos) << convert;
    ASSERT_NE(convert.find("DUMP.rice.rdram"), std::string::npos) << convert;

    std::vector<std::uint8_t> rdram(0x1000);
    const Plix::GuestMemoryView memory{rdram.data(), rdram.size()};
    const std::vector<std::uint8_t> tmem(4096);
    std::vector<Plix::LoadOperation> loads(512);
    Plix::UploadedTextureSet dumped;
    std::uint64_t hash = 0x100;
    for (const DumpCase& row : cases) {
        SCOPED_TRACE(row.name);
        for (std::size_t i = 0; i < row.guest.size(); i++)
            rdram[(row.image.address + i) ^ 3] = row.guest[i];
        Plix::LoadOperation& load = loads[0];
        load.type = row.type;
        load.tile = row.loadTile;
        load.texture = row.image;
        dumped.dumpTexture(++hash, {tmem.data(), temp.path(), &memory, loads.data()}, row.tile, row.width, row.height,
                           0);
        const std::string base = (temp.path() / Plix::hashToString(hash)).string() + ".v5";
        ASSERT_TRUE(fs::exists(base + ".rice.rdram"));

        std::vector<std::string> commands{"python3 '" + script.string() + "' '" + base + "' '" + base + ".png'"};
        if (row.tile.fmt == 0 && row.tile.siz == 3) {
            std::string command = convert;
            command.replace(command.find("16x16"), 5, std::to_string(row.width) + "x" + std::to_string(row.height));
            command.replace(command.find("DUMP"), 4, base);
            command.replace(command.find("texture.png"), 11, base + ".png");
            commands.push_back(command);
        }
        for (const std::string& command : commands) {
            SCOPED_TRACE(command);
            fs::remove(base + ".png");
            const x_test::ShellRun made = x_test::run_shell(command);
            ASSERT_EQ(made.status, 0) << made.output;
            const x_test::ShellRun raw =
                x_test::run_shell("convert '" + base + ".png' -depth 8 rgba:'" + base + ".rgba'");
            ASSERT_EQ(raw.status, 0) << raw.output;
            const std::string texels = readText(base + ".rgba");
            EXPECT_EQ(std::vector<std::uint8_t>(texels.begin(), texels.end()), row.rgba);
        }
    }
}

} // namespace
