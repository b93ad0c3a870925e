#pragma once
// What the renderer knows of one framebuffer of the game's RDRAM: one record
// per address a colour image or depth buffer was drawn at, with its geometry,
// its write history and a hash of its RAM.

#include <array>
#include <cstddef>
#include <cstdint>
#include <unordered_map>

#include "interpret/fixed_rect.h"

namespace Plix {

struct Framebuffer {
    std::uint32_t address = 0;
    std::uint32_t endAddress = 0; // address + row bytes of width x height
    std::uint8_t siz = 0;         // pixel size code: 4, 8, 16, 32 bits
    std::uint32_t width = 0;
    // Never shrinks within a frame; see FramebufferManager::get.
    std::uint32_t height = 0;
    // The largest height asked for since the last counter reset.
    std::uint32_t frameHeight = 0;
    // Rows of the render target that already hold this framebuffer's RAM.
    std::uint32_t loadedRows = 0;
    // Drawn through the target of lastWriteKind; empty when none was.
    FixedRect dirtyRect;
    // Image format of the last colour image drawn here, 5 for depth.
    std::uint8_t fmt = 0;
    // Kind of the render target holding the newest content: 0 none, 1
    // colour, 2 depth.
    std::uint32_t lastWriteKind = 0;
    std::uint64_t writeTimestamp = 0;
    // RAM bytes the CPU changed since the GPU last drew here.
    std::uint32_t changedBytes = 0;
    // The most bytes ever drawn from address: what is hashed and snapshotted.
    std::uint32_t ramSize = 0;
    std::uint64_t ramHash = 0;
    // Draws per RGB dither mode (magic square, Bayer, noise, none) since the
    // last counter reset.
    std::array<std::uint32_t, 4> ditherCounts{};
    // The tile copies made from this framebuffer, by FramebufferTile hash;
    // valid while both stamps below match the manager's generation and the
    // framebuffer's writeTimestamp.
    std::unordered_map<std::uint64_t, std::uint64_t> tileCopyIds;
    std::uint64_t tileCopyGeneration = 0;
    std::uint64_t tileCopyTimestamp = 0;
    bool widthChanged = false;
    bool sizChanged = false;
    bool overwritten = false; // another framebuffer was drawn over its range
    bool presented = false;   // shown by the last present
    bool usedAsDepth = false;

    std::uint32_t imageRowBytes(std::uint32_t rowWidth) const { return (rowWidth << siz) / 2; }
    bool overlaps(std::uint32_t start, std::uint32_t end) const { return start < endAddress && address < end; }
    void clearLastWrite() {
        lastWriteKind = 0;
        dirtyRect.reset();
    }
    // True when something else than `kind` holds the newest content.
    bool lastWriteDiffers(std::uint32_t kind) const { return lastWriteKind != 0 && lastWriteKind != kind; }
    void clearChangeFlags() {
        widthChanged = false;
        sizChanged = false;
        overwritten = false;
    }
    void addUsageCounts(const std::array<std::uint32_t, 4>& counts) {
        for (std::size_t i = 0; i < counts.size(); i++)
            ditherCounts[i] += counts[i];
    }
    // The most used dither mode, the first of equals.
    std::uint32_t dominantDitherMode() const;
};

} // namespace Plix
