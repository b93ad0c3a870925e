#pragma once
// The applier of a mod's "patch.bps" (the published BPS format, "BPS1") to
// the ROM image.
//
// The footer's three CRC-32 values are compared: the patch's own (of every
// byte before it) first, then the source's against the image it patches,
// then the target's against the result; a mismatch makes the patch invalid.
// The metadata is skipped unread. The result is held to the header: it must
// have exactly the target size the header states, and neither that size nor
// the result may exceed the largest cartridge image.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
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
// otherwise it is left unchanged and `detail` says which check failed ("the
// source's CRC-32 is ..."); on Applied `detail` is left as it was. Prints
// nothing.
BpsPatchResult apply_bps_patch(std::span<const std::uint8_t> source, std::span<const std::uint8_t> patch,
                               std::vector<std::uint8_t>& target, std::string& detail);
BpsPatchResult apply_bps_patch(std::span<const std::uint8_t> source, std::span<const std::uint8_t> patch,
                               std::vector<std::uint8_t>& target);

// apply_bps_patch for a mod's patch of the game's ROM: a result smaller than
// `smallest_rom` (the ROM header and boot code in front of the game's boot
// segment) is refused as InvalidPatch too, since the game would start on
// zeros.
BpsPatchResult apply_rom_patch(std::span<const std::uint8_t> rom, std::span<const std::uint8_t> patch,
                               std::size_t smallest_rom, std::vector<std::uint8_t>& patched, std::string& detail);

} // namespace drummet
