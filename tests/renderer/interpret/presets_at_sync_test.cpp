// The materials and lights a frame gets at its full sync: the defaults by
// depth mode when no preset exists, and what matched material presets change,
// over presets read from their JSON forms.

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <tuple>

#include <nlohmann/json.hpp>

#include "interpret/interpreter.h"
#include "interpret/material_presets.h"
#include "rdp_harness.h"

namespace {

using namespace Plix;
using rdp_harness::Harness;

// Other-mode low bits that the depth rows combine: bit 4, bit 5, and the two-bit field at bit 10
// set to 3 (0xC00).
constexpr std::uint32_t depthCompare = 1u << 4;
constexpr std::uint32_t depthUpdate = 1u << 5;
constexpr std::uint32_t depthDecal = 3u << 10;

// Exact per-channel equality works here because every expected channel (0.5, 0.25, 0.75, 12, 24
// and so on) is exactly representable as a float.
bool sameColour(const Float3& a, const Float3& b) { return a.x == b.x && a.y == b.y && a.z == b.z; }

// The JSON text is parsed, and a failed readJson is recorded as a nonfatal failure that quotes the
// text. The preset is still returned, so the test goes on and shows further mismatches.
template <typename Preset> Preset readPreset(const std::string& text) {
    Preset preset;
    EXPECT_TRUE(preset.readJson(nlohmann::json::parse(text))) << text;
    return preset;
}

// A lights preset of one enabled and one disabled light, both at (1, 2, 3)
// with radius 4 in groups 1 and 2 (`group` and `group` + 1 when given).
PresetLights lampsPreset(bool enabled, std::uint32_t group = 6) {
    // The light description ends just after "groupBits":, so each use appends its group number and
    // the closing braces. With the default of 6, the enabled light gets groupBits 6 and the
    // disabled one gets 7.
    const std::string light = R"({"position": [1, 2, 3], "diffuseColor": [1, 1, 1], "specularColor": [0.5, 0.5, 0.5],
                                  "attenuationRadius": 4, "groupBits": )";
    // The top-level "enabled" belongs to the whole preset; each light still carries its own
    // "enabled" flag.
    return readPreset<PresetLights>(std::string(R"({"enabled": )") + (enabled ? "true" : "false") +
                                    R"(, "lights": [{"name": "on", "enabled": true, "description": )" + light +
                                    std::to_string(group) + R"(}}, {"name": "off", "enabled": false, "description": )" +
                                    light + std::to_string(group + 1) + "}}]}");
}

