// Draw-call presets: keys built from recorded draw calls and hashed as their
// 88-byte images (against images packed by fixtures/drawcall_presets/gen.sh
// and the digests xxhsum wrote), the mask tests of a match, the library's
// cached matching, and the JSON forms old and new.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "interpret/draw_call.h"
#include "interpret/draw_call_tile.h"
#include "presets/preset_draw_call.h"
#include "presets/preset_draw_call_library.h"
#include "xxhsum_fixtures.h"

namespace {

using namespace Plix;
using nlohmann::json;

// Fixture directory given by the DRAWCALL_PRESETS_FIXTURES macro; each packed key image and the
// digest xxhsum wrote for it are read from here by file name.
const std::filesystem::path fixtures = DRAWCALL_PRESETS_FIXTURES;

// Bits of mask.attribute that switch on each test of PresetDrawCall::matches: bits 7, 8, 9 and 11,
// the numbers drawAttributeName calls Combine, Texture, OtherMode and GeometryMode. A set bit
// outside these four runs nothing, as the "bits that name no test" row shows.
constexpr std::uint64_t combineTest = 0x80, textureTest = 0x100, otherModeTest = 0x200, geometryModeTest = 0x800;
// Distinct nonzero hashes for the texture rows; only their being different and not zero matters,
// since a zero ends a list.
constexpr std::uint64_t A = 0xAAAA, B = 0xBBBB, C = 0xCCCC;

// A false return from readJson is reported together with the text, but the test still goes on with
// whatever the preset read.
PresetDrawCall readPreset(const std::string& text) {
    PresetDrawCall preset;
    EXPECT_TRUE(preset.readJson(json::parse(text))) << text;
    return preset;
}

// Uses the same reader as a preset's "key"; any field missing from the text stays zero, so "{}"
// yields the same key as DrawCallKey().
DrawCallKey keyOf(const std::string& text) { return readDrawCallKeyJson(json::parse(text)); }

// Only roughnessFactor is set, so the tests tell the library's material copies apart by it alone.
PresetMaterial materialOf(float roughness) {
    PresetMaterial material;
    material.description.roughnessFactor = roughness;
    return material;
}

// drawCallKeyHash must equal xxhsum's digest of the same fixture bytes that drawCallKeyImage must
// reproduce. In the older-form row, "textureHashes" turns all eight hashes into all ones, and
// "combine" 0xFC12182411223344 splits into combineH 0xFC121824 and combineL 0x11223344.
TEST(drawcall_presets, key_images_and_hashes_are_those_xxhsum_measured) {
    struct Row {
        const char* file;
        DrawCallKey key;
    };
    const Row rows[] = {
        {"key_zero.bin", DrawCallKey()},
        {"key_full.bin", keyOf(R"({"tmemHashes": [18446744073709551615, 1311768467294899696, 0, 42, 0, 0, 0, 7],
                                   "combineL": 287454020, "combineH": 4229044260, "otherModeL": 5578824,
                                   "otherModeH": 4009757696, "geometryMode": 401925})")},
        {"key_older.bin", keyOf(R"({"textureHashes": [1, 2], "combine": 18163606790323974980})")},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.file);
        // Converting the fixed-size image to a vector means a fixture file of any other length
        // also fails the comparison.
        const std::array<std::uint8_t, drawCallKeyImageSize> image = drawCallKeyImage(row.key);
        EXPECT_EQ(std::vector<std::uint8_t>(image.begin(), image.end()), xxhsum_fixtures::read(fixtures, row.file));
        EXPECT_EQ(drawCallKeyHash(row.key), xxhsum_fixtures::digest(fixtures, row.file));
    }
}

