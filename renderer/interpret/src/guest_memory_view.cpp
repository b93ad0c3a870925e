#include "interpret/guest_memory_view.h"

#include <algorithm>

namespace Plix {

static constexpr std::uint64_t addressSpaceEnd = std::uint64_t(1) << 32;

std::optional<std::span<const std::uint8_t>> GuestMemoryView::range(std::uint32_t address, std::uint64_t size) const {
    if (size == 0) return std::span<const std::uint8_t>();
    const std::uint64_t limit = std::min(windowSize_, addressSpaceEnd);
    // Compared without forming address + size, which could wrap 64 bits.
    if (address > limit || size > limit - address) return std::nullopt;
    return std::span<const std::uint8_t>(rdram_ + address, size);
}

} // namespace Plix
