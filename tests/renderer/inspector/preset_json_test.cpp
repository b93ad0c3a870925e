// The presets' JSON forms: the reader's defaults for absent keys (which are
// not the constructor's), the errors a file of the wrong shape raises, the
// numbers each field can hold, a write and read giving back every field, and
// written files as Python's json.dumps lays out the same values
// (fixtures/preset_json/gen.py).

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "presets/preset_draw_call.h"
#include "presets/preset_lights.h"
#include "presets/preset_material.h"
#include "presets/preset_scene.h"

namespace {

using namespace Plix;
using nlohmann::json;

// Directory of the generated fixture files, taken from the PRESET_JSON_FIXTURES macro; fixtureText
// and the range tests read from it, so it must name a path the test can open at run time.
const std::filesystem::path fixtures = PRESET_JSON_FIXTURES;

// Each component is compared exactly, with no tolerance. The fixture values are binary fractions
// such as 0.25 and 0.125, which a float and the JSON text both hold exactly.
void expectFloat3(const Float3& value, Float3 expected) {
    EXPECT_EQ(value.x, expected.x);
    EXPECT_EQ(value.y, expected.y);
    EXPECT_EQ(value.z, expected.z);
}

// Compares the listed scene fields one by one with exact equality; a field added to PresetScene is
// not compared until it is listed here.
void expectSameScene(const PresetScene& a, const PresetScene& b) {
    EXPECT_EQ(a.enabled, b.enabled);
    EXPECT_EQ(a.estimateAmbientLight, b.estimateAmbientLight);
    EXPECT_EQ(a.ambientLightIntensity, b.ambientLightIntensity);
    expectFloat3(a.ambientBaseColor, b.ambientBaseColor);
    expectFloat3(a.ambientNoGIColor, b.ambientNoGIColor);
    expectFloat3(a.eyeLightDiffuseColor, b.eyeLightDiffuseColor);
    expectFloat3(a.eyeLightSpecularColor, b.eyeLightSpecularColor);
    EXPECT_EQ(a.giDiffuseStrength, b.giDiffuseStrength);
    EXPECT_EQ(a.giBackgroundStrength, b.giBackgroundStrength);
    EXPECT_EQ(a.tonemapExposure, b.tonemapExposure);
    EXPECT_EQ(a.tonemapWhite, b.tonemapWhite);
    EXPECT_EQ(a.tonemapBlack, b.tonemapBlack);
    EXPECT_EQ(a.minLuminance, b.minLuminance);
    EXPECT_EQ(a.luminanceRange, b.luminanceRange);
    EXPECT_EQ(a.lumaUpdateTime, b.lumaUpdateTime);
}

// Both records are runs of 32-bit fields without padding.
static_assert(sizeof(MaterialAttributeBlock) == 26 * 4);
static_assert(sizeof(PresetLights::Light) == 80);
// Comparing bytes rather than fields is why the sizes are asserted above, since padding bytes
// would be indeterminate. It also tells 0.0 from -0.0, and it treats two NaNs with the same bits
// as equal.
bool sameBlock(const MaterialAttributeBlock& a, const MaterialAttributeBlock& b) {
    return std::memcmp(&a, &b, sizeof(a)) == 0;
}
// Same byte comparison for a light: 20 four-byte fields, which the brace list in fixtureLights
// fills in declaration order.
bool sameLight(const PresetLights::Light& a, const PresetLights::Light& b) {
    return std::memcmp(&a, &b, sizeof(a)) == 0;
}

// The description block goes through sameBlock; the remaining fields use exact ==.
void expectSameMaterial(const PresetMaterial& a, const PresetMaterial& b) {
    EXPECT_EQ(a.enabled, b.enabled);
    EXPECT_TRUE(sameBlock(a.description, b.description));
    EXPECT_EQ(a.lightPresetName, b.lightPresetName);
    EXPECT_EQ(a.lightPrimColorTint, b.lightPrimColorTint);
    EXPECT_EQ(a.lightPrimAlphaAttenuation, b.lightPrimAlphaAttenuation);
    EXPECT_EQ(a.lightEnvColorTint, b.lightEnvColorTint);
    EXPECT_EQ(a.lightEnvAlphaAttenuation, b.lightEnvAlphaAttenuation);
    EXPECT_EQ(a.lightScale, b.lightScale);
    EXPECT_EQ(a.interpolationEnabled, b.interpolationEnabled);
}

// The values of fixtures/preset_json/gen.py, every one away from both the
// constructor's and the reader's default.
PresetScene fixtureScene() {
    // Starts from the constructor's values and overwrites each listed field, so a field not set
    // here keeps the constructor's value in the round trip.
    PresetScene scene;
    scene.enabled = false;
    scene.estimateAmbientLight = false;
    scene.ambientLightIntensity = 0.5f;
    scene.ambientBaseColor = {0.25f, 0.5f, 0.75f};
    scene.ambientNoGIColor = {1.0f, 2.0f, 3.0f};
    scene.eyeLightDiffuseColor = {0.125f, 0.0625f, 4.0f};
    // Negative components check that the writer and reader keep the sign.
    scene.eyeLightSpecularColor = {-1.0f, -0.5f, 8.0f};
    scene.giDiffuseStrength = 2.5f;
    scene.giBackgroundStrength = 0.75f;
    scene.tonemapExposure = 1.25f;
    scene.tonemapWhite = 3.0f;
    scene.tonemapBlack = 0.125f;
    scene.minLuminance = 0.375f;
    scene.luminanceRange = 6.0f;
    scene.lumaUpdateTime = 2.0f;
    return scene;
}

PresetMaterial fixtureMaterial() {
    PresetMaterial material;
    material.enabled = true;
    // A reference, so the assignments below land in material.description itself rather than in a
    // copy.
    MaterialAttributeBlock& block = material.description;
    block.rspLightDiffuseMix = 0.5f;
    block.ignoreNormalFactor = 0.25f;
    block.uvDetailScale = 2.0f;
    block.reflectionFactor = 0.125f;
    block.reflectionFresnelFactor = 3.0f;
    block.roughnessFactor = 0.75f;
    block.refractionFactor = 1.5f;
    block.shadowCatcherFactor = 0.0625f;
    block.specularColor = {0.5f, 0.25f, 0.125f};
    block.specularExponent = 16.0f;
    block.solidAlphaMultiplier = 0.5f;
    block.shadowAlphaMultiplier = 0.25f;
    block.depthOrderBias = -0.5f;
    block.depthDecalBias = 0.03125f;
    block.shadowRayBias = 4.0f;
    block.selfLight = {1.0f, 0.5f, 0.0f};
    // All 32 bits set, the top of 0 to 4294967295, which is the range the reader's overflow
    // message names for this field.
    block.lightGroupMaskBits = 0xFFFFFFFF;
    block.diffuseColorMix = {0.25f, 0.5f, 0.75f, 1.0f};
    block.enabledAttributes = 0x7EFFF;
    material.lightPresetName = "lamps";
    material.lightPrimColorTint = 0.5f;
    material.lightPrimAlphaAttenuation = 0.25f;
    material.lightEnvColorTint = 0.75f;
    material.lightEnvAlphaAttenuation = 1.0f;
    material.lightScale = 2.0f;
    material.interpolationEnabled = false;
    return material;
}

PresetLights fixtureLights() {
    PresetLights lights;
    lights.enabled = true;
    // operator[] inserts a default Entry under the name and returns it, so both lights are created
    // here by name.
    PresetLights::Entry& key = lights.lights["key"];
    key.enabled = true;
    // Braced in the declaration order of Light, so reordering its members changes which value
    // lands in which field.
    key.description = {{-4.0f, 8.0f, 16.0f},
                       {1.0f, 0.0f, 0.0f},
                       {2.0f, 1.0f, 0.5f},
                       1000.0f,
                       10.0f,
                       0.25f,
                       0.875f,
                       {1.0f, 0.75f, 0.5f},
                       0.5f,
                       3.0f,
                       0.5f,
                       0xFFFFFFFF};
    PresetLights::Entry& fill = lights.lights["fill"];
    // One light switched off, so the round trip checks both values of an entry's switch.
    fill.enabled = false;
    fill.description = {{1.0f, 2.0f, 3.0f},
                        {0.0f, -1.0f, 0.0f},
                        {0.5f, 0.5f, 1.0f},
                        250.0f,
                        2.5f,
                        0.5f,
                        0.75f,
                        {0.25f, 0.25f, 0.25f},
                        1.5f,
                        2.0f,
                        0.125f,
                        6};
    return lights;
}

PresetDrawCall fixtureDrawCall() {
    PresetDrawCall preset;
    preset.enabled = true;
    // The first inner value needs all 64 bits; the zeros among the inner values check that zeros
    // are written and read back too.
    preset.key = {{0xFFFFFFFFFFFFFFFF, 0x1234567890ABCDF0, 0, 42, 0, 0, 0, 7},
                  0x11223344,
                  0xFC121824,
                  0x00552048,
                  0xEF000C00,
                  0x00062205};
    preset.mask = {0x30, 0xFFFFFFFF, 1, 0xB80};
    preset.materialPresetName = "rough";
    return preset;
}

std::string fixtureText(const char* name) {
    // Binary mode keeps line endings as they are on disk, so the comparison with dump() output is
    // byte for byte on every platform.
    std::ifstream file(fixtures / name, std::ios::binary);
    EXPECT_TRUE(file) << "missing fixture " << name;
    // A missing file leaves an empty string after the failed expectation, so the layout test fails
    // on the comparison instead of crashing.
    return {std::istreambuf_iterator<char>(file), {}};
}

std::string written(const PresetBase& preset) {
    json out;
    // dump(4) indents by four spaces per level, the layout the fixture files are compared against.
    // A failed write is recorded, but its output is still returned.
    EXPECT_TRUE(preset.writeJson(out));
    return out.dump(4);
}

TEST(preset_json, absent_keys_take_the_readers_defaults) {
    struct Row {
        const char* name;
        const char* text;
        std::function<void(const json&)> check;
    };
    // Each row pairs a JSON text with a check that reads it into a preset. Most checks also show
    // which fields the reader resets and which it leaves as they were.
    const Row rows[] = {
        {"a scene from its switch alone", R"({"enabled": true})",
         [](const json& in) {
             PresetScene scene;
             EXPECT_TRUE(scene.readJson(in));
             // Starts from the constructor and zeros the fields whose reader default differs from
             // it. Fields not touched here, such as tonemapBlack and luminanceRange, must come out
             // of the reader with the constructor's value.
             PresetScene expected;
             expected.ambientBaseColor = expected.ambientNoGIColor = {};
             expected.eyeLightDiffuseColor = expected.eyeLightSpecularColor = {};
             expected.giDiffuseStrength = expected.giBackgroundStrength = 0.0f;
             expected.tonemapExposure = expected.tonemapWhite = 0.0f;
             expected.minLuminance = expected.lumaUpdateTime = 0.0f;
             expectSameScene(scene, expected);
             // These two fields must be rechecked here: the reader's defaults are true and 0.03f,
             // and 0.03f is compared exactly, so the reader must produce that same float.
             EXPECT_TRUE(scene.estimateAmbientLight);
             EXPECT_EQ(scene.ambientLightIntensity, 0.03f);
         }},
        {"a material without a description", R"({"enabled": false, "lightScale": 7, "lightPresetName": "x"})",
         [](const json& in) {
             // Starting from the fixture shows what a failed read leaves behind. enabled is taken
             // from the text, but lightScale and lightPresetName keep the fixture's values, so the
             // reader stops at the missing description before it reaches those keys.
             PresetMaterial material = fixtureMaterial();
             EXPECT_FALSE(material.readJson(in));
             PresetMaterial expected = fixtureMaterial();
             expected.enabled = false;
             expectSameMaterial(material, expected);
         }},
        {"a material with an empty description", R"({"enabled": true, "description": {}})",
         [](const json& in) {
             // Once a description is present, the fields missing from the text are reset to the
             // reader's defaults rather than kept from the fixture: an empty name, zero tints, a
             // lightScale of 1 and interpolation on.
             PresetMaterial material = fixtureMaterial();
             EXPECT_TRUE(material.readJson(in));
             // Specular colour, exponent and both alpha multipliers 1.
             const MaterialAttributeBlock block{
                 0, 0, 0, 0, 0, 0, 0, 0, {1, 1, 1}, 1, 1, 1, 0, 0, 0, {0, 0, 0}, 0, {0, 0, 0, 0}, 0};
             EXPECT_TRUE(sameBlock(material.description, block));
             EXPECT_EQ(material.lightPresetName, "");
             EXPECT_EQ(material.lightPrimColorTint, 0.0f);
             EXPECT_EQ(material.lightPrimAlphaAttenuation, 0.0f);
             EXPECT_EQ(material.lightEnvColorTint, 0.0f);
             EXPECT_EQ(material.lightEnvAlphaAttenuation, 0.0f);
             EXPECT_EQ(material.lightScale, 1.0f);
             EXPECT_TRUE(material.interpolationEnabled);
         }},
        {"a light without a name", R"({"enabled": true, "lights": [{"name": "", "description": {}, "enabled": true}]})",
         [](const json& in) {
             PresetLights lights;
             EXPECT_TRUE(lights.readJson(in));
             // An entry with an empty name is skipped without error, and the read still succeeds.
             EXPECT_TRUE(lights.lights.empty());
         }},
        {"an unnamed light is not read", R"({"lights": [{"name": "", "enabled": 5}]})",
         [](const json& in) {
             PresetLights lights;
             // The skipped entry's "enabled": 5 is never type-checked. With no top-level enabled
             // key, the preset ends up disabled.
             EXPECT_TRUE(lights.readJson(in));
             EXPECT_FALSE(lights.enabled);
             EXPECT_TRUE(lights.lights.empty());
         }},
        {"two lights of one name", R"({"lights": {"x": {"name": "a", "description": {"groupBits": 2}, "enabled": true},
                                                  "y": {"name": "a", "description": {"groupBits": 3}, "enabled": false}}})",
         [](const json& in) {
             // The lights may also be given as an object. Each entry is keyed by its "name" field,
             // not by the object key. nlohmann orders object keys, so "x" is read before "y", and
             // y's groupBits 3 and false switch overwrite x's values under the name "a".
             PresetLights lights;
             EXPECT_TRUE(lights.readJson(in));
             ASSERT_EQ(lights.lights.size(), 1u);
             EXPECT_EQ(lights.lights.at("a").description.groupBits, 3u);
             EXPECT_FALSE(lights.lights.at("a").enabled);
         }},
        {"a light from an empty object", "{}",
         [](const json& in) {
             const PresetLights::Light light = readLightJson(in);
             // The reader's defaults for a light, laid out in Light's declaration order. The
             // direction (0, -10, 0) and the 500 and 5 differ from zero.
             const PresetLights::Light expected{{0, 0, 0}, {0, -10, 0},        {1, 1, 1}, 500, 5, 1,
                                                1,         {0.5f, 0.5f, 0.5f}, 5,         1,   0, 1};
             EXPECT_TRUE(sameLight(light, expected));
         }},
        {"a position of four numbers", R"({"position": [1, 2, 3, 4]})",
         [](const json& in) {
             // Only the first three elements are read; a fourth is ignored.
             expectFloat3(readLightJson(in).position, {1, 2, 3});
         }},
        {"a position of two numbers", R"({"position": [1, 2]})",
         [](const json& in) { EXPECT_THROW(readLightJson(in), json::out_of_range); }},
        {"lights without a list", R"({"enabled": true})",
         [](const json& in) {
             PresetLights lights;
             // With no list the read returns false, but the top-level switch has already been
             // taken from the text.
             EXPECT_FALSE(lights.readJson(in));
             EXPECT_TRUE(lights.enabled);
         }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // A parse error in a row's text would throw out of the loop and end the test; SCOPED_TRACE
        // names the row for any failure inside check.
        row.check(json::parse(row.text));
    }
}

