#pragma once
// The attributes a draw call carries, as bit numbers of the recording
// state's change flags: whoever changes one marks it, and the next primitive
// closes the draw call under construction and copies what changed. Numbers
// without a name here are never marked.

#include <cstdint>

namespace Plix {

enum class DrawAttribute : std::uint32_t {
    Scissor = 5,
    Combine = 7,
    Texture = 8,
    OtherMode = 9,
    GeometryMode = 11,
    PrimColor = 12,
    EnvColor = 13,
    FogColor = 14,
    FillColor = 15,
    BlendColor = 16,
    Light = 18,
    FramebufferPair = 21,
    PrimDepth = 22,
    Convert = 23,
    Key = 24,
    ObjectRenderMode = 25,
    Extended = 26,
    ExtendedRDPFlags = 27,
};

inline constexpr std::uint32_t drawAttributeBit(DrawAttribute attribute) {
    return std::uint32_t(1) << static_cast<std::uint32_t>(attribute);
}

} // namespace Plix
