#pragma once
// Storage textures that receive framebuffer RAM uploaded while a frame is
// recorded; a WriteChanges operation names its entry by id. Entries are kept
// from frame to frame and only marked free again, so a steady game reuses them.

#include <cstdint>
#include <map>

namespace Plix {

struct FramebufferStorage {
    std::uint64_t id = 0; // from 1, in creation order
    bool isDepth = false;
    std::uint32_t width = 0; // multiples of 32
    std::uint32_t height = 0;
    bool inUse = false;
};

class FramebufferStoragePool {
public:
    // Every entry free for the next frame; none is released.
    void resetUsed();

    std::uint64_t nextId = 1;
    std::map<std::uint64_t, FramebufferStorage> entries; // by id
};

} // namespace Plix