// What a file of the wrong shape raises: the library's own errors, named by
// their messages, and none of its undefined conversions.
TEST(preset_json, values_of_the_wrong_kind_raise_the_librarys_errors) {
    struct Row {
        const char* name;
        const char* text;
        std::function<void(const json&)> read;
        const char* message;
    };
    // Each lambda reads into a fresh preset and discards the result; only whether a
    // json::exception is thrown, and its message, matter here.
    const auto scene = [](const json& in) { PresetScene().readJson(in); };
    const auto material = [](const json& in) { PresetMaterial().readJson(in); };
    const auto lights = [](const json& in) { PresetLights().readJson(in); };
    // The float group-mask rows show that values outside the u32 range raise overflow instead of
    // wrapping; a fraction within range is truncated instead, as the next test shows.
    const Row rows[] = {
        {"a switch as text", R"({"enabled": "yes"})", scene, "type must be boolean, but is string"},
        {"a scene that is no object", "[1]", scene, "cannot use value() with array"},
        {"a colour element as text", R"({"ambientBaseColor": [0, "1", 0]})", scene,
         "type must be number, but is string"},
        {"a colour element as a switch", R"({"ambientBaseColor": [0, true, 0]})", scene,
         "type must be number, but is boolean"},
        {"a colour as a number", R"({"ambientBaseColor": 1})", scene, "cannot use at() with number"},
        {"a four-number colour of three", R"({"description": {"diffuseColorMix": [1, 2, 3]}})", material,
         "array index 3 is out of range"},
        {"a description that is no object", R"({"description": 3})", material, "cannot use value() with number"},
        {"a group mask past 32 bits as a float", R"({"description": {"lightGroupMaskBits": 1e30}})", material,
         "number overflow"},
        {"a negative group mask as a float", R"({"description": {"lightGroupMaskBits": -2.5}})", material,
         "number overflow"},
        {"a light switch as a number", R"({"lights": [{"name": "a", "description": {}, "enabled": 1}]})", lights,
         "type must be boolean, but is number"},
        {"a light without a switch", R"({"lights": [{"name": "a", "description": {}}]})", lights,
         "key 'enabled' not found"},
        {"a light without a description", R"({"lights": [{"name": "a", "enabled": true}]})", lights,
         "key 'description' not found"},
        {"a light name as a number", R"({"lights": [{"name": 1}]})", lights, "type must be string, but is number"},
        {"a light that is no object", R"({"lights": [7]})", lights, "cannot use at() with number"},
        {"a light group as a float", R"({"lights": [{"name": "a", "description": {"groupBits": 4294967296.0},
                                         "enabled": true}]})",
         lights, "number overflow"},
        {"a negative light group", R"({"lights": [{"name": "a", "description": {"groupBits": -1}, "enabled": true}]})",
         lights, "number overflow: -1 is outside 0 to 4294967295"},
        {"a group mask of 2^40", R"({"description": {"lightGroupMaskBits": 1099511627776}})", material,
         "number overflow: 1099511627776 is outside 0 to 4294967295"},
        {"a scene number past a float", R"({"tonemapWhite": 1e300})", scene,
         "number overflow: 1e+300 is no finite float"},
        {"a scene number written from a NaN", R"({"tonemapWhite": null})", scene, "type must be number, but is null"},
        {"a colour element past a float", R"({"ambientBaseColor": [0, -1e300, 0]})", scene,
         "number overflow: -1e+300 is no finite float"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // An exception that is not a json::exception is not caught here and fails the whole test
        // instead of the row.
        try {
            row.read(json::parse(row.text));
            ADD_FAILURE() << "no error";
        } catch (const json::exception& error) {
            // A substring search, so the "[json.exception....]" prefix that nlohmann puts before
            // each message does not need to match.
            EXPECT_NE(std::string(error.what()).find(row.message), std::string::npos) << error.what();
        }
    }
}

