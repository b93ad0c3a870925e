#pragma once
// The short display list the binding puts in front of the game's own, in
// scratch RDRAM at the top of the game's 8 MB: it switches the renderer's
// extended commands on, declares the game's logic rate when high-frame-rate
// interpolation is on (held against jitter, declared_rate.h), anchors the
// HUD when the relocation pass redirected something, and branches to the
// game's list. Graphics thread only.

#include <cstddef>
#include <cstdint>
#include <optional>

namespace cvrecomp::renderer {

// RDRAM offset of the scratch area and its size in words; the prologue
// takes the first 64 bytes, the HUD pass the rest.
inline constexpr std::uint32_t scratch_rdram_offset = 0x7FF000;
inline constexpr std::uint32_t scratch_rdram_words = 496;

// The index of the first non-zero word of the scratch area, if any.
std::optional<std::uint32_t> first_used_scratch_word(const std::uint8_t* rdram);
// Runs the scan once per process and keeps its answer. A scratch area in use
// is reported once and turns HUD relocation off for good.
bool check_scratch_rdram_free(const std::uint8_t* rdram);

// The game's logic rate from the averaged interval between its graphics
// tasks, held to 10..60 Hz.
std::int32_t logic_rate(double interval_ms);

// Writes the prologue words at the scratch offset: `rate` declared when
// given, the HUD anchoring or the set switched off again, then the branch
// to `entry`. The number of 32-bit words written.
std::size_t write_dl_prologue(std::uint8_t* rdram, std::uint32_t entry, std::optional<std::int32_t> rate,
                              bool hud_redirected);

} // namespace cvrecomp::renderer
