// Texture dumps written by the uploaded set into a folder of the test, over a
// small guest memory and a table of TMEM loads the test fills: the names,
// when a texture is written again, the RDRAM ranges of the texture and its
// palette, and the JSON layout, judged by Python's json module
// (fixtures/replacement_db/json_dumps.py: indent 4, sorted keys).

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "app/render_worker.h"
#include "recording_render_device.h"
#include "shell_run.h"
#include "targets/shader_library.h"
#include "temp_folder.h"
#include "textures/texture_cache.h"
#include "textures/uploaded_texture_set.h"

namespace {

namespace fs = std::filesystem;
using Plix::LoadOperation;

std::string readText(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

std::vector<std::uint8_t> readBytes(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

class TextureDumpTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(temp.path().empty());
        for (std::size_t i = 0; i < rdram.size(); i++)
            rdram[i] = static_cast<std::uint8_t>(i * 13 + i / 256);
        for (std::size_t i = 0; i < tmem.size(); i++)
            tmem[i] = static_cast<std::uint8_t>(i);
        source = {tmem.data(), temp.path(), &memory, loads.data()};
    }

    void dump(std::uint64_t hash, const Plix::TileDescriptor& tile, std::uint16_t width, std::uint16_t height,
              std::uint32_t tlut = 0) {
        set.dumpTexture(hash, source, tile, width, height, tlut);
    }

    fs::path file(std::uint64_t hash, const char* extension) {
        char name[40];
        std::snprintf(name, sizeof(name), "%016llx.v5", static_cast<unsigned long long>(hash));
        return temp.path() / (name + std::string(extension));
    }

    std::vector<std::uint8_t> rdramBytes(std::size_t start, std::size_t length) {
        return {rdram.begin() + static_cast<std::ptrdiff_t>(start),
                rdram.begin() + static_cast<std::ptrdiff_t>(start + length)};
    }

    // What Python's json.dumps(indent=4, sort_keys=True) makes of `literal`,
    // without its final line feed.
    std::string pythonDumps(const std::string& literal) {
        const fs::path input = temp.path() / "expected.py";
        std::ofstream(input) << literal;
        const x_test::ShellRun run = x_test::run_shell("python3 '" JSON_DUMPS_SCRIPT "' '" + input.string() + "'");
        EXPECT_EQ(run.status, 0) << run.output;
        fs::remove(input);
        return run.output.substr(0, run.output.size() - 1);
    }

    test_files::TempFolder temp{"texture_dump"};
    std::vector<std::uint8_t> rdram = std::vector<std::uint8_t>(0x2000);
    Plix::GuestMemoryView memory{rdram.data(), rdram.size()};
    std::array<std::uint8_t, 4096> tmem{};
    std::array<LoadOperation, 512> loads{};
    Plix::TextureSource source;
    Plix::UploadedTextureSet set;
};

TEST_F(TextureDumpTest, texture_dump_names_and_rewrites) {
    dump(255, Plix::TileDescriptor{}, 4, 4);
    const fs::path tmemFile = temp.path() / "00000000000000ff.v5.tmem";
    ASSERT_TRUE(fs::exists(tmemFile));
    EXPECT_EQ(readBytes(tmemFile), std::vector<std::uint8_t>(tmem.begin(), tmem.end()));
    EXPECT_TRUE(fs::exists(temp.path() / "00000000000000ff.v5.tile.json"));

    fs::remove(tmemFile);
    dump(255, Plix::TileDescriptor{}, 4, 4);
    EXPECT_FALSE(fs::exists(tmemFile)) << "a texture met twice is written once";
    set.startDumping();
    dump(255, Plix::TileDescriptor{}, 4, 4);
    EXPECT_TRUE(fs::exists(tmemFile)) << "written again once dumping starts again";

    // The uploads dump only while the folder is set.
    render_double::RecordingRenderDevice device;
    auto direct = Plix::createRenderWorker(&device, "Direct", Tarvis::RenderCommandListType::DIRECT);
    auto copy = Plix::createRenderWorker(&device, "Copy", Tarvis::RenderCommandListType::COPY);
    Plix::ShaderLibrary shaders(false, false);
    Plix::TextureCache cache(direct.get(), copy.get(), 1, &shaders);
    Plix::TextureSource off = source;
    off.dumpFolder.clear();
    const std::uint64_t quiet = set.hashAndUploadRaw(off, Plix::TileDescriptor{}, cache, 0, 0, 64, 4, 4, 0);
    EXPECT_FALSE(fs::exists(file(quiet, ".tmem")));
    const std::uint64_t dumped = set.hashAndUploadRaw(source, Plix::TileDescriptor{}, cache, 0, 64, 64, 4, 4, 0);
    EXPECT_TRUE(fs::exists(file(dumped, ".tmem")));
    // A palette alone is no texture.
    Plix::TileDescriptor indexed;
    indexed.palette = 2;
    const std::uint64_t palette = set.hashAndUploadPalette(source, indexed, cache, 0);
    EXPECT_FALSE(fs::exists(file(palette, ".tmem")));
    cache.waitForGPUUploads();
}

TEST_F(TextureDumpTest, texture_dump_palette_of_a_4_bit_tile_comes_from_its_palette_word) {
    // Palette 3 of a 4-bit tile lies at TMEM word 304 (byte 2432), loaded as
    // one row of 16 entries from RDRAM 0x1000.
    LoadOperation& paletteLoad = loads[304];
    paletteLoad.type = LoadOperation::Type::TLUT;
    paletteLoad.texture = {0x1000, 0, 2, 64};
    paletteLoad.tile.lrs = 15 << 2;
    Plix::TileDescriptor tile;
    tile.siz = 0;
    tile.palette = 3;
    dump(0x31, tile, 8, 8, 0x8000);
    EXPECT_EQ(readBytes(file(0x31, ".rice.palette.rdram")), rdramBytes(0x1000, 16 * 8));
    const std::string json = readText(file(0x31, ".rice.palette.json"));
    EXPECT_EQ(json, pythonDumps(R"({"tile": {"cms": 0, "cmt": 0, "fmt": 0, "line": 0, "lrs": 60, "lrt": 0,
        "masks": 0, "maskt": 0, "palette": 0, "shifts": 0, "shiftt": 0, "siz": 0, "tmem": 0, "uls": 0, "ult": 0},
        "type": "TLUT", "texture": {"address": 4096, "fmt": 0, "siz": 2, "width": 64}})"));
    EXPECT_NE(readText(file(0x31, ".tile.json")).find(R"("tlut": "RGBA16")"), std::string::npos);
}