TEST(presets_at_sync, without_presets_every_draw_call_gets_the_defaults_adjusted_by_its_depth_mode) {
    struct Row {
        const char* name;
        std::uint32_t otherModeLow;
        float bias;
        Float3 selfLight;
        std::uint32_t groupMask;
    };
    // Decal bits give a bias of 0.02 with or without compare. With no depth bits at all, selfLight
    // becomes white and the group mask is 0. Compare alone or update alone keeps the depth-tested
    // defaults.
    const Row rows[] = {
        {"decal", depthDecal | depthCompare, 0.02f, {0, 0, 0}, 0xFFFFFFFF},
        {"decal without depth", depthDecal, 0.02f, {0, 0, 0}, 0xFFFFFFFF},
        {"no depth", 0, 0.0f, {1, 1, 1}, 0},
        {"compare only", depthCompare, 0.0f, {0, 0, 0}, 0xFFFFFFFF},
        {"update only", depthUpdate, 0.0f, {0, 0, 0}, 0xFFFFFFFF},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Each row builds a fresh harness, interpreter and workload, so no draw call or material
        // from an earlier row reaches this frame.
        Harness h;
        auto next = std::make_unique<Workload>();
        Interpreter interpreter;
        // The interpreter and the state point at each other. The workload is owned by next, which
        // lives until the end of the row, after fullSync has filled it.
        h.state->interpreter = &interpreter;
        interpreter.state = h.state.get();
        h.state->nextWorkload = next.get();
        h.rdp().setColorImage(0, 2, 320, 0x100000);
        // Scissor edges are in 10.2 fixed point: 320 << 2 = 1280 means 320 pixels.
        h.rdp().setScissor(0, 0, 0, 320 << 2, 240 << 2);
        h.rdp().setOtherMode(0, row.otherModeLow);
        // A single fill rectangle yields exactly one draw call, and so one material for the row to
        // check.
        h.rdp().fillRect(0, 0, 40, 40);
        h.state->fullSync();
        const Workload& frame = *h.state->nextWorkload;
        ASSERT_EQ(frame.drawData.drawCallMaterials.size(), 1u);
        const DrawCallMaterial& m = frame.drawData.drawCallMaterials[0];
        EXPECT_EQ(m.rspLightDiffuseMix, 0.0f);
        EXPECT_EQ(m.ignoreNormalFactor, 0.0f);
        EXPECT_EQ(m.uvDetailScale, 1.0f);
        EXPECT_EQ(m.reflectionFactor, 0.0f);
        EXPECT_EQ(m.reflectionFresnelFactor, 1.0f);
        EXPECT_EQ(m.roughnessFactor, 0.0f);
        EXPECT_EQ(m.refractionFactor, 0.0f);
        EXPECT_EQ(m.shadowCatcherFactor, 0.0f);
        EXPECT_TRUE(sameColour(m.specularColor, {0.5f, 0.5f, 0.5f}));
        EXPECT_EQ(m.specularExponent, 5.0f);
        EXPECT_EQ(m.solidAlphaMultiplier, 1.0f);
        EXPECT_EQ(m.shadowAlphaMultiplier, 1.0f);
        EXPECT_EQ(m.depthOrderBias, row.bias);
        EXPECT_EQ(m.depthDecalBias, row.bias);
        EXPECT_EQ(m.shadowRayBias, 1.0f);
        EXPECT_TRUE(sameColour(m.selfLight, row.selfLight));
        EXPECT_EQ(m.lightGroupMaskBits, row.groupMask);
        EXPECT_EQ(m.diffuseColorMix, Float4{});
        // No lights presets exist, so the sync adds no lights.
        EXPECT_TRUE(frame.lights.empty());
    }
}

class presets_at_sync_material : public ::testing::Test {
protected:
    presets_at_sync_material() {
        // The draw call starts from the compare-and-update defaults. The prim and env colours are
        // chosen so that the tint rows produce exact float results.
        drawCall.material = defaultMaterial(OtherModeWords{0, depthCompare | depthUpdate});
        drawCall.interpolationEnabled = 1;
        drawCall.rdpParams.primColor = {0.5f, 0.25f, 1.0f, 0.5f};
        drawCall.rdpParams.envColor = {1.0f, 0.5f, 0.5f, 1.0f};
        world = Matrix::identity();
        // The comma operator sets all three entries; row 3 holds the translation (10, 20, 30) that
        // moves the placed lights.
        world.at(3, 0) = 10.0f, world.at(3, 1) = 20.0f, world.at(3, 2) = 30.0f;
        lightsPresets["lamps"] = lampsPreset(true);
    }
    // Lights are appended to the shared vector on every call, so any test that applies more than
    // once has to clear it between calls.
    void apply(const PresetMaterial& material) {
        applyMaterialPreset(material, lightsPresets, world, drawCall, lights);
    }

    DrawCall drawCall;
    Matrix world;
    PresetLightsMap lightsPresets;
    std::vector<PresetLight> lights;
};

TEST_F(presets_at_sync_material, a_mask_without_attribute_bits_changes_only_interpolation) {
    // Bit 12 selects no attribute.
    for (const char* mask : {"0", "4096"}) {
        SCOPED_TRACE(mask);
        // This is reset on each pass because the first preset already cleared it to 0.
        drawCall.interpolationEnabled = 1;
        const DrawCallMaterial before = drawCall.material;
        apply(readPreset<PresetMaterial>(std::string(R"({"description": {"roughnessFactor": 0.75, "uvDetailScale": 9,
            "depthOrderBias": 3, "enabledAttributes": )") + mask + R"(}, "interpolationEnabled": false})"));
        // The byte-wise comparison covers every material field, including ones the preset does not
        // name.
        EXPECT_EQ(std::memcmp(&drawCall.material, &before, sizeof(before)), 0);
        EXPECT_EQ(drawCall.interpolationEnabled, 0);
        EXPECT_TRUE(lights.empty());
    }
}

