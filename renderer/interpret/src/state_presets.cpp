/*
 * Builds each draw call's material and the frame's preset lights. applyPresets walks every draw
 * call of every projection of every framebuffer pair in the workload. For each one it resets the
 * material to a default chosen from the other-mode depth bits, then overlays, in the order the
 * library returns them, each matching material preset through its enabled-attributes mask. A
 * preset that names an existing light preset also appends that preset's lights, placed by the draw
 * call's world transform and tinted by its prim and env colours. The final material is appended to
 * drawData.drawCallMaterials, so that vector follows the traversal order.
 */
#include <cstring>

#include "app/workload.h"
#include "interpret/material_presets.h"
#include "interpret/state.h"

namespace Plix {

namespace {

// Bits of the other-mode low word; depthModeDecal is a two-bit field and only counts when both
// bits are set.
constexpr std::uint32_t depthCompareBit = 1u << 4; // of other-mode low
constexpr std::uint32_t depthUpdateBit = 1u << 5;
constexpr std::uint32_t depthModeDecal = 3u << 10;

// A field whose bit is clear in the mask keeps its value, which is the default or whatever an
// earlier matching preset wrote.
template <typename T> void take(std::uint32_t mask, MaterialAttribute attribute, T& to, const T& from) {
    if ((mask & materialAttributeBit(attribute)) != 0) to = from;
}

// Each channel's multiplier moves from 1 toward the tint colour's channel, e.g. colour 0.8, by
// 0.5, tint 0.5 gives 0.8 * ((0.5 - 1) * 0.5 + 1) = 0.6; the w channel is ignored, and a tint of 0
// or below returns the colour unchanged.
Float3 tinted(const Float3& colour, const Float4& by, float tint) {
    if (tint <= 0.0f) return colour;
    return {colour.x * ((by.x - 1.0f) * tint + 1.0f), colour.y * ((by.y - 1.0f) * tint + 1.0f),
            colour.z * ((by.z - 1.0f) * tint + 1.0f)};
}

// The same blend applied to a radius, e.g. alpha 0.25 at attenuation 1 gives radius * 0.25;
// attenuation 0 or below keeps the radius.
float attenuated(float radius, float alpha, float attenuation) {
    return attenuation > 0.0f ? radius * ((alpha - 1.0f) * attenuation + 1.0f) : radius;
}

} // namespace

// The decal test runs first, so a decal draw call gets the biases even when compare and update are
// both off; only a non-decal call with neither bit set gets full self light and no light groups,
// and every other call is lit by all groups.
DrawCallMaterial defaultMaterial(const OtherModeWords& otherMode) {
    DrawCallMaterial material;
    material.uvDetailScale = 1.0f;
    material.reflectionFresnelFactor = 1.0f;
    material.specularColor = {0.5f, 0.5f, 0.5f};
    material.specularExponent = 5.0f;
    material.solidAlphaMultiplier = 1.0f;
    material.shadowAlphaMultiplier = 1.0f;
    material.shadowRayBias = 1.0f;
    material.lightGroupMaskBits = 0xFFFFFFFF;
    if ((otherMode.low & depthModeDecal) == depthModeDecal) {
        material.depthOrderBias = 0.02f;
        material.depthDecalBias = 0.02f;
    } else if ((otherMode.low & (depthCompareBit | depthUpdateBit)) == 0) {
        material.selfLight = {1.0f, 1.0f, 1.0f};
        material.lightGroupMaskBits = 0;
    }
    return material;
}

void applyMaterialPreset(const PresetMaterial& material, const PresetLightsMap& lightsPresets, const Matrix& world,
                         DrawCall& drawCall, std::vector<PresetLight>& lights) {
    using enum MaterialAttribute;
    const std::uint32_t mask = material.description.enabledAttributes;
    const MaterialAttributeBlock& from = material.description;
    DrawCallMaterial& to = drawCall.material;
    take(mask, IgnoreNormalFactor, to.ignoreNormalFactor, from.ignoreNormalFactor);
    take(mask, UVDetailScale, to.uvDetailScale, from.uvDetailScale);
    take(mask, ReflectionFactor, to.reflectionFactor, from.reflectionFactor);
    take(mask, ReflectionFresnelFactor, to.reflectionFresnelFactor, from.reflectionFresnelFactor);
    take(mask, RoughnessFactor, to.roughnessFactor, from.roughnessFactor);
    take(mask, RefractionFactor, to.refractionFactor, from.refractionFactor);
    take(mask, ShadowCatcherFactor, to.shadowCatcherFactor, from.shadowCatcherFactor);
    take(mask, SpecularColor, to.specularColor, from.specularColor);
    take(mask, SpecularExponent, to.specularExponent, from.specularExponent);
    take(mask, SolidAlphaMultiplier, to.solidAlphaMultiplier, from.solidAlphaMultiplier);
    take(mask, ShadowAlphaMultiplier, to.shadowAlphaMultiplier, from.shadowAlphaMultiplier);
    take(mask, DepthOrderBias, to.depthOrderBias, from.depthOrderBias);
    take(mask, ShadowRayBias, to.shadowRayBias, from.shadowRayBias);
    take(mask, SelfLight, to.selfLight, from.selfLight);
    take(mask, LightGroupMaskBits, to.lightGroupMaskBits, from.lightGroupMaskBits);
    take(mask, DiffuseColorMix, to.diffuseColorMix, from.diffuseColorMix);
    take(mask, RSPLightDiffuseMix, to.rspLightDiffuseMix, from.rspLightDiffuseMix);
    take(mask, DepthDecalBias, to.depthDecalBias, from.depthDecalBias);
    // Copied whether or not any attribute bit is set.
    drawCall.interpolationEnabled = material.interpolationEnabled;

    // Lights are only produced when the preset names a light preset that the map actually holds;
    // an unknown name adds nothing.
    if (material.lightPresetName.empty()) return;
    const auto preset = lightsPresets.find(material.lightPresetName);
    if (preset == lightsPresets.end()) return;
    // The translation is read from row 3 of the world matrix.
    const Float3 translation{world.at(3, 0), world.at(3, 1), world.at(3, 2)};
    const Float4& prim = drawCall.rdpParams.primColor;
    const Float4& env = drawCall.rdpParams.envColor;
    for (const auto& [name, entry] : preset->second.lights) {
        if (!entry.enabled) continue;
        // Positions are scaled by lightScale about the origin and then moved by the translation,
        // and the radius is scaled to match; prim tint applies before env tint, so their
        // multipliers compound, and the same holds for the two alpha attenuations.
        PresetLight light = entry.description;
        const float scale = material.lightScale;
        light.position = {light.position.x * scale + translation.x, light.position.y * scale + translation.y,
                          light.position.z * scale + translation.z};
        light.attenuationRadius *= scale;
        light.diffuseColor = tinted(tinted(light.diffuseColor, prim, material.lightPrimColorTint), env,
                                    material.lightEnvColorTint);
        light.specularColor = tinted(tinted(light.specularColor, prim, material.lightPrimColorTint), env,
                                     material.lightEnvColorTint);
        light.attenuationRadius = attenuated(light.attenuationRadius, prim.w, material.lightPrimAlphaAttenuation);
        light.attenuationRadius = attenuated(light.attenuationRadius, env.w, material.lightEnvAlphaAttenuation);
        lights.push_back(light);
    }
}

void State::applyPresets() {
    // Every enabled entry of each enabled light preset is added untransformed, ahead of any lights
    // that draw calls add below.
    for (const auto& [name, preset] : lightsPresets) {
        if (!preset.enabled) continue;
        for (const auto& [lightName, entry] : preset.lights) {
            if (entry.enabled) workload->lights.push_back(entry.description);
        }
    }
    DrawData& data = workload->drawData;
    for (std::uint32_t p = 0; p < workload->framebufferPairCount; p++) {
        FramebufferPair& pair = workload->framebufferPairs[p];
        for (std::uint32_t j = 0; j < pair.projectionCount; j++) {
            Projection& projection = pair.projections[j];
            for (std::uint32_t d = 0; d < projection.drawCallCount; d++) {
                DrawCall& drawCall = projection.drawCalls[d];
                // The reset makes the result depend only on this draw call's matches, not on a
                // material left from earlier processing.
                drawCall.material = defaultMaterial(drawCall.otherMode);
                const DrawCallKey key = buildDrawCallKey(drawCall, data.tiles);
                const std::span<const std::uint32_t> matches = drawCallLibrary.findMatches(key, materialPresets);
                // Rectangles use the world transform at index 0, which every
                // frame holds from its reset on.
                const std::uint32_t worldIndex =
                    drawCall.maxTransformIndex < data.worldTransforms.size() ? drawCall.maxTransformIndex : 0;
                // Later matches overwrite fields that earlier ones set, and each match that names
                // a light preset appends its own copy of that preset's lights.
                for (const std::uint32_t index : matches) {
                    applyMaterialPreset(drawCallLibrary.materials[index], lightsPresets,
                                        data.worldTransforms[worldIndex], drawCall, workload->lights);
                }
                // Exactly one material is pushed per draw call, so index n of drawCallMaterials
                // belongs to the nth draw call visited.
                data.drawCallMaterials.push_back(drawCall.material);
            }
        }
    }
}

} // namespace Plix
