/*
 * Builds, hashes and converts to and from JSON the key that draw-call presets are matched on.
 * buildDrawCallKey takes a recorded draw call's combine mode, other mode, geometry mode and tile
 * hashes. drawCallKeyImage lays the key out as a fixed 88-byte image so that drawCallKeyHash
 * depends only on field values and not on struct padding. The JSON readers accept both the current
 * and the older key forms; the writers emit only the current one.
 */
#include <algorithm>

#include <xxhash.h>

#include "interpret/draw_call.h"
#include "interpret/draw_call_tile.h"
#include "presets/preset_draw_call.h"

#include "preset_json_values.h"

namespace Plix {

using namespace preset_json;

namespace {

// Writes the lowest byte first: a 32-bit 0x11223344 becomes 44 33 22 11. Returns the position just
// past the bytes written.
template <typename T> std::uint8_t* putLittleEndian(std::uint8_t* out, T value) {
    for (std::size_t i = 0; i < sizeof(T); i++)
        *out++ = static_cast<std::uint8_t>(value >> (8 * i));
    return out;
}

} // namespace

std::array<std::uint8_t, drawCallKeyImageSize> drawCallKeyImage(const DrawCallKey& key) {
    std::array<std::uint8_t, drawCallKeyImageSize> image{};
    std::uint8_t* out = image.data();
    // Eight hashes of 8 bytes fill bytes 0 to 63, and the five words then fill 64 to 83.
    for (const std::uint64_t hash : key.tmemHashes)
        out = putLittleEndian(out, hash);
    for (const std::uint32_t word : {key.combineL, key.combineH, key.otherModeL, key.otherModeH, key.geometryMode}) {
        out = putLittleEndian(out, word);
    }
    return image; // the last four bytes stay 0
}

std::uint64_t drawCallKeyHash(const DrawCallKey& key) {
    const std::array<std::uint8_t, drawCallKeyImageSize> image = drawCallKeyImage(key);
    return XXH3_64bits(image.data(), image.size());
}

DrawCallKey buildDrawCallKey(const DrawCall& drawCall, std::span<const DrawCallTile> tiles) {
    DrawCallKey key;
    key.combineL = drawCall.combine.word1;
    // word1 of the combine command goes into the low half and word0 into the high half, matching
    // the split that readDrawCallKeyJson gives an older 64-bit "combine".
    key.combineH = drawCall.combine.word0;
    key.otherModeL = drawCall.otherMode.low;
    key.otherModeH = drawCall.otherMode.high;
    key.geometryMode = drawCall.geometryMode;
    // A draw call with more than eight tiles keeps only its first eight; the key's size is fixed.
    const std::size_t count = std::min<std::size_t>(drawCall.tileCount, key.tmemHashes.size());
    for (std::size_t i = 0; i < count; i++) {
        // The index is summed in size_t, so a large tileStart cannot wrap before the bounds check.
        const std::size_t index = std::size_t(drawCall.tileStart) + i;
        if (index >= tiles.size()) break;
        const DrawCallTile& tile = tiles[index];
        // A tile loaded from a framebuffer copy keeps slot i at 0, just like an untextured tile,
        // so its contents never enter the key.
        if (tile.hash != 0 && tile.fromTileCopy == 0) key.tmemHashes[i] = tile.hash;
    }
    return key;
}

DrawCallKey readDrawCallKeyJson(const nlohmann::json& json) {
    requireObject(json);
    DrawCallKey key;
    // The older "textureHashes" wins over "tmemHashes" whenever both are present, and its contents
    // are never read.
    if (json.contains("textureHashes")) {
        key.tmemHashes.fill(~std::uint64_t(0));
    } else if (const auto hashes = json.find("tmemHashes"); hashes != json.end()) {
        if (!hashes->is_array()) {
            throw nlohmann::json::type_error::create(
                302, std::string("type must be array, but is ") + hashes->type_name(), &*hashes);
        }
        // Shorter lists leave the remaining slots at 0, and elements past the eighth are not read.
        const std::size_t count = std::min(hashes->size(), key.tmemHashes.size());
        for (std::size_t i = 0; i < count; i++)
            key.tmemHashes[i] = integer<std::uint64_t>((*hashes)[i]);
    }
    if (const auto combine = json.find("combine"); combine != json.end()) {
        // The low 32 bits go to combineL and the high 32 to combineH: 0x0000000100000002 gives
        // combineL 2 and combineH 1.
        const std::uint64_t words = integer<std::uint64_t>(*combine);
        key.combineL = static_cast<std::uint32_t>(words);
        key.combineH = static_cast<std::uint32_t>(words >> 32);
    } else {
        key.combineL = valueInteger<std::uint32_t>(json, "combineL", 0);
        key.combineH = valueInteger<std::uint32_t>(json, "combineH", 0);
    }
    key.otherModeL = valueInteger<std::uint32_t>(json, "otherModeL", 0);
    key.otherModeH = valueInteger<std::uint32_t>(json, "otherModeH", 0);
    key.geometryMode = valueInteger<std::uint32_t>(json, "geometryMode", 0);
    return key;
}

// Always writes the current form, so a key read from an older form is saved in the new one;
// reading it back yields the same key.
nlohmann::json drawCallKeyJson(const DrawCallKey& key) {
    nlohmann::json json;
    json["tmemHashes"] = key.tmemHashes;
    json["combineL"] = key.combineL;
    json["combineH"] = key.combineH;
    json["otherModeL"] = key.otherModeL;
    json["otherModeH"] = key.otherModeH;
    json["geometryMode"] = key.geometryMode;
    return json;
}

// An object is required only through valueInteger, so a non-object raises the same type error that
// the key reader does.
DrawCallMask readDrawCallMaskJson(const nlohmann::json& json) {
    DrawCallMask mask;
    mask.otherModeL = valueInteger<std::uint32_t>(json, "otherModeL", 0);
    mask.otherModeH = valueInteger<std::uint32_t>(json, "otherModeH", 0);
    mask.geometryMode = valueInteger<std::uint32_t>(json, "geometryMode", 0);
    mask.attribute = valueInteger<std::uint64_t>(json, "attribute", 0);
    return mask;
}

nlohmann::json drawCallMaskJson(const DrawCallMask& mask) {
    nlohmann::json json;
    json["otherModeL"] = mask.otherModeL;
    json["otherModeH"] = mask.otherModeH;
    json["geometryMode"] = mask.geometryMode;
    json["attribute"] = mask.attribute;
    return json;
}

} // namespace Plix
