#include "interpret/guest_memory_view.h"

#include <algorithm>
#include <cstring>

namespace Plix {

static constexpr std::uint64_t addressSpaceEnd = std::uint64_t(1) << 32;

// The host bytes of the `size`-byte value at console address `address`, or
// null when it is misaligned or leaves the window.
static std::uint8_t* valueBytes(const GuestMemoryView& view, std::uint32_t address, std::uint32_t size) {
    if (address % size != 0) return nullptr;
    // Halfwords and bytes sit mirrored inside their word; a word sits where
    // its address says.
    const std::uint32_t hostOffset = address ^ (4 - size);
    const auto bytes = view.writableRange(hostOffset, size);
    return bytes ? bytes->data() : nullptr;
}

template <typename T> static std::optional<T> readValue(const GuestMemoryView& view, std::uint32_t address) {
    const std::uint8_t* bytes = valueBytes(view, address, sizeof(T));
    if (bytes == nullptr) return std::nullopt;
    T value;
    std::memcpy(&value, bytes, sizeof(T));
    return value;
}

template <typename T> static bool writeValue(const GuestMemoryView& view, std::uint32_t address, T value) {
    std::uint8_t* bytes = valueBytes(view, address, sizeof(T));
    if (bytes == nullptr) return false;
    std::memcpy(bytes, &value, sizeof(T));
    return true;
}

std::optional<std::span<std::uint8_t>> GuestMemoryView::writableRange(std::uint32_t address, std::uint64_t size) const {
    if (size == 0) return std::span<std::uint8_t>();
    const std::uint64_t limit = std::min(windowSize_, addressSpaceEnd);
    // Compared without forming address + size, which could wrap 64 bits.
    if (address > limit || size > limit - address) return std::nullopt;
    return std::span<std::uint8_t>(rdram_ + address, size);
}

std::optional<std::span<const std::uint8_t>> GuestMemoryView::range(std::uint32_t address, std::uint64_t size) const {
    const auto bytes = writableRange(address, size);
    if (!bytes) return std::nullopt;
    return std::span<const std::uint8_t>(*bytes);
}

std::optional<std::uint32_t> GuestMemoryView::word(std::uint32_t address) const {
    return readValue<std::uint32_t>(*this, address);
}

std::optional<std::uint16_t> GuestMemoryView::halfword(std::uint32_t address) const {
    return readValue<std::uint16_t>(*this, address);
}

std::optional<std::uint8_t> GuestMemoryView::byte(std::uint32_t address) const {
    return readValue<std::uint8_t>(*this, address);
}

bool GuestMemoryView::writeWord(std::uint32_t address, std::uint32_t value) const {
    return writeValue(*this, address, value);
}

bool GuestMemoryView::writeHalfword(std::uint32_t address, std::uint16_t value) const {
    return writeValue(*this, address, value);
}

bool GuestMemoryView::writeByte(std::uint32_t address, std::uint8_t value) const {
    return writeValue(*this, address, value);
}

// Both conversions go through integers: the pointers may lie anywhere in the
// guest reservation or past it, outside any object C++ knows of.
std::uint8_t* GuestMemoryView::hostAddress(std::uint32_t address) const {
    return reinterpret_cast<std::uint8_t*>(reinterpret_cast<std::uintptr_t>(rdram_) + address);
}

std::optional<std::uint32_t> GuestMemoryView::addressOf(const void* pointer) const {
    const std::uintptr_t base = reinterpret_cast<std::uintptr_t>(rdram_);
    const std::uintptr_t at = reinterpret_cast<std::uintptr_t>(pointer);
    if (at < base || at - base >= addressSpaceEnd) return std::nullopt;
    return static_cast<std::uint32_t>(at - base);
}

} // namespace Plix