// For i below min(count, 8), slot i takes the hash of tile start + i. It stays zero when that
// tile's hash is zero, when the tile has fromTileCopy set, or when the index lies past
// tiles.size().
TEST(drawcall_presets, a_key_takes_the_draw_calls_words_and_the_hashes_of_its_own_tiles) {
    DrawCall drawCall;
    // The first combine word goes to combineH and the second to combineL.
    drawCall.combine = {0xFC121824, 0x11223344};
    // Unlike combine, the first other-mode word goes to otherModeL and the second to otherModeH.
    drawCall.otherMode = {0x00552048, 0xEF000C00};
    drawCall.geometryMode = 0x00062205;
    // Tile i gets hash 100 + i, so each expected hash names its tile: start 3 with count 4 reads
    // tiles 3 to 6 as 103, 0 (hash zero), 0 (tile copy) and 106.
    std::vector<DrawCallTile> tiles(14);
    for (std::size_t i = 0; i < tiles.size(); i++)
        tiles[i].hash = 100 + i;
    tiles[4].hash = 0;         // no texture
    tiles[5].fromTileCopy = 1; // a framebuffer's copy: its id is no texture hash
    struct Row {
        const char* name;
        std::uint32_t start, count;
        std::array<std::uint64_t, 8> hashes;
    };
    // With start 0xFFFFFFFF and count 2, a 32-bit start + count wraps round to 1, yet the row
    // expects no hashes at all rather than tiles 0 and 1.
    const Row rows[] = {
        {"no tiles", 3, 0, {}},
        {"two tiles", 0, 2, {100, 101}},
        {"gaps stay in place", 3, 4, {103, 0, 0, 106}},
        {"at most eight", 2, 10, {102, 103, 0, 0, 106, 107, 108, 109}},
        {"tiles past the frame's are none", 12, 4, {112, 113}},
        {"a start past the frame's tiles", 0xFFFFFFFF, 2, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        drawCall.tileStart = row.start;
        drawCall.tileCount = row.count;
        const DrawCallKey key = buildDrawCallKey(drawCall, tiles);
        EXPECT_EQ(key.tmemHashes, row.hashes);
        EXPECT_EQ(key.combineL, 0x11223344u);
        EXPECT_EQ(key.combineH, 0xFC121824u);
        EXPECT_EQ(key.otherModeL, 0x00552048u);
        EXPECT_EQ(key.otherModeH, 0xEF000C00u);
        EXPECT_EQ(key.geometryMode, 0x00062205u);
    }
}

// The rows require every nonzero hash in either list to be found in the other list before that
// list's first zero. For example, {0, A} against {0, A} fails because A sits behind the gap on
// both sides, while order and repeats do not matter.
TEST(drawcall_presets, the_texture_test_searches_each_list_up_to_its_first_zero) {
    struct Row {
        const char* name;
        std::array<std::uint64_t, 8> preset, drawCall;
        bool matches;
    };
    const Row rows[] = {
        {"a hash of the draw call missing from the preset", {A}, {A, B}, false},
        {"the same hashes in another order", {A, B}, {B, A}, true},
        {"repeated hashes", {A, A, B}, {B, A}, true},
        {"a draw-call hash behind a gap", {A}, {0, A}, false},
        {"equal lists behind a gap", {0, A}, {0, A}, false},
        {"a preset hash behind a gap", {A, 0, B}, {A, B}, false},
        {"both empty", {}, {}, true},
        {"an empty preset", {}, {C}, false},
        {"an empty draw call", {C}, {}, false},
        {"eight hashes", {1, 2, 3, 4, 5, 6, 7, 8}, {8, 7, 6, 5, 4, 3, 2, 1}, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        PresetDrawCall preset;
        preset.mask.attribute = textureTest;
        preset.key.tmemHashes = row.preset;
        DrawCallKey key;
        key.tmemHashes = row.drawCall;
        // This differs from the preset's zero combine words, so a match here shows that only the
        // texture test ran.
        key.combineL = 1; // untested words differ
        EXPECT_EQ(preset.matches(key), row.matches);
    }
}

// Combine passes when either half matches and fails only when both differ. Other mode and geometry
// compare key & mask against preset & mask, so with mask 0x10 a key low word of 17 (0x11) meets
// the preset's 0x30, and an empty mask passes anything.
TEST(drawcall_presets, each_mask_bit_runs_its_own_test) {
    // The preset's key: combine (L1, H1), other mode (0x30, 0x3000),
    // geometry 0x205.
    const DrawCallKey presetKey =
        keyOf(R"({"combineL": 1, "combineH": 16, "otherModeL": 48, "otherModeH": 12288, "geometryMode": 517})");
    struct Row {
        const char* name;
        std::uint64_t attribute;
        // The braces fill otherModeL, otherModeH and geometryMode in that order; attribute, the
        // fourth member, stays zero here.
        DrawCallMask masks; // word masks only
        const char* key;
        bool matches;
    };
    // The last row passes combine through combineL 1 and other mode through zero masks, but
    // geometry fails: 0x205 & 1 is 1, while the key's 0 & 1 is 0.
    const Row rows[] = {
        {"combine (L1, H1) against (L1, H1)", combineTest, {}, R"({"combineL": 1, "combineH": 16})", true},
        {"combine (L1, H1) against (L1, H2)", combineTest, {}, R"({"combineL": 1, "combineH": 17})", true},
        {"combine (L1, H1) against (L2, H1)", combineTest, {}, R"({"combineL": 2, "combineH": 16})", true},
        {"combine (L1, H1) against (L2, H2)", combineTest, {}, R"({"combineL": 2, "combineH": 17})", false},
        {"no tests", 0, {}, R"({"combineL": 2, "combineH": 17, "otherModeL": 1, "geometryMode": 1})", true},
        {"bits that name no test",
         ~(combineTest | textureTest | otherModeTest | geometryModeTest),
         {},
         R"({"tmemHashes": [5], "combineL": 2, "combineH": 17})",
         true},
        {"other mode within its masks",
         otherModeTest,
         {0x10, 0x1000, 0},
         R"({"otherModeL": 17, "otherModeH": 4096})",
         true},
        {"other mode low outside", otherModeTest, {0x10, 0x1000, 0}, R"({"otherModeL": 0, "otherModeH": 4096})", false},
        {"other mode high outside", otherModeTest, {0x10, 0x1000, 0}, R"({"otherModeL": 16, "otherModeH": 0})", false},
        {"other mode with empty masks", otherModeTest, {}, "{}", true},
        {"geometry within its mask", geometryModeTest, {0, 0, 0x201}, R"({"geometryMode": 513})", true},
        {"geometry outside its mask", geometryModeTest, {0, 0, 0x201}, R"({"geometryMode": 512})", false},
        {"every test, one failing",
         combineTest | otherModeTest | geometryModeTest,
         {0, 0, 1},
         R"({"combineL": 1, "geometryMode": 0})",
         false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        PresetDrawCall preset;
        preset.key = presetKey;
        preset.mask = row.masks;
        // Set after the whole mask is copied, because the row masks leave attribute zero.
        preset.mask.attribute = row.attribute;
        EXPECT_EQ(preset.matches(keyOf(row.key)), row.matches);
    }
}

// findMatches keeps its result for each key it has scanned and returns that result again until
// clearMatches drops it.
TEST(drawcall_presets, an_empty_library_matches_nothing_and_does_not_scan_a_key_twice) {
    PresetDrawCallLibrary library;
    const PresetMaterialMap materials = {{"rough", materialOf(0.5f)}};
    const DrawCallKey seen = keyOf(R"({"combineL": 1})");
    EXPECT_TRUE(library.findMatches(seen, materials).empty());
    // A preset added afterwards is not seen for a key already matched, only
    // for new keys, until the matches are cleared.
    library.presets["all"] = readPreset(R"({"enabled": true, "materialPresetName": "rough"})");
    EXPECT_TRUE(library.findMatches(seen, materials).empty());
    EXPECT_EQ(library.findMatches(keyOf(R"({"combineL": 2})"), materials).size(), 1u);
    library.clearMatches();
    EXPECT_EQ(library.findMatches(seen, materials).size(), 1u);
}

// Presets are visited in name order, not insertion order: a, b, e. "c" is skipped as disabled and
// "d" because its material name is not in the map. The returned indices point into
// library.materials, which holds one copy per material name.
TEST(drawcall_presets, matches_come_in_preset_name_order_with_one_copy_per_material) {
    PresetDrawCallLibrary library;
    PresetMaterialMap materials = {{"rough", materialOf(0.5f)}, {"smooth", materialOf(0.25f)}};
    // Without "mask" a preset matches every draw call; "c" is off and "d"
    // names no material preset.
    library.presets["e"] = readPreset(R"({"enabled": true, "materialPresetName": "rough"})");
    library.presets["b"] = readPreset(R"({"enabled": true, "materialPresetName": "smooth"})");
    library.presets["a"] = readPreset(R"({"enabled": true, "materialPresetName": "rough"})");
    library.presets["c"] = readPreset(R"({"enabled": false, "materialPresetName": "smooth"})");
    library.presets["d"] = readPreset(R"({"enabled": true, "materialPresetName": "missing"})");
    for (const char* key : {"{}", R"({"tmemHashes": [9, 8], "combineL": 4, "geometryMode": 7})"}) {
        SCOPED_TRACE(key);
        const std::span<const std::uint32_t> matches = library.findMatches(keyOf(key), materials);
        ASSERT_EQ(matches.size(), 3u);
        EXPECT_EQ(matches[0], matches[2]) << "a and e name one material";
        EXPECT_EQ(library.materials[matches[0]].description.roughnessFactor, 0.5f);
        EXPECT_EQ(library.materials[matches[1]].description.roughnessFactor, 0.25f);
    }
    // Both keys shared the two copies; no copy was added for the second key's scan.
    EXPECT_EQ(library.materials.size(), 2u);
    // The copies stay as they were taken.
    materials["rough"].description.roughnessFactor = 0.75f;
    // A key not seen before is scanned again, yet index later[0] still reads 0.5, so the copy made
    // at the first match is reused and is not refreshed from the map.
    const std::span<const std::uint32_t> later = library.findMatches(keyOf(R"({"combineL": 5})"), materials);
    ASSERT_EQ(later.size(), 3u);
    EXPECT_EQ(library.materials[later[0]].description.roughnessFactor, 0.5f);
}

TEST(drawcall_presets, a_disabled_preset_matches_nothing) {
    PresetDrawCallLibrary library;
    const PresetMaterialMap materials = {{"rough", materialOf(0.5f)}};
    // Nothing is copied into library.materials when no preset matches.
    library.presets["off"] = readPreset(R"({"materialPresetName": "rough"})"); // "enabled" absent: off
    EXPECT_TRUE(library.findMatches(DrawCallKey(), materials).empty());
    EXPECT_TRUE(library.materials.empty());
}

// Only the first eight tmemHashes are read, so an entry past them, even a string that would
// otherwise raise a type error, is ignored. If "textureHashes" is present with any value, all
// eight hashes become all ones, and an older "combine" overrides combineL and combineH.
TEST(drawcall_presets, keys_read_the_older_forms_and_fit_eight_hashes) {
    struct Row {
        const char* name;
        const char* text;
        DrawCallKey expected;
    };
    constexpr std::uint64_t ones = ~std::uint64_t(0);
    // Expected keys list tmemHashes, combineL, combineH, otherModeL, otherModeH and geometryMode
    // in that order.
    const Row rows[] = {
        {"ten hashes", R"({"tmemHashes": [1, 2, 3, 4, 5, 6, 7, 8, 9, 10]})", {{1, 2, 3, 4, 5, 6, 7, 8}}},
        {"three hashes", R"({"tmemHashes": [1, 2, 3]})", {{1, 2, 3}}},
        {"hashes past eight are not read",
         R"({"tmemHashes": [1, 2, 3, 4, 5, 6, 7, 8, "x"]})",
         {{1, 2, 3, 4, 5, 6, 7, 8}}},
        {"texture hashes of the older form",
         R"({"textureHashes": "anything", "tmemHashes": [1]})",
         {{ones, ones, ones, ones, ones, ones, ones, ones}}},
        {"combine of the older form",
         R"({"combine": 18163606790323974980, "combineL": 1, "combineH": 2})",
         {{}, 0x11223344, 0xFC121824}},
        {"combine halves",
         R"({"combineL": 1, "combineH": 2, "otherModeL": 3, "otherModeH": 4, "geometryMode": 5})",
         {{}, 1, 2, 3, 4, 5}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(keyOf(row.text), row.expected);
    }
    // A texture test of the older form matches no draw call of real hashes.
    PresetDrawCall older = readPreset(R"({"key": {"textureHashes": []}, "mask": {"attribute": 256}})");
    EXPECT_FALSE(older.matches(keyOf(R"({"tmemHashes": [1, 2]})")));
    EXPECT_FALSE(older.matches(DrawCallKey()));
}

TEST(drawcall_presets, a_filter_compares_every_mode_bit_and_runs_its_enabled_attributes) {
    // A "filter" replaces the "key" with its own fields, sets all three mask words to 0xFFFFFFFF
    // and takes enabledAttributes as attribute, which also overrides the "mask" given here.
    const PresetDrawCall filtered = readPreset(R"({"enabled": true, "materialPresetName": "m",
        "key": {"otherModeL": 99}, "mask": {"attribute": 0},
        "filter": {"otherModeL": 5, "otherModeH": 6, "geometryMode": 7, "combineL": 8, "enabledAttributes": 512}})");
    EXPECT_EQ(filtered.key.otherModeL, 5u) << "the filter is the key";
    EXPECT_EQ(filtered.mask, (DrawCallMask{0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 512}));
    EXPECT_EQ(filtered.materialPresetName, "m");
    // Attribute 512 runs only the other-mode test, so geometry and combine values of 1 are
    // ignored.
    EXPECT_TRUE(filtered.matches(keyOf(R"({"otherModeL": 5, "otherModeH": 6, "geometryMode": 1, "combineL": 1})")));
    EXPECT_FALSE(filtered.matches(keyOf(R"({"otherModeL": 4, "otherModeH": 6})")));
    // 2147483654 is 0x80000006, which differs from 6 only in the top bit; the full mask compares
    // that bit too.
    EXPECT_FALSE(filtered.matches(keyOf(R"({"otherModeL": 5, "otherModeH": 2147483654})")));
    // Negative attributes widen with their sign: every test runs.
    const PresetDrawCall all = readPreset(R"({"filter": {"geometryMode": 7, "enabledAttributes": -1}})");
    EXPECT_EQ(all.mask.attribute, ~std::uint64_t(0));
    EXPECT_TRUE(all.matches(keyOf(R"({"geometryMode": 7})")));
    // With every test on, combine fails here because both halves (1, 1) differ from the preset's
    // zeros. In the line before, the empty hash lists on both sides pass the texture test.
    EXPECT_FALSE(all.matches(keyOf(R"({"geometryMode": 7, "combineL": 1, "combineH": 1})")));
}

TEST(drawcall_presets, written_presets_read_back_without_the_older_keys) {
    // 4294967298 is 0x100000002, so combineH becomes 1 and combineL becomes 2. -2 widens to an
    // attribute with every bit set but bit 0.
    PresetDrawCall preset = readPreset(R"({"enabled": true, "materialPresetName": "m",
        "filter": {"textureHashes": [], "combine": 4294967298, "enabledAttributes": -2}})");
    json out;
    // Writing uses the "key"/"mask" form, so a preset read from a filter or from older fields
    // reads back to the same key and mask.
    ASSERT_TRUE(preset.writeJson(out));
    EXPECT_FALSE(out.contains("filter"));
    EXPECT_FALSE(out["key"].contains("textureHashes"));
    EXPECT_FALSE(out["key"].contains("combine"));
    PresetDrawCall read;
    EXPECT_TRUE(read.readJson(out));
    EXPECT_EQ(read.key, preset.key);
    EXPECT_EQ(read.mask, preset.mask);
    EXPECT_EQ(read.key.combineL, 2u);
    EXPECT_EQ(read.key.combineH, 1u);
}

// Each bad value makes readJson throw a json::exception rather than return false. The message is
// matched as a substring of what(). 1e20 exceeds 2^64, 5e9 exceeds 2^32, and 2147483648 is 2^31,
// one past the signed 32-bit range.
TEST(drawcall_presets, values_of_the_wrong_kind_raise_the_librarys_errors) {
    struct Row {
        const char* name;
        const char* text;
        const char* message;
    };
    const Row rows[] = {
        {"a preset that is no object", "[]", "cannot use value() with array"},
        {"a key that is no object", R"({"key": 1})", "cannot use value() with number"},
        {"hashes that are no list", R"({"key": {"tmemHashes": 5}})", "type must be array, but is number"},
        {"a hash as text", R"({"key": {"tmemHashes": ["5"]}})", "type must be number, but is string"},
        {"a hash past 64 bits", R"({"key": {"tmemHashes": [1e20]}})", "number overflow"},
        {"a combine mode past 64 bits", R"({"key": {"combine": -1e300}})", "number overflow"},
        {"a mask word past 32 bits", R"({"mask": {"otherModeL": 5e9}})", "number overflow"},
        {"enabled attributes past 32 signed bits", R"({"filter": {"enabledAttributes": 2147483648.0}})",
         "number overflow"},
        {"a material name as a number", R"({"materialPresetName": 3})", "type must be string, but is number"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        try {
            // The return value is ignored; only the throw counts.
            PresetDrawCall().readJson(json::parse(row.text));
            ADD_FAILURE() << "no error";
        } catch (const json::exception& error) {
            EXPECT_NE(std::string(error.what()).find(row.message), std::string::npos) << error.what();
        }
    }
}

} // namespace