TEST(preset_json, a_light_group_float_within_range_is_cut_to_its_integer) {
    // 6.75 is truncated toward zero to 6, and 0, the bottom of the range, is accepted as is.
    const json in = json::parse(R"({"lights": [{"name": "a", "description": {"groupBits": 6.75}, "enabled": true},
                                               {"name": "b", "description": {"groupBits": 0}, "enabled": true}]})");
    PresetLights lights;
    ASSERT_TRUE(lights.readJson(in));
    // The lights map is keyed by each entry's name field, "a" and "b" here.
    EXPECT_EQ(lights.lights.at("a").description.groupBits, 6u);
    EXPECT_EQ(lights.lights.at("b").description.groupBits, 0u);
}

// Every number field of every kind, given each literal of
// fixtures/preset_json/range.json in turn, in a preset that is otherwise the
// fixture's: refused (with the library's error) or read, as Python's json
// module and struct.pack('f') decide there for the field's kind (gen.py).
// The fields are the leaves of the written fixtures; an integer field's
// kind is its name's, every float is written as a float.
class preset_integer_range : public ::testing::Test {
protected:
    // range.json maps each kind name (float, u32, u64, i32) to an object of literal texts, each
    // with an accepted flag and, when accepted, the value expected back.
    void SetUp() override { expected = json::parse(fixtureText("range.json")); }