TEST_F(TextureDumpTest, texture_dump_tile_without_tlut_writes_no_palette_and_lays_out_its_json_as_python) {
    loads[5].type = LoadOperation::Type::Tile;
    loads[5].texture = {0x100, 0, 2, 16};
    loads[5].tile = {0, 2, 4, 5, 0, 1, 2, 3, 4, 5, 6, 8, 4, 60, 12};
    Plix::TileDescriptor tile{0, 2, 4, 5, 7, 1, 2, 3, 4, 5, 6, 8, 4, 60, 12};
    dump(0x41, tile, 16, 3);
    EXPECT_FALSE(fs::exists(file(0x41, ".rice.palette.rdram")));
    EXPECT_FALSE(fs::exists(file(0x41, ".rice.palette.json")));
    EXPECT_EQ(readText(file(0x41, ".tile.json")),
              pythonDumps(R"({"tile": {"fmt": 0, "siz": 2, "line": 4, "tmem": 5, "palette": 7, "cms": 1, "cmt": 2,
                  "masks": 3, "maskt": 4, "shifts": 5, "shiftt": 6, "uls": 8, "ult": 4, "lrs": 60, "lrt": 12},
                  "width": 16, "height": 3, "tlut": "None"})"));
    // Rows 1 to 3 of a 16-pixel 16-bit image (32 bytes each) from column 2:
    // start 0x100 + 4 + 32, three rows, as the rows the tile samples need.
    EXPECT_EQ(readBytes(file(0x41, ".rice.rdram")), rdramBytes(0x100 + 4 + 32, 3 * 32));
}

TEST_F(TextureDumpTest, texture_dump_load_block_length_is_the_larger_of_rows_and_block) {
    struct Case {
        const char* name;
        std::uint16_t height;
        std::size_t length;
    };
    // An 8-pixel 16-bit image (16 bytes a row) loaded as a block of 64
    // texels (128 bytes); the sampling tile's rows are 4 words (32 bytes).
    const Case cases[] = {{"rows win", 8, 8 * 32}, {"block wins", 2, 128}};
    std::uint64_t hash = 0x50;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        loads[0].type = LoadOperation::Type::Block;
        loads[0].texture = {0x200, 0, 2, 8};
        loads[0].tile.siz = 2;
        loads[0].tile.lrs = 63;
        Plix::TileDescriptor tile;
        tile.siz = 2;
        tile.line = 4;
        dump(++hash, tile, 8, c.height);
        EXPECT_EQ(readBytes(file(hash, ".rice.rdram")), rdramBytes(0x200, c.length));
        EXPECT_NE(readText(file(hash, ".rice.json")).find(R"("type": "Block")"), std::string::npos);
    }
}

TEST_F(TextureDumpTest, texture_dump_ranges_stay_inside_guest_memory) {
    struct Case {
        const char* name;
        LoadOperation load;
        std::uint16_t width;
        bool written;
        std::size_t start;
        std::size_t length;
    };
    LoadOperation nearEnd;
    nearEnd.texture = {0x1F00, 0, 2, 64}; // rows of 128 bytes from 0x1F00: two fit
    nearEnd.tile.lrt = 9 << 2;
    // lrt above ult: a load length of -8 rows, which unsigned arithmetic
    // would make huge; the rows the tile samples remain.
    LoadOperation backwards;
    backwards.texture = {0x100, 0, 2, 64};
    backwards.tile.ult = 9 << 2;
    LoadOperation empty; // no rows and no load length
    empty.type = LoadOperation::Type::TLUT;
    LoadOperation outside;
    outside.texture = {0xFFFFFF00u, 0, 2, 64};
    const Case cases[] = {
        {"cut at the end of memory", nearEnd, 4, true, 0x1F00, 0x100},
        {"a negative load length leaves the sampled rows", backwards, 0, true, 0x100 + 9 * 128, 128},
        {"a length of 0 writes nothing", empty, 0, false, 0, 0},
        {"a start beyond memory writes no bytes", outside, 4, true, 0, 0},
    };
    std::uint64_t hash = 0x60;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        loads[0] = c.load;
        dump(++hash, Plix::TileDescriptor{}, c.width, 1);
        EXPECT_EQ(fs::exists(file(hash, ".rice.json")), c.written);
        EXPECT_EQ(fs::exists(file(hash, ".rice.rdram")), c.written);
        if (c.written) {
            EXPECT_EQ(readBytes(file(hash, ".rice.rdram")), rdramBytes(c.start, c.length));
        }
    }
}

} // namespace
