// TMEM loads: their recording with the framebuffer bookkeeping when the
// command arrives, their byte-exact copy into TMEM when the full sync
// replays them, and the two queries of the background commands.

// The hash state lives on the stack: background commands ask for it often.
#define XXH_STATIC_LINKING_ONLY
#include <xxhash.h>

#include <algorithm>
#include <optional>
#include <span>

#include "app/string_util.h"
#include "app/user_configuration.h"
#include "app/workload.h"
#include "interpret/draw_attribute.h"
#include "interpret/framebuffer_pair_flush_reason.h"
#include "interpret/rdp.h"
#include "interpret/state.h"
#include "targets/framebuffer_manager.h"
#include "targets/framebuffer_operation.h"

namespace Plix {

// Pixel sizes are 2-bit fields; masking keeps every shift by them defined.
static std::uint32_t sizeCode(std::uint8_t siz) { return siz & 3u; }

// Bytes in one image row: the width shifted by the size code, then halved. A 320-texel image takes
// 160 bytes at 4 bits, 640 at 16 bits (siz 2) and 1280 at 32 bits.
static std::uint32_t imageRowBytes(const TextureImage& image) {
    return (std::uint32_t(image.width) << sizeCode(image.siz)) >> 1;
}

// 32-bit RGBA keeps red and green in the low half of TMEM and blue and alpha
// in the high half, so its loads address one half only.
static bool isRGBA32(const TileDescriptor& tile) { return tile.fmt == 0 && tile.siz == 3; }
// Word index mask for TMEM: 256 words for 32-bit RGBA, which writes 4 bytes of each word to each
// half, and 512 words otherwise.
static std::uint32_t tmemWordMask(bool rgba32) { return rgba32 ? 0xFFu : 0x1FFu; }
// Byte address mask for the start of a TMEM row. It clears the low three bits so rows begin on a
// 64-bit word, within 2048 bytes for 32-bit RGBA or 4096 otherwise.
static std::uint32_t tmemRowMask(bool rgba32) { return rgba32 ? 0x7F8u : 0xFF8u; }

// Console-order bytes of an RDRAM range, read where the host keeps them:
// console byte b lies at host byte b ^ 3.
class ConsoleBytes {
public:
    // Widens the range to whole 4-byte host words so the XOR 3 swizzle never leaves it. For
    // address 0x1002 and size 5, first is 0x1000 and last is 0x1008, giving 8 host bytes and a
    // skew of 2. The 64-bit end keeps an address near the top from wrapping. Returns nothing when
    // memory cannot supply the range.
    static std::optional<ConsoleBytes> of(const GuestMemoryView& memory, std::uint32_t address, std::uint64_t size) {
        const std::uint32_t first = address & ~3u;
        const std::uint64_t last = (std::uint64_t(address) + size + 3) & ~std::uint64_t(3);
        const auto host = memory.range(first, last - first);
        if (!host) return std::nullopt;
        return ConsoleBytes(*host, address - first);
    }

    // With skew 2, console byte 0 is host byte (2 + 0) ^ 3 = 1. Indexes must stay below the size
    // passed to of.
    std::uint8_t operator[](std::uint32_t index) const { return host_[(skew_ + index) ^ 3u]; }

private:
    // Only of builds one, after the aligned host range has been checked.
    ConsoleBytes(std::span<const std::uint8_t> host, std::uint32_t skew) : host_(host), skew_(skew) {}