    static const char* integerKind(const std::string& name) {
        // A field's integer kind comes only from its key name, so a new integer field must be
        // listed here or numberLeaves stops with an assertion.
        for (const char* u32 : {"lightGroupMaskBits", "enabledAttributes", "groupBits", "combineL", "combineH",
                                "otherModeL", "otherModeH", "geometryMode"})
            if (name == u32) return "u32";
        if (name == "tmemHashes" || name == "attribute" || name == "combine") return "u64";
        return nullptr;
    }

    // The number leaves of `value` under `at`, each with its field's kind.
    static void numberLeaves(const json& value, const json::json_pointer& at, const std::string& name,
                             std::vector<std::pair<json::json_pointer, std::string>>& leaves) {
        // Objects pass each key down as the name; arrays pass their parent's name to every
        // element, so each element of tmemHashes takes tmemHashes' kind. Booleans and strings are
        // not numbers and add no leaf.
        if (value.is_object()) {
            for (const auto& [key, element] : value.items())
                numberLeaves(element, at / key, key, leaves);
        } else if (value.is_array()) {
            for (std::size_t i = 0; i < value.size(); i++)
                numberLeaves(value[i], at / i, name, leaves);
        } else if (value.is_number_float()) {
            leaves.push_back({at, "float"});
        } else if (value.is_number()) {
            const char* kind = integerKind(name);
            // ASSERT_NE returns from this call only: the leaf is dropped, and the other leaves
            // keep being collected.
            ASSERT_NE(kind, nullptr) << "an integer field of no known kind: " << at.to_string();
            leaves.push_back({at, kind});
        }
    }

