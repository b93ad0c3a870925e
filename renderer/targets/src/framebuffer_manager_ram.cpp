// The framebuffer manager's reads of framebuffer RAM: hashes that tell when
// the CPU wrote a framebuffer, and snapshots that keep the bytes of a frame.

#include <cinttypes>
#include <cstdio>

#include <xxhash.h>

#include "app/ram_snapshot_buffer.h"
#include "targets/framebuffer_manager.h"

namespace Plix {

static constexpr char logTag[] = "[plix]";

std::optional<std::span<const std::uint8_t>> FramebufferManager::framebufferRAM(const GuestMemoryView& memory,
                                                                                const Framebuffer& framebuffer) {
    const auto bytes = memory.range(framebuffer.address, framebuffer.ramSize);
    if (!bytes && !reportedOutsideMemory_) {
        // Once: a game that keeps such a framebuffer would repeat it every frame.
        std::fprintf(stderr,
                     "%s Framebuffer at 0x%08" PRIX32 " of %" PRIu32
                     " bytes lies outside guest memory; its RAM is neither hashed nor copied\n",
                     logTag, framebuffer.address, framebuffer.ramSize);
        reportedOutsideMemory_ = true;
    }
    return bytes;
}

void FramebufferManager::updateRAMHashes(const GuestMemoryView& memory) {
    for (auto& [address, framebuffer] : framebuffers) {
        if (framebuffer.frameHeight == 0 || framebuffer.ramSize == 0) continue;
        if (const auto bytes = framebufferRAM(memory, framebuffer)) {
            framebuffer.ramHash = XXH3_64bits(bytes->data(), bytes->size());
        }
    }
}

void FramebufferManager::storeRAM(RAMSnapshotBuffer& snapshots, const GuestMemoryView& memory, std::uint32_t step) {
    for (const auto& [address, framebuffer] : framebuffers) {
        if (const auto bytes = framebufferRAM(memory, framebuffer)) {
            // A refused copy is reported by the buffer; later reads fall back
            // to an older copy.
            snapshots.append(step, address, bytes->data(), static_cast<std::uint32_t>(bytes->size()));
        }
    }
}

void FramebufferManager::detectRAMChanges(const GuestMemoryView& memory, std::vector<Framebuffer*>& changed,
                                          bool update) {
    changed.clear();
    for (auto& [address, framebuffer] : framebuffers) {
        if (framebuffer.ramSize == 0) continue;
        const auto bytes = framebufferRAM(memory, framebuffer);
        if (!bytes) continue;
        const std::uint64_t hash = XXH3_64bits(bytes->data(), bytes->size());
        if (hash == framebuffer.ramHash) continue;
        changed.push_back(&framebuffer);
        if (update) framebuffer.ramHash = hash;
    }
}

} // namespace Plix
