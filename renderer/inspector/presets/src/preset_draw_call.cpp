/*
 * Reads, writes and tests a draw-call preset. readJson first reads `enabled` through the base
 * class, then either the older "filter" form or the separate "key" and "mask" objects, and finally
 * the material name. matches applies only the tests whose bits are set in mask.attribute, and any
 * failing test rejects the draw call.
 */
#include "interpret/draw_attribute.h"
#include "presets/preset_draw_call.h"

#include "preset_json_values.h"

namespace Plix {

using namespace preset_json;

namespace {

constexpr std::uint64_t testBit(DrawAttribute attribute) { return drawAttributeBit(attribute); }

// Each non-zero hash of `wanted` lies in `searched` before its first 0.
bool contained(const std::array<std::uint64_t, 8>& wanted, const std::array<std::uint64_t, 8>& searched) {
    for (const std::uint64_t hash : wanted) {
        if (hash == 0) continue;
        bool found = false;
        for (const std::uint64_t candidate : searched) {
            if (candidate == 0) break;
            if (candidate == hash) {
                found = true;
                break;
            }
        }
        if (!found) return false;
    }
    return true;
}

} // namespace

bool PresetDrawCall::readJson(const nlohmann::json& json) {
    // The base reader runs before the object check, so a non-object `json` leaves `enabled` false
    // and then throws.
    const bool result = PresetBase::readJson(json);
    requireObject(json);
    if (const auto filter = json.find("filter"); filter != json.end()) {
        key = readDrawCallKeyJson(*filter);
        mask.otherModeL = mask.otherModeH = mask.geometryMode = 0xFFFFFFFF;
        // Sign widening makes -1 set all 64 attribute bits, so every test is enabled.
        const std::int32_t attributes = valueInteger<std::int32_t>(*filter, "enabledAttributes", 0);
        mask.attribute = static_cast<std::uint64_t>(std::int64_t(attributes));
    } else {
        const auto keyJson = json.find("key");
        key = keyJson == json.end() ? DrawCallKey() : readDrawCallKeyJson(*keyJson);
        const auto maskJson = json.find("mask");
        mask = maskJson == json.end() ? DrawCallMask() : readDrawCallMaskJson(*maskJson);
    }
    materialPresetName = json.value("materialPresetName", std::string());
    return result;
}

bool PresetDrawCall::writeJson(nlohmann::json& json) const {
    const bool result = PresetBase::writeJson(json);
    json["key"] = drawCallKeyJson(key);
    json["mask"] = drawCallMaskJson(mask);
    json["materialPresetName"] = materialPresetName;
    return result;
}

bool PresetDrawCall::matches(const DrawCallKey& other) const {
    const std::uint64_t tests = mask.attribute;
    if ((tests & testBit(DrawAttribute::Texture)) != 0 &&
        !(contained(key.tmemHashes, other.tmemHashes) && contained(other.tmemHashes, key.tmemHashes))) {
        return false;
    }
    // The draw call is rejected only when both halves differ.
    if ((tests & testBit(DrawAttribute::Combine)) != 0 && key.combineL != other.combineL &&
        key.combineH != other.combineH) {
        return false;
    }
    if ((tests & testBit(DrawAttribute::OtherMode)) != 0 &&
        (((other.otherModeL ^ key.otherModeL) & mask.otherModeL) != 0 ||
         ((other.otherModeH ^ key.otherModeH) & mask.otherModeH) != 0)) {
        return false;
    }
    if ((tests & testBit(DrawAttribute::GeometryMode)) != 0 &&
        ((other.geometryMode ^ key.geometryMode) & mask.geometryMode) != 0) {
        return false;
    }
    return true;
}

} // namespace Plix
