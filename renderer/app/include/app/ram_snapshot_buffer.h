#pragma once
// Copies of framebuffer RAM taken while a frame is recorded, so that GPU work
// recorded later for a framebuffer pair reads the bytes that were current at
// that pair and not what RDRAM holds by then. Each frame record owns one;
// reset keeps the byte storage, so steady frames allocate nothing.
//
// Not locked: it belongs to whichever thread holds its frame.

#include <cstdint>
#include <optional>
#include <vector>

namespace Plix {

struct RAMSnapshotEntry {
    std::uint32_t step = 0;       // the framebuffer pair index the copy was taken at
    std::uint32_t addressKey = 0; // RDRAM address of its first byte
    std::uint64_t offset = 0;     // where it starts in the stored bytes
    std::uint32_t length = 0;
};

// The size the byte storage grows to when `neededBytes` do not fit: one and a
// half times what is needed, rounded down, or `byteLimit` when that is more.
// None when even the needed bytes exceed the limit. Exact for any 64-bit size.
std::optional<std::uint64_t> ramSnapshotGrownSize(std::uint64_t neededBytes, std::uint64_t byteLimit);

class RAMSnapshotBuffer {
public:
    // `byteLimit` caps the byte storage; the default is the most a vector can
    // hold. A smaller one lets the failure path be reached without gigabytes.
    explicit RAMSnapshotBuffer(std::uint64_t byteLimit = defaultByteLimit());

    // Forgets every entry; the storage and its size are kept.
    void reset();

    // Copies `length` bytes from `source` behind the bytes in use and records
    // them. False, with one line on standard error and nothing changed, when
    // the storage cannot grow to hold them (over the limit, or no memory): the
    // copy is then simply not there, and a lookup falls back to an older copy
    // of the same range or to none. A zero length records an entry all the
    // same; `source` may then be null.
    bool append(std::uint32_t step, std::uint32_t addressKey, const void* source, std::uint32_t length);

    // The copy that holds all of RDRAM [address, address + length), taken at
    // or before `step`: the last one appended among those, whatever address
    // it starts at. Null when there is none. Valid until the next append or
    // reset.
    const RAMSnapshotEntry* findEntry(std::uint32_t step, std::uint64_t address, std::uint64_t length) const;

    // The entry's first byte. Valid, and its bytes unchanged, until the next
    // append or reset.
    const std::uint8_t* entryData(const RAMSnapshotEntry& entry) const { return bytes_.data() + entry.offset; }

    std::uint64_t usedBytes() const { return usedBytes_; }
    // The byte storage, in use or spare.
    std::uint64_t storedBytes() const { return bytes_.size(); }
    const std::vector<RAMSnapshotEntry>& entries() const { return entries_; }

    static std::uint64_t defaultByteLimit();

private:
    std::uint64_t usedBytes_ = 0;
    std::vector<std::uint8_t> bytes_;
    std::vector<RAMSnapshotEntry> entries_;
    std::uint64_t byteLimit_;
};

} // namespace Plix
