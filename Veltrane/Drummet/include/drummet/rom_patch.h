#pragma once
// The applier of a mod's "patch.bps" (the published BPS format, "BPS1") to
// the ROM image.
//
// Unlike a full applier it neither computes nor compares the footer's three
// CRC-32 values (only their 12 bytes must be there) and skips the metadata
// unread. It does hold the result to the header: the result must have exactly
// the target size the header states, and neither that size nor the result may
// exceed the largest cartridge image.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace drummet {

// The largest cartridge image (as the ROM storage's limit): the most a
// patched ROM may grow to, and the most that is ever reserved for one.
inline constexpr std::size_t max_patched_rom_size = 64 * 1024 * 1024;

enum class BpsPatchResult : std::int32_t {
    Applied = 0,
    InvalidPatch = 1,
    WrongSourceSize = 2, // the image is not the size the patch was made for
};

// Applies `patch` to `source`. On Applied `target` holds the patched image;
// otherwise it is left unchanged. Prints nothing.
BpsPatchResult apply_bps_patch(std::span<const std::uint8_t> source, std::span<const std::uint8_t> patch,
                               std::vector<std::uint8_t>& target);

} // namespace drummet
