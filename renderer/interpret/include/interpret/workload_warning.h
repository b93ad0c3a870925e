#pragma once
// Something the recording of a frame could only approximate, kept with the
// frame for the developer inspector. Recorded in developer mode only; a
// warning never changes the frame.

#include <cstdint>
#include <string>

namespace Plix {

struct WorkloadWarning {
    enum class Kind : std::uint32_t {
        LoadOperation = 0,
        TextureTile = 1,
        Blender = 2,
    };

    Kind kind = Kind::LoadOperation;
    std::string message;
    // The load operation's or the draw-call tile's index.
    std::uint32_t index = 0;
    // Where the draw call of a blender warning lies.
    std::uint32_t framebufferPairIndex = 0;
    std::uint32_t projectionIndex = 0;
    std::uint32_t drawCallIndex = 0;
};

} // namespace Plix