    // Reads `in` as a `Preset`; the read preset written, or the error.
    template <typename Preset> static bool read(const json& in, json& written, std::string& error) {
        Preset preset;
        try {
            // The bool result of readJson is ignored: only an exception counts as a refusal, so a
            // read that returns false but throws nothing still counts as accepted.
            preset.readJson(in);
        } catch (const json::exception& caught) {
            error = caught.what();
            return false;
        }
        // A successful read is written back out, so the value the reader stored can be found at
        // the same pointer as in the input.
        preset.writeJson(written);
        return true;
    }

    template <typename Preset> void checkEveryField(const Preset& fixture, const char* name) {
        json base;
        ASSERT_TRUE(fixture.writeJson(base));
        std::vector<std::pair<json::json_pointer, std::string>> leaves;
        // Leaves are taken from the fixture as written, so the fields tried are exactly those the
        // writer emits, at their written paths.
        numberLeaves(base, json::json_pointer(), "", leaves);
        ASSERT_FALSE(leaves.empty());
        for (const std::pair<json::json_pointer, std::string>& leaf : leaves) {
            const json::json_pointer& at = leaf.first;
            const std::string& kind = leaf.second;
            for (const auto& item : expected.at(kind).items()) {
                const std::string& literal = item.key();
                const json& verdict = item.value();
                SCOPED_TRACE(std::string(name) + " " + at.to_string() + " (" + kind + ") = " + literal);
                json in = base;
                // Replaces one leaf through its JSON pointer. For example, /tonemapWhite set to
                // 1e300 must be refused with "number overflow", while 0.5 must be read and written
                // back as 0.5.
                in[at] = json::parse(literal);
                json written;
                std::string error;
                const bool accepted = read<Preset>(in, written, error);
                ASSERT_EQ(accepted, verdict.at("accepted").get<bool>()) << error;
                if (!accepted) {
                    // A refusal must be the overflow error or the null-type error; any other
                    // library error fails here.
                    EXPECT_TRUE(error.find("number overflow") != std::string::npos ||
                                error.find("type must be number, but is null") != std::string::npos)
                        << error;
                    continue;
                }
                if (kind == "float") {
                    // Floats are compared as doubles against the value Python's struct.pack('f')
                    // rounding gives, so a literal such as 0.1 is expected back as its nearest
                    // float.
                    EXPECT_EQ(written[at].get<double>(), verdict.at("value").get<double>());
                } else {
                    // Integers are compared as JSON values, so a truncated float literal must come
                    // back as the integer the verdict names.
                    EXPECT_EQ(written[at], verdict.at("value"));
                }
                // Counts accepted literals; the test body requires at least one, so an empty range
                // file or leaf list cannot pass silently.
                counted++;
            }
        }
    }

