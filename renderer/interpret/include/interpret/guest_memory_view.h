#pragma once
// The renderer's one way into guest memory at addresses the game chose. The
// game's display lists name framebuffers, textures and records anywhere in
// 32 bits; only the read-write window at the start of guest memory may be
// touched, so every read and write goes through a range check here first.
//
// Addresses are RDRAM byte addresses: offsets from the RDRAM base, as the
// recording resolves them. The owner supplies the base and the size of the
// read-write window (the game binding the whole guest window, tests a small
// buffer) and keeps the memory alive while the view is used.
//
// RDRAM holds the console's big-endian words in host order, so a word is
// read where its address says, while the halfword at a console address lies
// at (address ^ 2) and the byte at (address ^ 3). The value readers apply
// that rule; ranges are raw host bytes and apply none.

#include <cstdint>
#include <optional>
#include <span>

namespace Plix {

class GuestMemoryView {
public:
    // A view of nothing: every range that is not empty leaves it.
    GuestMemoryView() = default;
    GuestMemoryView(std::uint8_t* rdram, std::uint64_t windowSize) : rdram_(rdram), windowSize_(windowSize) {}

    // The `size` bytes from `address`. Nothing when the range leaves the
    // window or runs past the end of the 32-bit address space, so a sum
    // that wraps can never land back inside. An empty range touches nothing
    // and always yields an empty span.
    std::optional<std::span<const std::uint8_t>> range(std::uint32_t address, std::uint64_t size) const;
    // The same bytes, for writing.
    std::optional<std::span<std::uint8_t>> writableRange(std::uint32_t address, std::uint64_t size) const;

    // The value at a console address. Nothing when it leaves the window, and
    // nothing for an address not aligned to the value's size: the console
    // cannot make such an access, and the byte-order rule gives no sensible
    // bytes for it. Callers with a default use value_or.
    std::optional<std::uint32_t> word(std::uint32_t address) const;
    std::optional<std::uint16_t> halfword(std::uint32_t address) const;
    std::optional<std::uint8_t> byte(std::uint32_t address) const;

    // Store the value at a console address under the same rules; false, with
    // nothing written, where the reader would give nothing.
    bool writeWord(std::uint32_t address, std::uint32_t value) const;
    bool writeHalfword(std::uint32_t address, std::uint16_t value) const;
    bool writeByte(std::uint32_t address, std::uint8_t value) const;

    // The host address of an RDRAM address, unchecked and never dereferenced
    // here: display-list commands are walked by host pointer, and a handler
    // that branches forms one before the walk checks it.
    std::uint8_t* hostAddress(std::uint32_t address) const;
    // The RDRAM address of a host pointer, or nothing when it lies below the
    // base or beyond the 32-bit address space. Says nothing about the window:
    // pass the result to range.
    std::optional<std::uint32_t> addressOf(const void* pointer) const;

    std::uint8_t* rdram() const { return rdram_; }
    std::uint64_t windowSize() const { return windowSize_; }

private:
    std::uint8_t* rdram_ = nullptr;
    std::uint64_t windowSize_ = 0;
};

} // namespace Plix