TEST_F(presets_at_sync_material, the_later_of_two_matches_wins) {
    // enabledAttributes 16 (bit 4) selects roughnessFactor.
    apply(readPreset<PresetMaterial>(R"({"description": {"roughnessFactor": 0.25, "enabledAttributes": 16}})"));
    apply(readPreset<PresetMaterial>(R"({"description": {"roughnessFactor": 0.75, "enabledAttributes": 16}})"));
    EXPECT_EQ(drawCall.material.roughnessFactor, 0.75f);
    // Every attribute bit reaches its own field; bit 12 reaches none. A
    // description without the key gives roughness 0.
    apply(readPreset<PresetMaterial>(
        R"({"description": {"depthDecalBias": 0.5, "lightGroupMaskBits": 3, "enabledAttributes": 520191}})"));
    EXPECT_EQ(drawCall.material.depthDecalBias, 0.5f);
    EXPECT_EQ(drawCall.material.lightGroupMaskBits, 3u);
    EXPECT_EQ(drawCall.material.roughnessFactor, 0.0f);
}

TEST_F(presets_at_sync_material, an_unknown_lights_preset_adds_nothing) {
    // The name is not a key of lightsPresets, so the lookup finds nothing and the lights stay
    // empty.
    apply(readPreset<PresetMaterial>(R"({"description": {}, "lightPresetName": "nowhere"})"));
    EXPECT_TRUE(lights.empty());
}

TEST_F(presets_at_sync_material, lights_are_placed_by_the_world_transform_and_tinted_only_by_positive_tints) {
    struct Row {
        const char* name;
        float primTint, envTint, primAlpha;
        Float3 diffuse;
        float radius;
    };
    // Tint t scales a channel by (colour - 1) x t + 1; attenuation a scales
    // the radius (2 x scale) by (alpha - 1) x a + 1.
    const Row rows[] = {
        {"no tint", 0.0f, 0.0f, 0.0f, {1.0f, 1.0f, 1.0f}, 8.0f},
        {"negative tint", -1.0f, -0.5f, -1.0f, {1.0f, 1.0f, 1.0f}, 8.0f},
        {"full primitive tint", 1.0f, 0.0f, 1.0f, {0.5f, 0.25f, 1.0f}, 4.0f},
        {"half environment tint", 0.0f, 0.5f, 0.0f, {1.0f, 0.75f, 0.75f}, 8.0f},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The vector is cleared here because apply appends and each row expects exactly one light.
        lights.clear();
        nlohmann::json json = {{"description", nlohmann::json::object()},
                               {"lightPresetName", "lamps"},
                               {"lightScale", 2.0},
                               {"lightPrimColorTint", row.primTint},
                               {"lightEnvColorTint", row.envTint},
                               {"lightPrimAlphaAttenuation", row.primAlpha}};
        PresetMaterial material;
        ASSERT_TRUE(material.readJson(json));
        apply(material);
        ASSERT_EQ(lights.size(), 1u) << "the disabled light stays out";
        // (1, 2, 3) is scaled by lightScale 2 to (2, 4, 6), then translated by (10, 20, 30) to
        // give (12, 24, 36).
        EXPECT_TRUE(sameColour(lights[0].position, {12.0f, 24.0f, 36.0f}));
        EXPECT_TRUE(sameColour(lights[0].diffuseColor, row.diffuse));
        // The radius of 4 is scaled by 2 to 8. Full prim-alpha attenuation with alpha 0.5 gives
        // (0.5 − 1) × 1 + 1 = 0.5, so the radius becomes 4.
        EXPECT_EQ(lights[0].attenuationRadius, row.radius);
        // Group 6 comes from lampsPreset's default; the disabled light's group 7 is absent.
        EXPECT_EQ(lights[0].groupBits, 6u);
    }
}