    json expected;
    int counted = 0;
};

TEST_F(preset_integer_range, every_number_field_holds_only_what_its_kind_can) {
    checkEveryField(fixtureScene(), "scene");
    checkEveryField(fixtureMaterial(), "material");
    checkEveryField(fixtureLights(), "lights");
    checkEveryField(fixtureDrawCall(), "draw call");
    // Guards against a pass where every literal was refused or none was tried.
    EXPECT_GT(counted, 0);
}

// The forms the writer does not use: a draw-call filter's signed attribute
// switches and a key's combine words as one 64-bit number.
TEST_F(preset_integer_range, the_filter_forms_signed_and_64_bit_fields) {
    // The filter's enabledAttributes takes signed 32-bit literals. A negative one is stored
    // sign-extended: -1 must read back as 0xFFFFFFFFFFFFFFFF in mask.attribute.
    for (const auto& [literal, verdict] : expected.at("i32").items()) {
        SCOPED_TRACE("filter enabledAttributes = " + literal);
        PresetDrawCall preset;
        const json in = json::parse(R"({"filter": {"enabledAttributes": )" + literal + "}}");
        bool accepted = true;
        try {
            preset.readJson(in);
        } catch (const json::exception&) {
            accepted = false;
        }
        ASSERT_EQ(accepted, verdict.at("accepted").get<bool>());
        if (accepted) {
            EXPECT_EQ(preset.mask.attribute, std::uint64_t(verdict.at("value").get<std::int64_t>()));
        }
    }
    for (const auto& [literal, verdict] : expected.at("u64").items()) {
        SCOPED_TRACE("key combine = " + literal);
        bool accepted = true;
        // Default-constructed, then assigned only when the read succeeds; a refused literal skips
        // the comparison.
        DrawCallKey key;
        try {
            key = readDrawCallKeyJson(json::parse(R"({"combine": )" + literal + "}"));
        } catch (const json::exception&) {
            accepted = false;
        }
        ASSERT_EQ(accepted, verdict.at("accepted").get<bool>());
        if (!accepted) continue;
        // One 64-bit combine value is split into two words. For example, 0x0000000100000002 gives
        // a combineL of 2 and a combineH of 1.
        const std::uint64_t words = verdict.at("value").get<std::uint64_t>();
        EXPECT_EQ(key.combineL, std::uint32_t(words));
        EXPECT_EQ(key.combineH, std::uint32_t(words >> 32));
    }
}

