// A framebuffer's RAM on its way to and from the GPU: the byte order swaps
// and the uploads and readbacks of one framebuffer.

#include <cinttypes>
#include <cstdio>

#include "app/ram_snapshot_buffer.h"
#include "targets/framebuffer.h"
#include "targets/framebuffer_storage_pool.h"
#include "targets/shader_library.h"

namespace Plix {

static constexpr char logTag[] = "[plix]";

static std::size_t wholeWords(std::size_t bytes) { return (bytes + 3) & ~std::size_t{3}; }

void swapRAMToConsoleOrder(std::span<const std::uint8_t> ram, std::size_t bytes, std::vector<std::uint8_t>& scratch) {
    if (scratch.size() < bytes) scratch.resize(bytes, 0);
    const std::size_t whole = bytes & ~std::size_t{3};
    for (std::size_t i = 0; i + 4 <= whole && i + 4 <= ram.size(); i += 4) {
        scratch[i] = ram[i + 3];
        scratch[i + 1] = ram[i + 2];
        scratch[i + 2] = ram[i + 1];
        scratch[i + 3] = ram[i];
    }
    for (std::size_t i = 0; i < bytes - whole; i++) {
        const std::size_t from = whole + (i ^ 3);
        scratch[whole + i] = from < ram.size() ? ram[from] : 0;
    }
}

void storeConsoleOrderToRAM(std::span<const std::uint8_t> source, std::size_t bytes, std::span<std::uint8_t> ram) {
    const std::size_t whole = bytes & ~std::size_t{3};
    for (std::size_t i = 0; i < whole; i += 4) {
        ram[i] = source[i + 3];
        ram[i + 1] = source[i + 2];
        ram[i + 2] = source[i + 1];
        ram[i + 3] = source[i];
    }
    for (std::size_t i = 0; i < bytes - whole; i++)
        ram[whole + (i ^ 3)] = source[whole + i];
}

FramebufferStorage* Framebuffer::copyRAMToStorage(RenderWorker* worker, FramebufferStoragePool& pool,
                                                  std::uint32_t kind, std::uint8_t fmt,
                                                  std::span<const std::uint8_t> ram, std::uint32_t /*firstRow*/,
                                                  std::uint32_t rows, const ShaderLibrary& shaderLibrary) {
    if (width == 0 || rows == 0) return nullptr;
    FramebufferStorage* storage = pool.get(worker, kind == 2, width, rows, shaderLibrary.usesHDR);
    if (storage == nullptr) return nullptr;
    const std::size_t bytes = std::size_t{rows} * imageRowBytes(width);
    swapRAMToConsoleOrder(ram, bytes, ramScratch);
    const std::uint32_t written = changePool.writeRAM(worker, *storage, width, rows, siz, fmt,
                                                      std::span(ramScratch.data(), bytes), true, shaderLibrary);
    return written != 0 ? storage : nullptr;
}

FramebufferStorage* Framebuffer::copyStoredRAMToStorage(RenderWorker* worker, const RAMSnapshotBuffer& snapshots,
                                                        FramebufferStoragePool& pool, std::uint32_t kind,
                                                        std::uint8_t fmt, std::uint32_t step, std::uint32_t firstRow,
                                                        std::uint32_t rows, const ShaderLibrary& shaderLibrary) {
    const RAMSnapshotEntry* entry = snapshots.findEntry(step, address + firstRow * imageRowBytes(width));
    if (entry == nullptr) return nullptr;
    return copyRAMToStorage(worker, pool, kind, fmt, std::span(snapshots.entryData(*entry), entry->length), firstRow,
                            rows, shaderLibrary);
}

std::uint32_t Framebuffer::copyRAMChangesToStorage(RenderWorker* worker, FramebufferStorage& storage,
                                                   std::span<const std::uint8_t> ram, std::uint32_t /*firstRow*/,
                                                   std::uint32_t rows, std::uint8_t fmt, bool noPrevious,
                                                   const ShaderLibrary& shaderLibrary) {
    const std::size_t bytes = std::size_t{rows} * imageRowBytes(width);
    swapRAMToConsoleOrder(ram, bytes, ramScratch);
    return changePool.writeRAM(worker, storage, width, rows, siz, fmt, std::span(ramScratch.data(), bytes), noPrevious,
                               shaderLibrary);
}

void Framebuffer::recordTargetReadback(RenderWorker* worker, RenderTarget* target, std::uint32_t rowWidth,
                                       std::uint32_t firstRow, std::uint32_t lastRow, std::uint8_t fmt,
                                       std::uint32_t seed, const ShaderLibrary& shaderLibrary) {
    changePool.recordReadback(worker, target, rowWidth, firstRow, lastRow, siz, fmt, dominantDitherMode(), seed,
                              shaderLibrary);
}

bool Framebuffer::storeReadbackRows(const GuestMemoryView& memory, std::uint32_t rowWidth, std::uint32_t firstRow,
                                    std::uint32_t lastRow) {
    const std::uint32_t rb = imageRowBytes(rowWidth);
    const std::size_t bytes = lastRow > firstRow ? std::size_t{lastRow - firstRow} * rb : 0;
    if (ramScratch.size() < bytes) ramScratch.resize(bytes, 0);
    // Consumed first, whatever happens to the rows: readbacks are read in
    // the order they were recorded.
    if (!changePool.readRows(firstRow, lastRow, rowWidth, siz, ramScratch.data())) return false;
    const std::uint32_t start = address + firstRow * rb;
    const auto ram = memory.writableRange(start, wholeWords(bytes));
    if (!ram) {
        std::fprintf(stderr,
                     "%s Readback of framebuffer 0x%08" PRIX32 " rows %" PRIu32 " to %" PRIu32
                     " leaves guest memory; nothing is written\n",
                     logTag, address, firstRow, lastRow);
        return false;
    }
    storeConsoleOrderToRAM(std::span(ramScratch.data(), bytes), bytes, *ram);
    return true;
}

} // namespace Plix