TEST(presets_at_sync, scene_lights_come_from_enabled_presets_in_name_order) {
    Harness h;
    auto next = std::make_unique<Workload>();
    Interpreter interpreter;
    h.state->interpreter = &interpreter;
    interpreter.state = h.state.get();
    h.state->nextWorkload = next.get();
    // The presets are inserted as b, a, c, yet the lights come out as a (10) then b (20). c is
    // disabled, so it contributes nothing.
    for (const auto& [name, enabled, group] :
         {std::tuple{"b", true, 20u}, std::tuple{"a", true, 10u}, std::tuple{"c", false, 30u}}) {
        h.state->lightsPresets[name] = lampsPreset(enabled, group);
    }
    h.state->fullSync();
    // Each enabled preset contributes only its enabled light, which is why there are two lights in
    // all.
    const std::vector<PresetLight>& lights = h.state->nextWorkload->lights;
    ASSERT_EQ(lights.size(), 2u);
    EXPECT_EQ(lights[0].groupBits, 10u);
    EXPECT_EQ(lights[1].groupBits, 20u);
    EXPECT_TRUE(sameColour(lights[0].position, {1.0f, 2.0f, 3.0f})) << "scene lights stay where they are";
}

TEST(presets_at_sync, draw_call_presets_give_their_materials_to_the_draw_calls_they_match) {
    Harness h;
    auto next = std::make_unique<Workload>();
    Interpreter interpreter;
    h.state->interpreter = &interpreter;
    interpreter.state = h.state.get();
    h.state->nextWorkload = next.get();
    // Two depth-tested rectangles and one without depth. "a" matches the
    // depth bits of the first two and "b" all three (no mask); "c" is off
    // and "d" names no material preset.
    h.rdp().setColorImage(0, 2, 320, 0x100000);
    h.rdp().setScissor(0, 0, 0, 320 << 2, 240 << 2);
    // The three rectangles carry other-mode low values 0x30, 0x10 and 0, one draw call each.
    for (const std::uint32_t low : {depthCompare | depthUpdate, depthCompare, 0u}) {
        h.rdp().setOtherMode(0, low);
        h.rdp().fillRect(0, 0, 40, 40);
    }
    // The presets are added after drawing but before fullSync, so they still apply, since matching
    // happens at the sync.
    h.state->materialPresets["rough"] =
        readPreset<PresetMaterial>(R"({"description": {"roughnessFactor": 0.5, "enabledAttributes": 16}})");
    h.state->materialPresets["shiny"] =
        readPreset<PresetMaterial>(R"({"description": {"specularExponent": 9, "enabledAttributes": 256}})");
    const std::pair<const char*, const char*> presets[] = {
        {"a", R"({"enabled": true, "materialPresetName": "rough",
                  "key": {"otherModeL": 16}, "mask": {"otherModeL": 16, "attribute": 512}})"},
        {"b", R"({"enabled": true, "materialPresetName": "shiny"})"},
        {"c", R"({"enabled": false, "materialPresetName": "rough"})"},
        {"d", R"({"enabled": true, "materialPresetName": "missing"})"},
    };
    // "a" requires otherModeL & 16 == 16, which holds for 0x30 and 0x10 but not for 0. "b" has no
    // key and matches every draw call.
    for (const auto& [name, text] : presets) {
        h.state->drawCallLibrary.presets[name] = readPreset<PresetDrawCall>(text);
    }
    h.state->fullSync();
    const std::vector<DrawCallMaterial>& materials = h.state->nextWorkload->drawData.drawCallMaterials;
    ASSERT_EQ(materials.size(), 3u);
    for (std::size_t i = 0; i < materials.size(); i++) {
        SCOPED_TRACE(i);
        // Only the first two draw calls match "a" and get roughness 0.5. The disabled "c" never
        // applies its roughness, and "d" names a missing material, so it changes nothing.
        EXPECT_EQ(materials[i].roughnessFactor, i < 2 ? 0.5f : 0.0f);
        EXPECT_EQ(materials[i].specularExponent, 9.0f);
    }
}

} // namespace
