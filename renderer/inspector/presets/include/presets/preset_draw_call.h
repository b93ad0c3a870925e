#pragma once
// A draw-call preset picks recorded draw calls by a key and a mask and names
// the material preset applied to them. Keys are built from each draw call at
// the full sync and matched against every preset.

#include <array>
#include <cstdint>
#include <span>
#include <string>

#include "presets/preset_base.h"

namespace Plix {

struct DrawCall;
struct DrawCallTile;

struct DrawCallKey {
    // Hashes of the TMEM contents the draw call's tiles sample, in tile
    // order; 0 where a tile has no texture.
    std::array<std::uint64_t, 8> tmemHashes{};
    std::uint32_t combineL = 0; // the low half of the combine mode
    std::uint32_t combineH = 0; // the high half, with the command's opcode
    std::uint32_t otherModeL = 0;
    std::uint32_t otherModeH = 0;
    std::uint32_t geometryMode = 0;

    bool operator==(const DrawCallKey&) const = default;
};

inline constexpr std::size_t drawCallKeyImageSize = 88;

// The bytes a key is hashed from: the eight hashes as little-endian 64-bit
// words, the five words as little-endian 32-bit words, four zero bytes.
std::array<std::uint8_t, drawCallKeyImageSize> drawCallKeyImage(const DrawCallKey& key);
// XXH3-64 (seed 0) of the key's image.
std::uint64_t drawCallKeyHash(const DrawCallKey& key);

// The key of a recorded draw call. Its tiles are `tiles[tileStart]` on, at
// most eight of them; a tile with a zero hash, one that samples a
// framebuffer tile copy and one past the end of `tiles` leave a 0.
DrawCallKey buildDrawCallKey(const DrawCall& drawCall, std::span<const DrawCallTile> tiles);

// Which parts of a key a preset compares: `attribute` names the tests by
// draw-attribute bit (Combine, Texture, OtherMode, GeometryMode; any other
// bit is ignored), the three word masks the bits OtherMode and
// GeometryMode compare.
struct DrawCallMask {
    std::uint32_t otherModeL = 0;
    std::uint32_t otherModeH = 0;
    std::uint32_t geometryMode = 0;
    std::uint64_t attribute = 0;

    bool operator==(const DrawCallMask&) const = default;
};

// Both JSON forms of a key, as presets hold them. Reading accepts the older
// forms: with "textureHashes" every hash becomes all ones (whatever it
// holds), so that a texture test matches no real draw call; "combine" is
// the whole 64-bit combine mode. "tmemHashes" is cut to eight elements or
// padded with zeros.
DrawCallKey readDrawCallKeyJson(const nlohmann::json& json);
nlohmann::json drawCallKeyJson(const DrawCallKey& key);
DrawCallMask readDrawCallMaskJson(const nlohmann::json& json);
nlohmann::json drawCallMaskJson(const DrawCallMask& mask);

class PresetDrawCall : public PresetBase {
public:
    // Reads "key" and "mask" (absent: all zero, which matches every draw
    // call), or the older "filter" object, which is the key and whose
    // "enabledAttributes" (a signed 32-bit number, widened with its sign)
    // are the mask's tests over every other-mode and geometry-mode bit.
    // Always true.
    bool readJson(const nlohmann::json& json) override;
    bool writeJson(nlohmann::json& json) const override;

    // Whether the preset selects a draw call of this key; `enabled` is the
    // library's business.
    //
    // The texture test wants each list's hashes in the other, searched from
    // the start and only up to that list's first 0: a hash behind a gap is
    // never found, so two equal lists that start with a 0 do not match. The
    // combine test passes when either half is equal.
    bool matches(const DrawCallKey& key) const;

    DrawCallKey key;
    DrawCallMask mask;
    std::string materialPresetName;
};

} // namespace Plix
