// The framebuffer manager's view of TMEM loads: which rectangle of a
// framebuffer a load reads, and which TMEM words hold framebuffer data.

#include <algorithm>
#include <cstdint>

#include "targets/framebuffer_manager.h"

namespace Plix {

// Turns loads from framebuffer RAM into pixel rectangles of a framebuffer and tracks which TMEM
// word ranges hold them, so that later texture reads can be served from the framebuffer. Each
// load's words are recorded at the front of the shared regions list. Later loads trim or drop the
// regions they overwrite. A texture read scans the list from the front, so the newest region
// covering the read decides the answer. Per-region inUse flags are gathered by each read and reset
// in bulk. TMEM is treated as two halves of tmemHalfWords words.
static constexpr std::uint32_t tmemHalfWords = 256;

bool FramebufferManager::makeFramebufferTile(const Framebuffer& framebuffer, std::uint32_t start, std::uint32_t end,
                                             std::uint32_t lineWidth, std::uint32_t lineCount,
                                             FramebufferTile& tile) const {
    // 4-bit pixels have no whole byte each and a zero width no bytes per
    // row: neither lines up with anything, and both would divide by zero.
    const std::uint32_t rowBytes = framebuffer.imageRowBytes(framebuffer.width);
    if (rowBytes == 0 || framebuffer.siz < 1 || framebuffer.siz > 3) return false;
    // siz 1, 2 and 3 give 1, 2 and 4 bytes per pixel.
    const std::uint32_t pixelBytes = (1u << framebuffer.siz) >> 1;

    if (start < framebuffer.address) {
        // Forward by whole rows into the framebuffer, in one step however
        // far away the load starts.
        const std::uint64_t rows = (std::uint64_t(framebuffer.address - start) + rowBytes - 1) / rowBytes;
        // For example, address 0x1000, start 0x0F00 and rowBytes 640 leave 256 bytes short, which
        // rounds up to 1 row. Start becomes 0x1180 at offset 384. The sum is taken in 64 bits so
        // that a move past 32 bits is caught rather than wrapped.
        const std::uint64_t moved = start + rows * rowBytes;
        if (moved > UINT32_MAX) return false;
        start = static_cast<std::uint32_t>(moved);
    }
    if (start >= framebuffer.endAddress || start >= end) return false;
    const std::uint32_t offset = start - framebuffer.address;
    // A start inside a pixel maps to no pixel column.
    if (offset % pixelBytes != 0) return false;

    const std::uint32_t coveredBytes = std::min(framebuffer.endAddress, end) - framebuffer.address;
    // Rows the load reaches, rounded up so that a partly covered last row still counts.
    const std::uint32_t rowsEnd = coveredBytes / rowBytes + (coveredBytes % rowBytes != 0 ? 1 : 0);
    const std::uint32_t top = offset / rowBytes;
    const std::uint32_t column = offset % rowBytes;
    const std::uint32_t left = column / pixelBytes;
    // Without a line width, the rectangle runs to the row's end. Column 384 of a 640-byte row at 2
    // bytes per pixel gives left 192 and right 320.
    std::uint32_t right = lineWidth != 0 ? left + lineWidth : left + (rowBytes - column) / pixelBytes;
    std::uint32_t bottom;
    if (lineCount != 0) {
        bottom = top + lineCount;
    } else {
        const std::uint32_t loadBytes = end - start;
        // A load shorter than a row still covers one row. Longer loads count only whole rows.
        const std::uint32_t rows = loadBytes < rowBytes ? 1 : loadBytes / rowBytes;
        // Several rows read as one block only line up from a row's start.
        if (column != 0 && rows > 1) return false;
        bottom = top + rows;
    }
    right = std::min(framebuffer.width, right);
    // Clamped to the framebuffer and to the rows the load reached; an empty rectangle is refused
    // below.
    bottom = std::min({framebuffer.height, bottom, rowsEnd});
    if (top >= bottom || left >= right) return false;

    tile = FramebufferTile();
    tile.address = framebuffer.address;
    tile.siz = framebuffer.siz;
    tile.fmt = framebuffer.fmt;
    tile.left = left;
    tile.top = top;
    tile.right = right;
    tile.bottom = bottom;
    tile.lineWidth = lineWidth != 0 ? lineWidth : right - left;
    tile.ditherMode = framebuffer.dominantDitherMode();
    return true;
}

void FramebufferManager::insertTMEMRegion(std::uint32_t address, std::uint32_t start, std::uint32_t count,
                                          std::uint32_t mask, bool bothHalves, bool inUse,
                                          std::vector<TMEMRegion*>* inserted) {
    if (inserted != nullptr) inserted->clear();
    if (count == 0) return;
    // The mask folds the start into TMEM's range. With bothHalves, the same words are recorded
    // again tmemHalfWords higher.
    const std::uint32_t first = start & mask;
    for (std::uint32_t half = 0; half < (bothHalves ? 2u : 1u); half++) {
        TMEMRegion region;
        region.start = first + half * tmemHalfWords;
        region.end = region.start + count;
        region.tile.address = address;
        region.inUse = inUse;
        // Front insertion lets findTMEMRegions meet the newest region first.
        regions.push_front(region);
        if (inserted != nullptr) inserted->push_back(&regions.front());
    }
}

void FramebufferManager::discardTMEMRegions(std::uint32_t start, std::uint32_t count, std::uint32_t mask) {
    const std::uint32_t wrap = mask + 1;
    std::uint32_t first = start & mask;
    std::uint32_t last = first + count; // word after the last
    // For example, mask 511, start 500 and count 20 give words 500 to 520. Words 500 to 512 are
    // discarded by the recursive call, then the tail 0 to 8. The min keeps the tail from reaching
    // past the head.
    if (last > wrap) {
        // The load wraps at the mask: its tail lands at word 0.
        discardTMEMRegions(first, wrap - first, mask);
        last = std::min(count - (wrap - first), first);
        first = 0;
    }
    for (auto it = regions.begin(); it != regions.end();) {
        TMEMRegion& region = *it;
        if (region.start >= last || region.end <= first) {
            ++it;
            continue;
        }
        // A region lying wholly inside the load is dropped.
        if (region.start >= first && region.end <= last) {
            it = regions.erase(it);
            continue;
        }
        // What is left no longer holds the rectangle the tile describes; it
        // still counts for this frame's use.
        region.tile = FramebufferTile();
        if (region.start >= first) {
            region.start = last;
        } else if (region.end <= last) {
            region.end = first;
        } else {
            // A load in a region's middle splits it: region 10 to 40 and load 20 to 30 leave 10 to
            // 20 here and 30 to 40 appended. When the loop reaches the appended tail it is
            // skipped, since it starts at last.
            TMEMRegion tail = region;
            tail.start = last;
            regions.push_back(tail);
            region.end = first;
        }
        ++it;
    }
}

// Only the flags are reset; regions and their tiles stay findable in later frames.
void FramebufferManager::clearTMEMRegionUse() {
    for (TMEMRegion& region : regions)
        region.inUse = false;
}

static bool regionOverlaps(const TMEMRegion& region, std::uint32_t start, std::uint32_t end) {
    return region.start < end && start < region.end;
}

TMEMRegionResult FramebufferManager::findTMEMRegions(std::uint32_t start, std::uint32_t end, std::uint32_t lineWidth,
                                                     std::uint8_t siz, std::uint8_t fmt, bool checkOther,
                                                     std::uint32_t palette) const {
    static constexpr std::uint8_t rgbaFmt = 0;
    static constexpr std::uint8_t depthFmt = 5;
    TMEMRegionResult result;
    // 32-bit RGBA texels keep their halves in the two TMEM halves.
    const bool split = siz == 3 && fmt == rgbaFmt;
    for (const TMEMRegion& region : regions) {
        if (!result.inUse && region.inUse && regionOverlaps(region, start, end)) result.inUse = true;
        const FramebufferTile& tile = region.tile;
        // Only a region with a valid tile that holds the whole read range can answer. inUse is
        // gathered from every region scanned before a return.
        if (!tile.isValid() || region.start > start || end > region.end) continue;

        // 16-bit depth and 16-bit RGBA hold the same bytes the same way.
        const bool depthAsColor =
            siz == 2 && tile.siz == 2 &&
            ((fmt == rgbaFmt && tile.fmt == depthFmt) || (fmt == depthFmt && tile.fmt == rgbaFmt));
        bool reinterpret = !depthAsColor && tile.fmt != fmt;
        // 8-bit tiles are always reinterpreted.
        if (tile.siz == 1) reinterpret = true;

        std::uint32_t width = tile.right - tile.left;
        std::uint32_t usedLineWidth = tile.lineWidth;
        if (tile.siz == siz && tile.lineWidth == lineWidth) {
            // Read as drawn.
        } else if (tile.siz > siz && tile.lineWidth < lineWidth) {
            const std::uint32_t shift = tile.siz - siz;
            // For example, a tile of siz 2 with lineWidth 80 read at siz 1 with lineWidth 160
            // gives shift 1, 80 << 1 == 160, and the width doubles. A mismatch here ends the
            // search with no match; older regions are not tried.
            if ((tile.lineWidth << shift) != lineWidth) return result;
            width <<= shift;
            reinterpret = true;
        } else if (tile.siz < siz && tile.lineWidth > lineWidth) {
            const std::uint32_t shift = siz - tile.siz;
            if ((lineWidth << shift) != tile.lineWidth) return result;
            width >>= shift;
            // The reverse case: the width and the line width shrink by the size ratio.
            usedLineWidth = tile.lineWidth >> shift;
            reinterpret = true;
        } else {
            return result;
        }

        if (split) {
            // The other halves of 32-bit texels must sit in the upper half, in a region of the
            // same tile copy with the same span.
            const bool twinFound = std::any_of(regions.begin(), regions.end(), [&](const TMEMRegion& other) {
                return &other != &region && other.tileCopyId == region.tileCopyId &&
                       other.start == region.start + tmemHalfWords && other.end == region.end + tmemHalfWords;
            });
            if (!twinFound) return result;
        }

        result.tileCopyId = region.tileCopyId;
        result.width = width;
        result.height = tile.bottom - tile.top;
        result.lineWidth = usedLineWidth;
        result.siz = tile.siz;
        result.fmt = tile.fmt;
        result.reinterpret = reinterpret;
        return result;
    }

    // With no match and nothing in use so far, the words the read also touches outside this range
    // are checked for in-use regions.
    if (checkOther && !result.inUse) {
        std::uint32_t otherStart;
        std::uint32_t otherEnd;
        if (split) {
            otherStart = start + tmemHalfWords;
            otherEnd = end + tmemHalfWords;
        } else if (siz != 0) {
            // Other sizes check the whole upper half.
            otherStart = tmemHalfWords;
            otherEnd = 2 * tmemHalfWords;
        } else {
            // A 4-bit texture's palette: 16 words from the upper half.
            otherStart = tmemHalfWords + 16 * palette;
            otherEnd = otherStart + 16;
        }
        result.inUse = std::any_of(regions.begin(), regions.end(), [&](const TMEMRegion& region) {
            return region.inUse && regionOverlaps(region, otherStart, otherEnd);
        });
    }
    return result;
}

} // namespace Plix