    // The aligned host words, starting at first.
    std::span<const std::uint8_t> host_;
    // Offset of the requested address within its first host word, 0 to 3.
    std::uint32_t skew_;
};

// What a tile load of a tile's size reads from the texture image.
struct TileLoadExtent {
    // RDRAM address of the first texel read.
    std::uint32_t start = 0;
    // Bytes in one image row, set even when rows stays 0.
    std::uint32_t rowBytes = 0;
    std::uint32_t words = 0; // 64-bit words a row
    std::uint32_t rows = 0;  // 0: the load reads nothing
    // One past the last byte read; the last row counts whole 64-bit words.
    std::uint32_t end = 0;
};

// Tile coordinates are 10.2 fixed point and are turned into whole texels. The start offset uses
// the image's pixel size, while the word count uses the tile's size: 16 texels fit a word at 4
// bits, 4 at 16 bits. For a 16-bit tile from s 0 to 31, (31 >> 2) + 1 = 8 words. With 4 rows of
// 640 bytes, end = start + 640 * 3 + 64.
static TileLoadExtent tileLoadExtent(const TileDescriptor& tile, const TextureImage& image) {
    TileLoadExtent extent;
    // The division drops the quarter-texel fraction, so 0 and 3 both give texel 0.
    const std::uint32_t uls = tile.uls / 4u, ult = tile.ult / 4u, lrs = tile.lrs / 4u, lrt = tile.lrt / 4u;
    extent.rowBytes = imageRowBytes(image);
    // Inverted coordinates return rows 0 with start and end left at 0.
    if (lrs < uls || lrt < ult) return extent;
    extent.start = image.address + ((uls << sizeCode(image.siz)) >> 1) + extent.rowBytes * ult;
    extent.words = ((lrs - uls) >> (4 - sizeCode(tile.siz))) + 1;
    extent.rows = lrt - ult + 1;
    extent.end = extent.start + extent.rowBytes * (extent.rows - 1) + extent.words * 8;
    return extent;
}

// What a TLUT load reads: `count` 16-bit entries a row.
struct TLUTLoadExtent {
    std::uint32_t start = 0;
    std::uint32_t rowBytes = 0;
    std::uint32_t count = 0;
    std::uint32_t rows = 0; // 0: the load reads nothing
    std::uint32_t end = 0;
};

// Same start as a tile load, but one entry per texel from uls to lrs. end counts eight bytes per
// entry past the last row's start.
static TLUTLoadExtent tlutLoadExtent(const TileDescriptor& tile, const TextureImage& image) {
    TLUTLoadExtent extent;
    const std::uint32_t uls = tile.uls / 4u, ult = tile.ult / 4u, lrs = tile.lrs / 4u, lrt = tile.lrt / 4u;
    extent.rowBytes = imageRowBytes(image);
    if (lrs < uls || lrt < ult) return extent;
    extent.start = image.address + ((uls << sizeCode(image.siz)) >> 1) + extent.rowBytes * ult;
    extent.count = lrs - uls + 1;
    extent.rows = lrt - ult + 1;
    extent.end = extent.start + extent.rowBytes * (extent.rows - 1) + extent.count * 8;
    return extent;
}

// The rows of a load that its end leaves in TMEM. A load taller than TMEM
// (or its half) wraps round and overwrites its first rows with its last, so
// only the last rows that fit are copied, starting where and with the word
// swap that the first of them would have had.
struct CopiedRows {
    std::uint32_t source = 0;      // RDRAM address of the first copied row
    std::uint32_t tmemAddress = 0; // its TMEM byte address
    std::uint32_t parity = 0;      // 4 when its 32-bit halves swap
    // Rows to copy, starting with the one at source.
    std::uint32_t rows = 0;
};

// covering is the ceiling of the TMEM span over the stride: 4096 bytes, or 2048 for 32-bit RGBA.
// With stride 512 and 10 rows, covering is 8 and 2 rows are skipped. The copy then starts 2 image
// rows in and 1024 TMEM bytes on, unswapped because 2 is even. With 9 rows, 1 is skipped and
// parity is 4.
static CopiedRows copiedRows(std::uint16_t tmem, std::uint32_t stride, std::uint32_t rowDataBytes, std::uint32_t rows,
                             std::uint32_t source, std::uint32_t rowBytes, bool rgba32) {
    // By default every row is copied from the load's first row and its TMEM start.
    CopiedRows copied{source, (std::uint32_t(tmem) * 8) & tmemRowMask(rgba32), 0, rows};
    // A zero stride cannot be divided by, and rows longer than the stride are left to copy in
    // full, in order.
    if (stride == 0 || rowDataBytes > stride) return copied;
    const std::uint32_t covering = (stride + (rgba32 ? 2047u : 4095u)) / stride;
    // The rows fit without wrapping onto earlier rows, so nothing is skipped.
    if (rows <= covering) return copied;
    const std::uint32_t skipped = rows - covering;
    copied.source = source + skipped * rowBytes;
    copied.tmemAddress = (std::uint32_t(tmem) * 8 + skipped * stride) & tmemRowMask(rgba32);
    // Each row toggles the swap, so after an odd number of skipped rows the first copied row
    // starts swapped.
    copied.parity = (skipped & 1) ? 4 : 0;
    copied.rows = covering;
    return copied;
}

// One 64-bit word of a load into TMEM at `address`, its 32-bit halves
// swapped by `parity`. 32-bit RGBA words hold two texels R0 G0 B0 A0 R1 G1
// B1 A1: red and green go to the low half of TMEM, blue and alpha to the
// same place in the high half. Returns where the next word goes.
static std::uint32_t storeTMEMWord(std::array<std::uint8_t, RDP::tmemSize>& tmem, std::uint32_t address,
                                   std::uint32_t parity, const std::uint8_t (&bytes)[8], bool rgba32) {
    // XOR 4 with parity flips address bit 2, swapping the 32-bit halves of a word. For 32-bit
    // RGBA, the four low-half bytes and their high-half twins go to matching offsets, 0x800 apart.
    if (rgba32) {
        static constexpr std::uint32_t lowBytes[4] = {0, 1, 4, 5};
        static constexpr std::uint32_t highBytes[4] = {2, 3, 6, 7};
        for (std::uint32_t i = 0; i < 4; i++) {
            const std::uint32_t target = (address + i) ^ parity;
            tmem[target] = bytes[lowBytes[i]];
            tmem[target | 0x800] = bytes[highBytes[i]];
        }
        // Only 4 bytes of each half advance, wrapping within 2048 bytes.
        return (address + 4) & 0x7FF;
    }
    for (std::uint32_t i = 0; i < 8; i++) {
        tmem[(address + i) ^ parity] = bytes[i];
    }
    // A full word advances 8 bytes, wrapping within the 4096-byte TMEM.
    return (address + 8) & 0xFFF;
}

bool RDP::copyWithGPU() const { return state->copyWithGPU(); }

// False whenever no user configuration is linked.
bool RDP::developerMode() const {
    return state->links.userConfiguration != nullptr && state->links.userConfiguration->developerMode;
}

// Callers warn before pushing their LoadOperation, so the index is the one that operation will
// take.
void RDP::addLoadWarning(std::string message) {
    WorkloadWarning warning;
    warning.kind = WorkloadWarning::Kind::LoadOperation;
    warning.message = std::move(message);
    warning.index = static_cast<std::uint32_t>(state->workload->drawData.loadOperations.size());
    state->workload->warnings.push_back(std::move(warning));
}

// Stores the coordinates before any check, so a rejected load still leaves them in the descriptor.
// Recording does only the framebuffer bookkeeping; the bytes reach TMEM when the full sync replays
// the recorded operation through executeLoadTile.
void RDP::loadTile(std::uint8_t tile, std::uint16_t uls, std::uint16_t ult, std::uint16_t lrs, std::uint16_t lrt) {
    TileDescriptor& descriptor = tiles[tile];
    descriptor.uls = uls;
    descriptor.ult = ult;
    descriptor.lrs = lrs;
    descriptor.lrt = lrt;
    // Compares the raw 10.2 values. Inverted t bounds pass here and are caught by the extent's row
    // count of 0.
    if (uls > lrs) return;
    if (developerMode() && descriptor.siz != textureImage.siz) {
        addLoadWarning(stringPrintf("Load Operation #%u: RDP::loadTile called with texture image siz %u and tile "
                                    "descriptor #%u with siz %u. Pixel size mismatch might not work correctly.",
                                    unsigned(state->workload->drawData.loadOperations.size()),
                                    unsigned(textureImage.siz), unsigned(tile), unsigned(descriptor.siz)));
    }
    // Runs first because checkFramebufferRead may flush and close the current framebuffer pair.
    // The operation pushed next then belongs to what follows.
    executeLoadTile(descriptor, textureImage, true);
    // Snapshots the descriptor and texture image as they are now, so later changes don't alter the
    // replay.
    state->workload->drawData.loadOperations.push_back(
        LoadOperation{LoadOperation::Type::Tile, descriptor, textureImage, tile, uls, ult, lrs, lrt});
    // Marks the texture state stale so the next draw sees the new TMEM contents.
    state->markAttributeChanged(DrawAttribute::Texture);
}

// The descriptor's lrt slot keeps the dxt for replay by executeLoadBlock. The extent is worked out
// here, not by tileLoadExtent, because block coordinates are not 10.2.
void RDP::loadBlock(std::uint8_t tile, std::uint16_t sl, std::uint16_t tl, std::uint16_t sh, std::uint16_t dxt) {
    TileDescriptor& descriptor = tiles[tile];
    descriptor.uls = sl;
    descriptor.ult = tl;
    descriptor.lrs = sh;
    descriptor.lrt = dxt;
    // Rejected blocks record nothing, though their coordinates stay in the descriptor.
    if (sh < sl || sh >= 2048) return;
    if (developerMode() && descriptor.siz != textureImage.siz) {
        addLoadWarning(stringPrintf("Load Operation #%u: RDP::loadBlock called with texture image siz %u and tile "
                                    "descriptor #%u with siz %u. Pixel size mismatch might not work correctly.",
                                    unsigned(state->workload->drawData.loadOperations.size()),
                                    unsigned(textureImage.siz), unsigned(tile), unsigned(descriptor.siz)));
    }

    // A block's coordinates are whole texels.
    const bool rgba32 = isRGBA32(descriptor);
    // last is the index of the final 64-bit word read: 32 16-bit texels from sl give 31 >> 2 = 7,
    // so 8 words ending at start + 64.
    const std::uint32_t mask = tmemWordMask(rgba32);
    const std::uint32_t start = textureImage.address + ((std::uint32_t(sl) << sizeCode(textureImage.siz)) >> 1) +
                                imageRowBytes(textureImage) * tl;
    const std::uint32_t last = std::uint32_t(sh - sl) >> (4 - sizeCode(descriptor.siz));
    const std::uint32_t end = start + last * 8 + 8;
    // May close the current framebuffer pair before any TMEM bookkeeping is done.
    checkFramebufferRead(start, end);
    // TMEM words touched per half: 32-bit RGBA spreads each source word over both halves, so 8
    // source words count as 4.
    const std::uint32_t words = ((last + 1) << (rgba32 ? 2 : 3)) >> 3;
    // Called with the same TMEM start, word count and mask as the region recorded next.
    state->framebufferManager.discardTMEMRegions(descriptor.tmem, words, mask);
    // No row length or row count is passed, as a block is one flat run of words.
    recordFramebufferLoad(descriptor.tmem, words, mask, start, end, 0, 0, rgba32, true);

    state->workload->drawData.loadOperations.push_back(
        LoadOperation{LoadOperation::Type::Block, descriptor, textureImage, tile, sl, tl, sh, dxt});
    state->markAttributeChanged(DrawAttribute::Texture);
}

// Unlike the tile and block loads, no coordinate check happens here; executeLoadTLUT returns on a
// zero row count.
void RDP::loadTLUT(std::uint8_t tile, std::uint16_t uls, std::uint16_t ult, std::uint16_t lrs, std::uint16_t lrt) {
    TileDescriptor& descriptor = tiles[tile];
    descriptor.uls = uls;
    descriptor.ult = ult;
    descriptor.lrs = lrs;
    descriptor.lrt = lrt;
    // A TLUT is expected from a 16-bit image (siz 2) into a 4-bit tile (siz 0); other sizes only
    // warn.
    if (developerMode()) {
        const unsigned index = unsigned(state->workload->drawData.loadOperations.size());
        if (textureImage.siz != 2) {
            addLoadWarning(stringPrintf("Load Operation #%u: RDP::loadTLUT called with incorrect texture image siz "
                                        "%u. Loading TLUTs that don't use 16-bit formats might not work correctly.",
                                        index, unsigned(textureImage.siz)));
        }
        if (descriptor.siz != 0) {
            addLoadWarning(stringPrintf("Load Operation #%u: RDP::loadTLUT called with incorrect tile descriptor #%u "
                                        "with siz %u. Loading TLUTs that don't use 4-bit formats as their tile size "
                                        "might not work correctly.",
                                        index, unsigned(tile), unsigned(descriptor.siz)));
        }
    }
    executeLoadTLUT(descriptor, textureImage, true);
    state->workload->drawData.loadOperations.push_back(
        LoadOperation{LoadOperation::Type::TLUT, descriptor, textureImage, tile, uls, ult, lrs, lrt});
    state->markAttributeChanged(DrawAttribute::Texture);
}

// With recording set, it only checks the read against the framebuffer pair and records TMEM
// regions. Otherwise it copies the bytes into tmemData, keeping only the rows that survive
// wrapping.
void RDP::executeLoadTile(const TileDescriptor& tile, const TextureImage& image, bool recording) {
    const TileLoadExtent extent = tileLoadExtent(tile, image);
    if (extent.rows == 0) return;
    const bool rgba32 = isRGBA32(tile);
    const std::uint32_t stride = std::uint32_t(tile.line) * 8;

    if (recording) {
        const std::uint32_t mask = tmemWordMask(rgba32);
        checkFramebufferRead(extent.start, extent.end);
        const std::uint32_t words = (stride * (extent.rows - 1) + extent.words * (rgba32 ? 4 : 8)) >> 3;
        state->framebufferManager.discardTMEMRegions(tile.tmem, words, mask);
        const std::uint32_t rowTexels = std::uint32_t(tile.line) << ((rgba32 ? 5 : 4) - sizeCode(tile.siz));
        recordFramebufferLoad(tile.tmem, words, mask, extent.start, extent.end, rowTexels, extent.rows, rgba32, true);
        return;
    }

    // TMEM bytes one row fills in its half: 32-bit RGBA puts 4 of each 8 source bytes there.
    const std::uint32_t rowDataBytes = extent.words * (rgba32 ? 4 : 8);
    CopiedRows copied = copiedRows(tile.tmem, stride, rowDataBytes, extent.rows, extent.start, extent.rowBytes, rgba32);
    std::uint32_t rowStart = copied.source;
    std::uint32_t rowAddress = copied.tmemAddress;
    std::uint32_t parity = copied.parity;
    for (std::uint32_t row = 0; row < copied.rows; row++) {
        // A row that memory cannot supply is skipped, but the source, TMEM address and parity
        // still advance past it.
        const auto bytes = ConsoleBytes::of(state->memory, rowStart, std::uint64_t(extent.words) * 8);
        if (bytes) {
            std::uint32_t address = rowAddress;
            for (std::uint32_t word = 0; word < extent.words; word++) {
                std::uint8_t wordBytes[8];
                for (std::uint32_t i = 0; i < 8; i++) wordBytes[i] = (*bytes)[word * 8 + i];
                address = storeTMEMWord(tmemData, address, parity, wordBytes, rgba32);
            }
        }
        rowStart += extent.rowBytes;
        // The next row starts a full stride after this row's start, not after its last word, and
        // wraps within its half.
        rowAddress = (rowAddress + stride) & (rgba32 ? 0x7FFu : 0xFFFu);
        // Alternate rows have their 32-bit halves swapped.
        parity ^= 4;
    }
}

// Replay only: loadBlock already did the bookkeeping. All words come from one contiguous range,
// and if memory cannot supply it nothing is written.
void RDP::executeLoadBlock(const TileDescriptor& tile, const TextureImage& image) {
    // Coordinates in whole texels; lrt holds the dxt.
    if (tile.lrs < tile.uls) return;
    const bool rgba32 = isRGBA32(tile);
    const std::uint32_t start =
        image.address + ((std::uint32_t(tile.uls) << sizeCode(image.siz)) >> 1) + imageRowBytes(image) * tile.ult;
    // 32 16-bit texels from s 0 give (31 >> 2) + 1 = 8 words.
    const std::uint32_t words = (std::uint32_t(tile.lrs - tile.uls) >> (4 - sizeCode(tile.siz))) + 1;
    const auto bytes = ConsoleBytes::of(state->memory, start, std::uint64_t(words) * 8);
    if (!bytes) return;

    const std::uint32_t stride = std::uint32_t(tile.line) * 8;
    // Block loads always start unswapped at the tile's TMEM address.
    std::uint32_t address = (std::uint32_t(tile.tmem) * 8) & tmemRowMask(rgba32);
    std::uint32_t parity = 0;
    std::uint32_t counter = 0;
    for (std::uint32_t word = 0; word < words; word++) {
        std::uint8_t wordBytes[8];
        for (std::uint32_t i = 0; i < 8; i++) wordBytes[i] = (*bytes)[word * 8 + i];
        address = storeTMEMWord(tmemData, address, parity, wordBytes, rgba32);
        // The dxt counter says when a row ends: the next row starts a line
        // further on, with its 32-bit halves swapped.
        counter += tile.lrt;
        // With dxt 256, eight words reach 2048 and end a row. Each crossing moves the address a
        // stride past where the next word would go and toggles the swap. The loop counts more than
        // one row if a single step crosses 2048 more than once.
        while (counter >= 2048) {
            counter -= 2048;
            address = (address + stride) & (rgba32 ? 0x7FFu : 0xFFFu);
            parity ^= 4;
        }
    }
}

// Like executeLoadTile: bookkeeping only while recording, byte copies on replay. The recorded
// region carries no framebuffer tile copy.
void RDP::executeLoadTLUT(const TileDescriptor& tile, const TextureImage& image, bool recording) {
    const TLUTLoadExtent extent = tlutLoadExtent(tile, image);
    if (extent.rows == 0) return;
    const bool rgba32 = isRGBA32(tile);
    // Each 16-bit entry fills a whole 64-bit TMEM word.
    const std::uint32_t stride = std::uint32_t(tile.line) * 32;

    if (recording) {
        const std::uint32_t mask = tmemWordMask(rgba32);
        checkFramebufferRead(extent.start, extent.end);
        // Words recorded for the load: whole strides for all rows but the last, plus count times 1
        // or 2 bytes, shifted down by 3.
        const std::uint32_t words = (stride * (extent.rows - 1) + extent.count * (rgba32 ? 1 : 2)) >> 3;
        state->framebufferManager.discardTMEMRegions(tile.tmem, words, mask);
        Framebuffer* framebuffer = state->framebufferManager.findMostRecentOverlapping(extent.start, extent.end);
        // Regions are recorded only for a framebuffer that overlaps the read, and only when copies
        // go through the GPU.
        if (framebuffer != nullptr && copyWithGPU()) {
            const std::uint32_t framebufferEnd =
                framebuffer->address + framebuffer->imageRowBytes(framebuffer->width) * framebuffer->height;
            const bool overlaps = extent.start < framebufferEnd && framebuffer->address < extent.end;
            // The word count is clamped to tmemWords so a wrapping load never records more than
            // TMEM holds.
            state->framebufferManager.insertTMEMRegion(framebuffer->address, tile.tmem, std::min(words, tmemWords),
                                                       mask, rgba32, overlaps, nullptr);
        }
        return;
    }

    const std::uint32_t rowDataBytes = extent.count * (rgba32 ? 4 : 8);
    CopiedRows copied = copiedRows(tile.tmem, stride, rowDataBytes, extent.rows, extent.start, extent.rowBytes, rgba32);
    std::uint32_t rowStart = copied.source;
    std::uint32_t rowAddress = copied.tmemAddress;
    std::uint32_t parity = copied.parity;
    for (std::uint32_t row = 0; row < copied.rows; row++) {
        // Each entry is two bytes in the image.
        const auto bytes = ConsoleBytes::of(state->memory, rowStart, std::uint64_t(extent.count) * 2);
        if (bytes) {
            std::uint32_t address = rowAddress;
            for (std::uint32_t entry = 0; entry < extent.count; entry++) {
                // Each entry fills a whole word, in every 16-bit place of it.
                const std::uint8_t high = (*bytes)[entry * 2], low = (*bytes)[entry * 2 + 1];
                // Every 16-bit place of the word gets the same entry, high byte first.
                const std::uint8_t wordBytes[8] = {high, low, high, low, high, low, high, low};
                address = storeTMEMWord(tmemData, address, parity, wordBytes, rgba32);
            }
        }
        rowStart += extent.rowBytes;
        rowAddress = (rowAddress + stride) & (rgba32 ? 0x7FFu : 0xFFFu);
        parity ^= 4;
    }
}

// Tests whether the range [start, end) reads the drawn rows of the current pair's color image,
// then of its depth image. A hit flushes pending draws and closes the pair so the texture read
// sees finished pixels. An empty color draw area skips both tests.
void RDP::checkFramebufferRead(std::uint32_t start, std::uint32_t end) {
    Workload& workload = *state->workload;
    const FramebufferPair& pair = workload.framebufferPairs[workload.currentFramebufferPairIndex()];
    if (pair.colorDrawArea.isEmpty()) return;

    // Unsigned throughout, as the addresses are.
    const std::uint32_t rowBytes = (std::uint32_t(pair.colorWidth) << sizeCode(pair.colorPixelSize)) >> 1;
    const std::uint32_t top = static_cast<std::uint32_t>(pair.colorDrawArea.top(false));
    const std::uint32_t bottom = static_cast<std::uint32_t>(pair.colorDrawArea.bottom(true));
    const std::uint32_t color = pair.colorAddress + rowBytes * top;
    // With 640-byte rows and rows 10 to 20 drawn, the drawn range is colorAddress + 6400 up to
    // colorAddress + 12800. Any overlap of the half-open ranges counts.
    if (end > color && start < color + rowBytes * (bottom - top)) {
        colorImageChanged = true;
        state->flush();
        state->closeFramebufferPair(FramebufferPairFlushReason::SamplesColorImage);
        // The pair is already closed, so the depth test is not made.
        return;
    }

    // Depth is tested only when the pair writes depth. Depth rows are 16 bits per pixel at the
    // color width.
    if (pair.depthWrite && !pair.depthDrawArea.isEmpty()) {
        const std::uint32_t depthRowBytes = std::uint32_t(pair.colorWidth) * 2;
        const std::uint32_t depthTop = static_cast<std::uint32_t>(pair.depthDrawArea.top(false));
        const std::uint32_t depthBottom = static_cast<std::uint32_t>(pair.depthDrawArea.bottom(true));
        const std::uint32_t depth = pair.depthAddress + depthRowBytes * depthTop;
        if (end > depth && start < depth + depthRowBytes * (depthBottom - depthTop)) {
            depthImageChanged = true;
            state->flush();
            // colorImageChanged is a member and may be set from an earlier read, in which case the
            // color reason is kept.
            state->closeFramebufferPair(colorImageChanged ? FramebufferPairFlushReason::SamplesColorImage
                                                          : FramebufferPairFlushReason::SamplesDepthImage);
        }
    }
}

// Does nothing without an overlapping framebuffer or when copies are not made through the GPU.
// Otherwise it records a TMEM region for the load. When a framebuffer tile can be made, it ties
// every region inserted into pendingTileCopyTargets to one tile copy, shared by loads that produce
// the same tile.
void RDP::recordFramebufferLoad(std::uint16_t tmem, std::uint32_t words, std::uint32_t mask, std::uint32_t start,
                                std::uint32_t end, std::uint32_t rowTexels, std::uint32_t rows, bool rgba32,
                                bool makeTile) {
    FramebufferManager& manager = state->framebufferManager;
    Framebuffer* framebuffer = manager.findMostRecentOverlapping(start, end);
    if (framebuffer == nullptr || !copyWithGPU()) return;

    FramebufferTile tile;
    // A tile is attempted only when the caller asks for one; a failed attempt falls back to a
    // plain region.
    const bool tiled = makeTile && manager.makeFramebufferTile(*framebuffer, start, end, rowTexels, rows, tile);
    const std::uint32_t framebufferEnd =
        framebuffer->address + framebuffer->imageRowBytes(framebuffer->width) * framebuffer->height;
    const bool overlaps = start < framebufferEnd && framebuffer->address < end;
    // At most tmemWords words are recorded, however far the load runs.
    const std::uint32_t count = std::min(words, tmemWords);
    if (!tiled) {
        manager.insertTMEMRegion(framebuffer->address, tmem, count, mask, rgba32, overlaps, nullptr);
        return;
    }
    // Must come before the loop below, which sets the tile and copy id on the regions this call
    // placed in the target list.
    manager.insertTMEMRegion(framebuffer->address, tmem, count, mask, rgba32, overlaps, &pendingTileCopyTargets);

    // The copies made from a framebuffer stay valid while it is not drawn
    // again and its generation of tile copies lasts.
    if (framebuffer->tileCopyGeneration != manager.tileCopyGeneration() ||
        framebuffer->tileCopyTimestamp != framebuffer->writeTimestamp) {
        // A new tile copy generation, or a write to the framebuffer since its copies were made,
        // invalidates every id cached for it.
        framebuffer->tileCopyIds.clear();
        framebuffer->tileCopyGeneration = manager.tileCopyGeneration();
        framebuffer->tileCopyTimestamp = framebuffer->writeTimestamp;
    }
    const std::uint64_t tileHash = FramebufferTile::hash(tile);
    std::uint64_t tileCopyId;
    const auto known = framebuffer->tileCopyIds.find(tileHash);
    if (known != framebuffer->tileCopyIds.end()) {
        tileCopyId = known->second;
    } else {
        // A tile not seen since the reset gets a new id sized to its width and height. It also
        // gets a create operation queued ahead of the draws, and the id is cached under the tile's
        // hash.
        tileCopyId = manager.acquireTileCopyId(tile.right - tile.left, tile.bottom - tile.top);
        state->pendingFramebufferOperations.push_back(FramebufferOperation::makeCreateTileCopy(tileCopyId, tile));
        framebuffer->tileCopyIds.emplace(tileHash, tileCopyId);
    }
    for (TMEMRegion* region : pendingTileCopyTargets) {
        region->tile = tile;
        region->tileCopyId = tileCopyId;
    }
}

// The tile's size as the background commands compute it, or nothing when it
// is negative or inverted.
static std::optional<TileDescriptor> sizedTile(TileDescriptor tile, std::int32_t uls, std::int32_t ult,
                                               std::int32_t lrs, std::int32_t lrt) {
    // Takes the descriptor by value, so the query never changes the tile table. Coordinates must
    // be non-negative, ordered and fit in 16 bits.
    if (uls < 0 || ult < 0 || lrs < uls || lrt < ult || lrs > 0xFFFF || lrt > 0xFFFF) return std::nullopt;
    tile.uls = static_cast<std::uint16_t>(uls);
    tile.ult = static_cast<std::uint16_t>(ult);
    tile.lrs = static_cast<std::uint16_t>(lrs);
    tile.lrt = static_cast<std::uint16_t>(lrt);
    return tile;
}

// Tells whether the sized tile would be read from a framebuffer as a tile copy. It records
// nothing, but checkFramebufferRead may still flush and close the current pair.
bool RDP::isTileFromFramebuffer(std::uint8_t tile, std::int32_t uls, std::int32_t ult, std::int32_t lrs,
                                std::int32_t lrt) {
    const std::optional<TileDescriptor> sized = sizedTile(tiles[tile], uls, ult, lrs, lrt);
    if (!sized || !copyWithGPU()) return false;
    const TileLoadExtent extent = tileLoadExtent(*sized, textureImage);
    checkFramebufferRead(extent.start, extent.end);
    const Framebuffer* framebuffer = state->framebufferManager.findMostRecentOverlapping(extent.start, extent.end);
    if (framebuffer == nullptr) return false;
    const bool rgba32 = isRGBA32(*sized);
    const std::uint32_t rowTexels = std::uint32_t(sized->line) << ((rgba32 ? 5 : 4) - sizeCode(sized->siz));
    FramebufferTile scratch;
    // The tile is built into scratch only to learn whether it can be made, then thrown away.
    return state->framebufferManager.makeFramebufferTile(*framebuffer, extent.start, extent.end, rowTexels, extent.rows,
                                                         scratch);
}

// Hashes the image bytes the sized tile reads, in host order as memory.range gives them, then the
// format trailer. It returns whether a replacement exists for that hash. When memory cannot supply
// the range, it returns false and leaves hash untouched.
bool RDP::hashTileRegion(std::uint8_t tile, std::int32_t uls, std::int32_t ult, std::int32_t lrs, std::int32_t lrt,
                         std::uint8_t siz, std::uint8_t fmt, std::uint16_t extra1, std::uint16_t extra2,
                         std::uint64_t& hash) {
    const std::optional<TileDescriptor> sized = sizedTile(tiles[tile], uls, ult, lrs, lrt);
    if (!sized) return false;
    // The bytes up to the last texel of the last row, not whole rows.
    const std::uint32_t rowBytes = imageRowBytes(textureImage);
    const std::uint32_t start = textureImage.address +
                                ((std::uint32_t(sized->uls / 4u) << sizeCode(textureImage.siz)) >> 1) +
                                rowBytes * (sized->ult / 4u);
    // For rows 0 to 3 of 640 bytes and 16-bit texels 0 to 31, the size is 3 * 640 + (31 >> 2) * 8
    // + 8 = 1984 bytes.
    const std::uint64_t size = std::uint64_t(sized->lrt / 4u - sized->ult / 4u) * rowBytes +
                               std::uint64_t((sized->lrs / 4u - sized->uls / 4u) >> (4 - sizeCode(sized->siz))) * 8 + 8;
    const auto bytes = state->memory.range(start, size);
    if (!bytes) return false;

    // Pixel size, format and both extra values go into the hash, low byte first, so the same bytes
    // seen another way hash differently.
    const std::uint8_t trailer[6] = {siz,
                                     fmt,
                                     static_cast<std::uint8_t>(extra1),
                                     static_cast<std::uint8_t>(extra1 >> 8),
                                     static_cast<std::uint8_t>(extra2),
                                     static_cast<std::uint8_t>(extra2 >> 8)};
    XXH3_state_t hashState;
    XXH3_64bits_reset(&hashState);
    XXH3_64bits_update(&hashState, bytes->data(), bytes->size());
    XXH3_64bits_update(&hashState, trailer, sizeof trailer);
    hash = XXH3_64bits_digest(&hashState);
    // hash is written before the lookup, so callers get it even when there is no replacement.
    return state->hasReplacement(hash);
}

} // namespace Plix
