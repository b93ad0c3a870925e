// A framebuffer's RAM on its way to and from the GPU: the byte order swaps
// and the uploads and readbacks of one framebuffer.

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "app/ram_snapshot_buffer.h"
#include "targets/framebuffer.h"
#include "targets/framebuffer_storage_pool.h"
#include "targets/render_target.h"
#include "targets/shader_library.h"

namespace Plix {

// Prefix for the messages this file prints to stderr.
static constexpr char logTag[] = "[plix]";

// Rounds a byte count up to a whole number of 4-byte words, for example 10 to 12 and 12 to 12. The
// guest range passed to storeConsoleOrderToRAM needs this size because its tail bytes land at
// mirrored positions near the end of the last word.
static std::size_t wholeWords(std::size_t bytes) { return (bytes + 3) & ~std::size_t{3}; }

// One word from host order to the console's, or back: the same reversal.
// A load, a swap and a store; byte by byte it took four of each, which the
// compiler does not merge.
static void storeSwappedWord(std::uint8_t* to, const std::uint8_t* from) {
    std::uint32_t word;
    // memcpy loads and stores the word whatever the alignment of either pointer. The swap then
    // sends byte k of the word to position 3-k.
    std::memcpy(&word, from, sizeof(word));
    word = __builtin_bswap32(word);
    std::memcpy(to, &word, sizeof(word));
}

// Fills scratch[0, bytes) so that byte i comes from guest address (start+i)^3, which reverses each
// aligned 4-byte word. ram holds the guest bytes beginning at ramAddress. Any address outside ram
// reads as 0. Example: with start == ramAddress, scratch[0] gets ram[3] and scratch[3] gets
// ram[0].
void swapRAMToConsoleOrder(std::span<const std::uint8_t> ram, std::uint64_t ramAddress, std::uint64_t start,
                           std::size_t bytes, std::vector<std::uint8_t>& scratch) {
    // The scratch buffer only ever grows. Bytes past `bytes` keep whatever they held before.
    if (scratch.size() < bytes) scratch.resize(bytes, 0);
    std::size_t i = 0;
    // Word-aligned bytes and copy: whole words as long as the copy has them.
    if ((start & 3) == 0 && (ramAddress & 3) == 0 && start >= ramAddress && start - ramAddress <= ram.size()) {
        const std::span<const std::uint8_t> words = ram.subspan(static_cast<std::size_t>(start - ramAddress));
        // whole is the smaller of the requested and available byte counts, rounded down to whole
        // words. For example, bytes 10 with 20 bytes available gives 8, and the last 2 bytes go
        // through the byte loop.
        const std::size_t whole = std::min(bytes, words.size()) & ~std::size_t{3};
        for (; i < whole; i += 4)
            storeSwappedWord(scratch.data() + i, words.data() + i);
    }
    // Handles what the word path left: the tail, unaligned starts, and bytes outside ram. Example:
    // start 0x102 with i 0 reads address 0x101.
    for (; i < bytes; i++) {
        const std::uint64_t from = (start + i) ^ 3;
        scratch[i] = from >= ramAddress && from - ramAddress < ram.size() ? ram[from - ramAddress] : 0;
    }
}

// The inverse of the swap: it writes `bytes` bytes of source into ram with each 4-byte group
// reversed. ram must hold wholeWords(bytes) bytes. For bytes 6, whole is 4, and the tail writes
// ram[7] and ram[6], which lie past byte 6.
void storeConsoleOrderToRAM(std::span<const std::uint8_t> source, std::size_t bytes, std::span<std::uint8_t> ram) {
    const std::size_t whole = bytes & ~std::size_t{3};
    for (std::size_t i = 0; i < whole; i += 4)
        storeSwappedWord(ram.data() + i, source.data() + i);
    // Each tail byte goes to the position a full word swap would have given it, i ^ 3 inside the
    // last word.
    for (std::size_t i = 0; i < bytes - whole; i++)
        ram[whole + (i ^ 3)] = source[whole + i];
}

// Uploads the first `rows` rows of the framebuffer's scratch, already in the
// console's order, without comparison.
static FramebufferStorage* uploadScratch(Framebuffer& framebuffer, RenderWorker* worker, FramebufferStoragePool& pool,
                                         std::uint32_t kind, std::uint8_t fmt, std::uint32_t rows,
                                         const ShaderLibrary& shaderLibrary) {
    // Kind 2 asks the pool for a depth entry; every other kind asks for colour. The entry that get
    // marks in use stays marked when writeRAM writes nothing, until release or resetUsed.
    FramebufferStorage* storage = pool.get(worker, kind == 2, framebuffer.width, rows, shaderLibrary.usesHDR);
    if (storage == nullptr) return nullptr;
    // The same byte count the caller swapped into ramScratch: rows times the row size at the
    // framebuffer's width.
    const std::size_t bytes = std::size_t{rows} * framebuffer.imageRowBytes(framebuffer.width);
    const std::uint32_t written =
        framebuffer.changePool.writeRAM(worker, *storage, framebuffer.width, rows, framebuffer.siz, fmt,
                                        std::span(framebuffer.ramScratch.data(), bytes), true, shaderLibrary);
    // A zero result from writeRAM means the storage holds nothing useful, so the caller gets
    // nullptr.
    return written != 0 ? storage : nullptr;
}

FramebufferStorage* Framebuffer::copyRAMToStorage(RenderWorker* worker, FramebufferStoragePool& pool,
                                                  std::uint32_t kind, std::uint8_t fmt,
                                                  std::span<const std::uint8_t> ram, std::uint32_t /*firstRow*/,
                                                  std::uint32_t rows, const ShaderLibrary& shaderLibrary) {
    // A zero width or zero row count yields nullptr before the scratch buffer or the pool are
    // touched.
    if (width == 0 || rows == 0) return nullptr;
    // ram is taken to begin at the first uploaded row, which is why firstRow goes unused. Its
    // first rows × rowBytes bytes are swapped into ramScratch for uploadScratch.
    swapRAMToConsoleOrder(ram, std::size_t{rows} * imageRowBytes(width), ramScratch);
    return uploadScratch(*this, worker, pool, kind, fmt, rows, shaderLibrary);
}

FramebufferStorage* Framebuffer::copyStoredRAMToStorage(RenderWorker* worker, const RAMSnapshotBuffer& snapshots,
                                                        FramebufferStoragePool& pool, std::uint32_t kind,
                                                        std::uint8_t fmt, std::uint32_t step, std::uint32_t firstRow,
                                                        std::uint32_t rows, const ShaderLibrary& shaderLibrary) {
    if (width == 0 || rows == 0) return nullptr;
    const std::uint64_t rowBytes = imageRowBytes(width);
    // rowBytes is 64-bit, so the offset is computed in 64 bits. Example: firstRow 10 with rowBytes
    // 640 gives address + 6400.
    const std::uint64_t start = address + firstRow * rowBytes;
    const std::uint64_t bytes = rows * rowBytes;
    // With no snapshot of these bytes at this step, nothing is swapped or uploaded.
    const RAMSnapshotEntry* entry = snapshots.findEntry(step, start, bytes);
    if (entry == nullptr) return nullptr;
    // The entry may start rows before these; it holds every byte of them, so
    // `bytes` fits in its 32-bit length.
    swapRAMToConsoleOrder(std::span(snapshots.entryData(*entry), entry->length), entry->addressKey, start,
                          static_cast<std::size_t>(bytes), ramScratch);
    return uploadScratch(*this, worker, pool, kind, fmt, rows, shaderLibrary);
}

// Uploads the snapshot rows, then has the target take them from the storage's change source at
// rows firstRow onward. It returns false when there is no snapshot or no storage, and the target
// is then untouched.
bool Framebuffer::drawStoredRAM(RenderWorker* worker, const RAMSnapshotBuffer& snapshots, FramebufferStoragePool& pool,
                                RenderTarget* target, std::uint32_t kind, std::uint8_t fmt, std::uint32_t step,
                                std::uint32_t firstRow, std::uint32_t rows, const ShaderLibrary& shaderLibrary) {
    FramebufferStorage* storage =
        copyStoredRAMToStorage(worker, snapshots, pool, kind, fmt, step, firstRow, rows, shaderLibrary);
    if (storage == nullptr) return false;
    target->copyFromChanges(worker, storage->changesSource(), width, rows, firstRow, shaderLibrary);
    return true;
}

std::uint32_t Framebuffer::copyRAMChangesToStorage(RenderWorker* worker, FramebufferStorage& storage,
                                                   std::span<const std::uint8_t> ram, std::uint32_t /*firstRow*/,
                                                   std::uint32_t rows, std::uint8_t fmt, bool noPrevious,
                                                   const ShaderLibrary& shaderLibrary) {
    // The caller supplies the storage, so no pool entry is taken here. firstRow goes unused for
    // the same reason as in copyRAMToStorage.
    const std::size_t bytes = std::size_t{rows} * imageRowBytes(width);
    swapRAMToConsoleOrder(ram, bytes, ramScratch);
    // Returns writeRAM's count unchanged. noPrevious is passed through, unlike the uploads above,
    // which always pass true.
    return changePool.writeRAM(worker, storage, width, rows, siz, fmt, std::span(ramScratch.data(), bytes), noPrevious,
                               shaderLibrary);
}

void Framebuffer::recordTargetReadback(RenderWorker* worker, RenderTarget* target, std::uint32_t rowWidth,
                                       std::uint32_t firstRow, std::uint32_t lastRow, std::uint8_t fmt,
                                       std::uint32_t seed, const ShaderLibrary& shaderLibrary) {
    // Records a readback of target rows firstRow to lastRow into changePool, using the
    // framebuffer's siz and its dominant dither mode. storeReadbackRows later consumes recorded
    // readbacks in the same order.
    changePool.recordReadback(worker, target, rowWidth, firstRow, lastRow, siz, fmt, dominantDitherMode(), seed,
                              shaderLibrary);
}

bool Framebuffer::storeReadbackRows(const GuestMemoryView& memory, std::uint32_t rowWidth, std::uint32_t firstRow,
                                    std::uint32_t lastRow) {
    const std::uint32_t rb = imageRowBytes(rowWidth);
    // An empty or reversed range gives zero bytes. Example: rows 4 to 8 with rb 640 give 2560
    // bytes.
    const std::size_t bytes = lastRow > firstRow ? std::size_t{lastRow - firstRow} * rb : 0;
    const std::uint32_t start = address + firstRow * rb;
    // The length is rounded to whole words because storeConsoleOrderToRAM writes its tail bytes at
    // mirrored positions up to the end of the last word.
    const auto ram = memory.writableRange(start, wholeWords(bytes));
    if (!ram) {
        // Readbacks are read in the order they were recorded, so this one is
        // consumed all the same; its rows, which may be megabytes, are not
        // copied anywhere.
        changePool.skipReadback();
        std::fprintf(stderr,
                     "%s Readback of framebuffer 0x%08" PRIX32 " rows %" PRIu32 " to %" PRIu32
                     " leaves guest memory; nothing is written\n",
                     logTag, address, firstRow, lastRow);
        return false;
    }
    if (ramScratch.size() < bytes) ramScratch.resize(bytes, 0);
    // If readRows fails, guest memory is left untouched.
    if (!changePool.readRows(firstRow, lastRow, rowWidth, siz, ramScratch.data())) return false;
    // The rows in scratch are in the console's byte order only after this swap writes them into
    // guest memory.
    storeConsoleOrderToRAM(std::span(ramScratch.data(), bytes), bytes, *ram);
    return true;
}

} // namespace Plix