TEST(preset_json, write_then_read_gives_back_every_field_of_every_kind) {
    {
        const PresetScene original = fixtureScene();
        json out;
        ASSERT_TRUE(original.writeJson(out));
        PresetScene read;
        EXPECT_TRUE(read.readJson(out));
        expectSameScene(read, original);
    }
    {
        const PresetMaterial original = fixtureMaterial();
        json out;
        ASSERT_TRUE(original.writeJson(out));
        PresetMaterial read;
        EXPECT_TRUE(read.readJson(out));
        expectSameMaterial(read, original);
    }
    {
        const PresetLights original = fixtureLights();
        json out;
        ASSERT_TRUE(original.writeJson(out));
        PresetLights read;
        // Set to false first, so the true read back must come from the written text and not from
        // the constructor.
        read.enabled = false;
        EXPECT_TRUE(read.readJson(out));
        EXPECT_TRUE(read.enabled);
        // Both names must be back, and each light is compared byte for byte with its original.
        ASSERT_EQ(read.lights.size(), 2u);
        for (const auto& [name, entry] : original.lights) {
            SCOPED_TRACE(name);
            EXPECT_EQ(read.lights.at(name).enabled, entry.enabled);
            EXPECT_TRUE(sameLight(read.lights.at(name).description, entry.description));
        }
    }
    {
        const PresetDrawCall original = fixtureDrawCall();
        json out;
        ASSERT_TRUE(original.writeJson(out));
        PresetDrawCall read;
        EXPECT_TRUE(read.readJson(out));
        EXPECT_EQ(read.enabled, original.enabled);
        // The key and mask are compared as wholes with their operator==.
        EXPECT_EQ(read.key, original.key);
        EXPECT_EQ(read.mask, original.mask);
        EXPECT_EQ(read.materialPresetName, original.materialPresetName);
    }
}

TEST(preset_json, written_presets_are_laid_out_as_python_writes_them) {
    // Byte-for-byte equality, so indentation, key order, number formatting and the trailing
    // newline must all match what json.dumps wrote.
    EXPECT_EQ(written(fixtureScene()), fixtureText("scene.json"));
    EXPECT_EQ(written(fixtureMaterial()), fixtureText("material.json"));
    EXPECT_EQ(written(fixtureLights()), fixtureText("lights.json"));
    EXPECT_EQ(written(fixtureDrawCall()), fixtureText("draw_call.json"));
}

} // namespace
