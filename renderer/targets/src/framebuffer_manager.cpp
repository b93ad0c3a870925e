/*
 * Keeps framebuffers by RAM address and tracks what each draw pair did to them. get reshapes an
 * entry but keeps the height it has already reached while width and siz are unchanged.
 * closeFramebufferPair records a finished pair, stamps it with a rising write timestamp and marks
 * every other entry under the drawn bytes as overwritten. Tile copies are kept by id and recycled
 * by generation: each resetTracking call advances the generation, and a copy with a texture at
 * least workloadsInFlight generations old can be handed out again by acquireTileCopyId.
 */
#include "targets/framebuffer_manager.h"

#include <algorithm>

#include "app/framebuffer_pair.h"
#include "rhi/render_objects.h"
#include "targets/round_up.h"

namespace Plix {

// FNV-1a over the address's four bytes, low byte first.
std::size_t FramebufferAddressHash::operator()(std::uint32_t address) const {
    std::uint32_t hash = 2166136261u;
    for (int i = 0; i < 4; i++) {
        hash ^= (address >> (8 * i)) & 0xFFu;
        hash *= 16777619u;
    }
    return hash;
}

FramebufferManager::FramebufferManager(std::uint32_t workloadsInFlight)
    : workloadsInFlight_(std::max<std::uint32_t>(workloadsInFlight, 1)) {}

FramebufferManager::~FramebufferManager() = default;

Framebuffer& FramebufferManager::get(std::uint32_t address, std::uint8_t siz, std::uint32_t width,
                                     std::uint32_t height) {
    // operator[] creates a default entry for an address seen for the first time.
    Framebuffer& framebuffer = framebuffers[address];
    framebuffer.widthChanged = width != framebuffer.width;
    framebuffer.sizChanged = siz != framebuffer.siz;
    std::uint32_t kept = height;
    // Same width and siz: the height only grows within a frame, so a call for 80 rows after 120
    // keeps 120. Any change of shape drops the loaded rows and takes the new height.
    if (!framebuffer.widthChanged && !framebuffer.sizChanged) {
        kept = std::max(height, framebuffer.frameHeight);
    } else {
        framebuffer.loadedRows = 0;
    }
    framebuffer.frameHeight = kept;
    framebuffer.height = kept;
    framebuffer.siz = siz;
    framebuffer.width = width;
    framebuffer.address = address;
    // The kept rows' bytes past the start address.
    framebuffer.endAddress = address + framebuffer.imageRowBytes(width) * kept;
    return framebuffer;
}

Framebuffer* FramebufferManager::find(std::uint32_t address) {
    const auto found = framebuffers.find(address);
    return found != framebuffers.end() ? &found->second : nullptr;
}

Framebuffer* FramebufferManager::findMostRecentOverlapping(std::uint32_t start, std::uint32_t end) {
    Framebuffer* newest = nullptr;
    for (auto& [address, framebuffer] : framebuffers) {
        if (!framebuffer.overlaps(start, end)) continue;
        // Uses >=, so on equal timestamps the overlapping entry met later in iteration wins.
        if (newest == nullptr || framebuffer.writeTimestamp >= newest->writeTimestamp) newest = &framebuffer;
    }
    return newest;
}

void FramebufferManager::markOverlapping(const Framebuffer& framebuffer, std::uint32_t start, std::uint32_t end) {
    for (auto& [address, other] : framebuffers) {
        // The written framebuffer itself is skipped, so its own write never marks it as
        // overwritten.
        if (&other != &framebuffer && other.overlaps(start, end)) other.overwritten = true;
    }
}

// Pre-increment, so the first timestamp handed out is 1.
std::uint64_t FramebufferManager::nextWriteTimestamp() { return ++writeTimestamp_; }

void FramebufferManager::resetFramebufferCounters() {
    for (auto& [address, framebuffer] : framebuffers) {
        // A zero frame height lets the next get with the same shape take whatever height the new
        // frame draws.
        framebuffer.frameHeight = 0;
        framebuffer.ditherCounts = {};
    }
}

// The RAM the pair drew into `framebuffer` now counts as the GPU's: it is
// hashed and snapshotted from here on, and no longer counts as changed by the
// CPU. Whatever else lies under it was drawn over.
static void recordPairWrite(FramebufferManager& manager, Framebuffer& framebuffer, std::uint32_t drawnWidth,
                            std::uint8_t fmt, std::uint64_t timestamp) {
    const std::uint32_t bytes = framebuffer.imageRowBytes(drawnWidth) * framebuffer.height;
    framebuffer.ramSize = std::max(framebuffer.ramSize, bytes);
    // Drawn bytes no longer count as CPU-changed, floored at 0: 5000 changed minus 3000 drawn
    // leaves 2000, and minus 6000 leaves 0.
    framebuffer.changedBytes = framebuffer.changedBytes > bytes ? framebuffer.changedBytes - bytes : 0;
    framebuffer.fmt = fmt;
    framebuffer.writeTimestamp = timestamp;
    manager.markOverlapping(framebuffer, framebuffer.address, framebuffer.address + bytes);
}

// Reads the change flags and then clears them, so each change is reported to only one pair.
static std::uint8_t takeChangeFlags(Framebuffer& framebuffer) {
    const bool changed = framebuffer.widthChanged || framebuffer.sizChanged || framebuffer.overwritten;
    framebuffer.clearChangeFlags();
    return changed ? 1 : 0;
}

bool FramebufferManager::closeFramebufferPair(FramebufferPair& pair) {
    if (pair.colorDrawArea.isEmpty()) return false;
    static constexpr std::uint8_t depthSiz = 2;
    static constexpr std::uint8_t depthFmt = 5;
    // A draw area above row 0 gives a negative bottom, clamped to 0.
    const std::uint32_t bottom = static_cast<std::uint32_t>(std::max(pair.colorDrawArea.bottom(true), 0));
    // A pair that drew less than two rows is taken only as wide as it drew:
    // a short strip at the start of a framebuffer stands for little of it.
    std::uint32_t drawnWidth = pair.colorWidth;
    if (bottom < 2) {
        const std::int32_t right = std::max(pair.colorDrawArea.right(true), 0);
        // With bottom 1, right 64 and a color width of 320, the pair counts as 64 pixels wide.
        drawnWidth = std::min(drawnWidth, static_cast<std::uint32_t>(right));
    }

    Framebuffer& color = get(pair.colorAddress, pair.colorPixelSize, pair.colorWidth, bottom);
    pair.colorChanged = takeChangeFlags(color);
    Framebuffer* depth = nullptr;
    if (pair.depthRead || pair.depthWrite) {
        // Depth shares the color width and always uses 16-bit pixels at its own address.
        depth = &get(pair.depthAddress, depthSiz, pair.colorWidth, bottom);
        pair.depthChanged = takeChangeFlags(*depth);
    }
    color.addUsageCounts(pair.ditherUsage);

    const std::uint64_t timestamp = nextWriteTimestamp();
    recordPairWrite(*this, color, drawnWidth, pair.colorFormat, timestamp);
    // Depth that was only read is checked for changes above, but is not recorded as written.
    if (depth != nullptr && pair.depthWrite) recordPairWrite(*this, *depth, drawnWidth, depthFmt, timestamp);

    const bool changed = pair.colorChanged != 0 || (depth != nullptr && pair.depthChanged != 0);
    // Any changed color or depth clears the TMEM region use.
    if (changed) clearTMEMRegionUse();
    return changed;
}

void FramebufferManager::destroyFramebuffers(const std::vector<std::uint32_t>& addresses) {
    for (std::uint32_t address : addresses)
        framebuffers.erase(address);
}

void FramebufferManager::resetTracking() {
    storagePool.resetUsed();
    reinterpretations.clear();
    tileCopyGeneration_++;
    // The recording's copies never get a texture: only their ids matter, and
    // once no frame in flight carries an id nothing can name it again.
    std::erase_if(tileCopies, [&](const auto& entry) {
        const TileCopy& copy = entry.second;
        // Example: with 2 workloads in flight, a texture-less copy last used in generation 5 is
        // erased in generation 7.
        return !copy.hasTexture() && tileCopyGeneration_ - copy.lastGeneration >= workloadsInFlight_;
    });
}

// Reuse needs a copy that is out of flight, already has a texture and rounds to the same texture
// size. Only its logical size and generation are updated. Otherwise a fresh id is made with no
// texture yet; ensureTileTexture creates it during setup.
std::uint64_t FramebufferManager::acquireTileCopyId(std::uint32_t width, std::uint32_t height) {
    const std::uint64_t textureWidth = roundUpTo32(width);
    const std::uint64_t textureHeight = roundUpTo32(height);
    for (auto& [id, copy] : tileCopies) {
        const bool inFlight = tileCopyGeneration_ - copy.lastGeneration < workloadsInFlight_;
        if (inFlight || !copy.hasTexture()) continue;
        if (copy.textureWidth != textureWidth || copy.textureHeight != textureHeight) continue;
        copy.width = width;
        copy.height = height;
        copy.lastGeneration = tileCopyGeneration_;
        return id;
    }
    const std::uint64_t id = ++largestTileCopyId_;
    TileCopy& copy = tileCopies[id];
    copy.id = id;
    copy.width = width;
    copy.height = height;
    copy.lastGeneration = tileCopyGeneration_;
    return id;
}

// Drops every tile copy with its texture and framebuffer, including those still in flight.
void FramebufferManager::destroyTileCopies() { tileCopies.clear(); }

} // namespace Plix
