#pragma once
// What the renderer knows of one framebuffer of the game's RDRAM: one record
// per address a colour image or depth buffer was drawn at, with its geometry,
// its write history and a hash of its RAM.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <unordered_map>
#include <vector>

#include "interpret/fixed_rect.h"
#include "interpret/guest_memory_view.h"
#include "targets/framebuffer_change_pool.h"

namespace Plix {

class FramebufferStoragePool;
class RAMSnapshotBuffer;
class RenderTarget;
class RenderWorker;
class ShaderLibrary;
struct FramebufferStorage;

// RDRAM holds the console's big-endian words in host order; the GPU buffers
// hold the console's bytes. Writes the console's bytes of RDRAM
// [start, start + bytes) into the first `bytes` of `scratch`, grown to hold
// them, from `ram`, a host-order copy of RDRAM from `ramAddress`: the byte at
// address a is the copy's byte at a xor 3. Bytes the copy does not hold are
// written as 0, so nothing of an earlier use of `scratch` remains in them.
void swapRAMToConsoleOrder(std::span<const std::uint8_t> ram, std::uint64_t ramAddress, std::uint64_t start,
                           std::size_t bytes, std::vector<std::uint8_t>& scratch);
// The same for a copy that starts at the bytes' own word-aligned start.
inline void swapRAMToConsoleOrder(std::span<const std::uint8_t> ram, std::size_t bytes,
                                  std::vector<std::uint8_t>& scratch) {
    swapRAMToConsoleOrder(ram, 0, 0, bytes, scratch);
}
// The inverse: writes `bytes` of console-order `source` into host-order
// `ram`, whole words reversed, and the bytes of a last partial word into
// their places in that word (byte i to position i xor 3), leaving its other
// bytes as they were. `ram` holds the whole words the bytes touch.
void storeConsoleOrderToRAM(std::span<const std::uint8_t> source, std::size_t bytes, std::span<std::uint8_t> ram);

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
    // The GPU images of this framebuffer's RAM, and the bytes of an upload
    // or a readback in the console's order on their way.
    FramebufferChangePool changePool;
    std::vector<std::uint8_t> ramScratch;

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

    // Uploads `rows` rows of `ram` (host order, holding at least the whole
    // words the rows touch) without comparison into a storage entry of the
    // pool: a depth entry for `kind` 2. Null when there is nothing to upload
    // (width or rows 0). `firstRow` is the row `ram` starts at. The entry
    // holds the rows from its own row 0; copyFromChanges puts them back at
    // `firstRow`.
    FramebufferStorage* copyRAMToStorage(RenderWorker* worker, FramebufferStoragePool& pool, std::uint32_t kind,
                                         std::uint8_t fmt, std::span<const std::uint8_t> ram, std::uint32_t firstRow,
                                         std::uint32_t rows, const ShaderLibrary& shaderLibrary);
    // The same with rows [firstRow, firstRow + rows) as the newest snapshot
    // taken at or before `step` that holds all their bytes has them, wherever
    // that snapshot starts; null when no snapshot holds them all.
    FramebufferStorage* copyStoredRAMToStorage(RenderWorker* worker, const RAMSnapshotBuffer& snapshots,
                                               FramebufferStoragePool& pool, std::uint32_t kind, std::uint8_t fmt,
                                               std::uint32_t step, std::uint32_t firstRow, std::uint32_t rows,
                                               const ShaderLibrary& shaderLibrary);
    // copyStoredRAMToStorage, then draws the rows into `target` at their own
    // rows. False, drawing nothing, when no snapshot holds them all.
    bool drawStoredRAM(RenderWorker* worker, const RAMSnapshotBuffer& snapshots, FramebufferStoragePool& pool,
                       RenderTarget* target, std::uint32_t kind, std::uint8_t fmt, std::uint32_t step,
                       std::uint32_t firstRow, std::uint32_t rows, const ShaderLibrary& shaderLibrary);
    // Uploads `rows` rows of `ram` into `storage`, compared with the image
    // uploaded or read back before; the number of changed pixels. See
    // FramebufferChangePool::writeRAM for the wait inside.
    std::uint32_t copyRAMChangesToStorage(RenderWorker* worker, FramebufferStorage& storage,
                                          std::span<const std::uint8_t> ram, std::uint32_t firstRow, std::uint32_t rows,
                                          std::uint8_t fmt, bool noPrevious, const ShaderLibrary& shaderLibrary);
    // Records the conversion of rows [firstRow, lastRow) of `target` into
    // this framebuffer's pixel size, dithered by its dominant mode.
    void recordTargetReadback(RenderWorker* worker, RenderTarget* target, std::uint32_t rowWidth,
                              std::uint32_t firstRow, std::uint32_t lastRow, std::uint8_t fmt, std::uint32_t seed,
                              const ShaderLibrary& shaderLibrary);
    // Writes the rows of the next recorded readback into RDRAM at `address`
    // in host order. Rows whose words leave the guest window write nothing
    // (one line on standard error); the readback is consumed all the same.
    // False when nothing was written.
    bool storeReadbackRows(const GuestMemoryView& memory, std::uint32_t rowWidth, std::uint32_t firstRow,
                           std::uint32_t lastRow);
};

} // namespace Plix
