#pragma once
// Large address-space reservations whose pages are made accessible piecewise.

#include <cstddef>
#include <cstdint>

namespace platform {

// Pages kept inaccessible before and after every reservation, so an access
// that runs a few bytes past either end faults instead of touching a
// neighbouring mapping.
inline constexpr std::size_t address_space_guard_size = 64 * 1024;

// Reserves `size` bytes between two guards with no access rights and without
// committing memory; returns the first byte after the leading guard, or null
// when the host refuses.
std::uint8_t* reserve_address_space(std::size_t size);

// Makes [base, base + size) readable and writable. `base` and `size` must be
// page multiples inside one reservation. Returns false when the host refuses.
bool make_read_write(std::uint8_t* base, std::size_t size);

// Releases a whole reservation made by reserve_address_space with the same
// size. Returns false when the host refuses.
bool release_address_space(std::uint8_t* base, std::size_t size);

// Backs the pages holding [begin, begin + size) now, in one request, rather
// than one fault at a time on first touch: for writing, or for reading and
// executing. Any bytes, not only page multiples. Only a hint: returns false
// when the host cannot, and the pages are then backed on first touch as
// usual.
bool populate_pages(const void* begin, std::size_t size, bool for_writing);

} // namespace platform
