/*
 * Collects byte copies of memory ranges, each tagged with a step and an address key, in one
 * growing byte vector indexed by a list of entries. append places each copy right after the bytes
 * in use and grows the vector by half again, up to byteLimit_. A copy that does not fit is logged
 * and refused. reset drops the entries but keeps the vector's size for reuse. findEntry returns
 * the last appended entry, at or before a step, that covers a whole address range.
 */
#include "app/ram_snapshot_buffer.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <new>

namespace Plix {

static constexpr char logTag[] = "[plix]";

// With a limit of 1000, needing 600 gives 1000 because 600 > 1000 − 300, and needing 400 gives
// 600. Needing more than the limit gives nothing.
std::optional<std::uint64_t> ramSnapshotGrownSize(std::uint64_t neededBytes, std::uint64_t byteLimit) {
    if (neededBytes > byteLimit) return std::nullopt;
    // (n × 3) / 2 without forming n × 3, which could wrap.
    const std::uint64_t half = neededBytes / 2;
    if (neededBytes > byteLimit - half) return byteLimit;
    return neededBytes + half;
}

// The limit is capped at what a byte vector can hold, so resize is never asked for more than
// max_size.
RAMSnapshotBuffer::RAMSnapshotBuffer(std::uint64_t byteLimit)
    : byteLimit_(std::min<std::uint64_t>(byteLimit, defaultByteLimit())) {}

std::uint64_t RAMSnapshotBuffer::defaultByteLimit() { return std::vector<std::uint8_t>().max_size(); }

void RAMSnapshotBuffer::reset() {
    usedBytes_ = 0;
    entries_.clear();
}

bool RAMSnapshotBuffer::append(std::uint32_t step, std::uint32_t addressKey, const void* source, std::uint32_t length) {
    const std::uint64_t offset = usedBytes_;
    const std::uint64_t needed = offset + length;
    // Growth is tested against the vector's size, not usedBytes_, so after reset the old storage
    // is written over without resizing.
    if (needed > bytes_.size()) {
        const std::optional<std::uint64_t> grown = ramSnapshotGrownSize(needed, byteLimit_);
        bool stored = false;
        if (grown) {
            try {
                bytes_.resize(*grown);
                stored = true;
            } catch (const std::bad_alloc&) {
                // resize left the storage as it was.
            }
        }
        if (!stored) {
            std::fprintf(stderr,
                         "%s RAM snapshot of 0x%08X at step %u not taken: %" PRIu32
                         " more bytes do not fit beside the %" PRIu64 " in use\n",
                         logTag, addressKey, step, length, offset);
            return false;
        }
    }
    // An empty copy never calls memcpy but still records an entry.
    if (length > 0) std::memcpy(bytes_.data() + offset, source, length);
    entries_.push_back({step, addressKey, offset, length});
    usedBytes_ = needed;
    return true;
}

const RAMSnapshotEntry* RAMSnapshotBuffer::findEntry(std::uint32_t step, std::uint64_t address,
                                                     std::uint64_t length) const {
    const RAMSnapshotEntry* found = nullptr;
    for (const RAMSnapshotEntry& entry : entries_) {
        // Entries taken after the asked step, or starting above the address, cannot match.
        if (entry.step > step || address < entry.addressKey) continue;
        const std::uint64_t into = address - entry.addressKey;
        // The test is written as a subtraction so into plus length cannot wrap. For an entry at
        // 0x100 of length 0x40, asking for 0x20 bytes at 0x120 gives into 0x20 and 0x20 ≤ 0x40 −
        // 0x20, so it matches. Later matches replace earlier ones, so the most recent entry wins.
        if (into <= entry.length && length <= entry.length - into) found = &entry;
    }
    return found;
}

} // namespace Plix
