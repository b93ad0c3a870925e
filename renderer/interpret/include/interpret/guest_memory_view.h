#pragma once
// The renderer's one way into guest memory at addresses the game chose. The
// game's display lists name framebuffers, textures and records anywhere in
// 32 bits; only the read-write window at the start of guest memory may be
// touched, so every read goes through a range check here first.
//
// Addresses are RDRAM byte addresses: offsets from the RDRAM base, as the
// recording resolves them. The owner supplies the base and the size of the
// read-write window (the game binding the whole guest window, tests a small
// buffer) and keeps the memory alive while the view is used.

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

    std::uint8_t* rdram() const { return rdram_; }
    std::uint64_t windowSize() const { return windowSize_; }

private:
    std::uint8_t* rdram_ = nullptr;
    std::uint64_t windowSize_ = 0;
};

} // namespace Plix
