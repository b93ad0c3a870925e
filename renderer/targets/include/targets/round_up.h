#pragma once
// Texture extents of tile copies and storage entries are rounded up to
// multiples of 32, so that nearby sizes share one texture. The result is
// 64 bits wide: no 32-bit extent wraps, and 0 stays 0.

#include <cstdint>

namespace Plix {

constexpr std::uint64_t roundUpTo32(std::uint32_t value) { return (std::uint64_t{value} + 31) & ~std::uint64_t{31}; }

} // namespace Plix
