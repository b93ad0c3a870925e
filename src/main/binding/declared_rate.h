#pragma once
// The game logic rate declared to the renderer with high frame rate on. The
// rate measured from the graphics tasks' interval wanders on a loaded
// machine (10, 11, 12, 13, 15 Hz in a row), and each rate the renderer is
// told restarts its pictures-per-frame sequence, so the declared rate
// follows the measured one with hysteresis: a measured rate within
// `declared_rate_margin` of the declared one is taken as that rate, and a
// new rate is declared only once the measured rate has stayed away from the
// declared one, and within the margin of where it went, for
// `declared_rate_hold` lists in a row. It is the rounded mean of those
// lists. The first rate measured is declared at once.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

namespace cvrecomp::renderer {

inline constexpr std::int32_t declared_rate_margin = 1;
inline constexpr std::size_t declared_rate_hold = 6;

struct DeclaredRate {
    std::optional<std::int32_t> rate; // what the renderer was last told
    // The lists in a row away from `rate`, oldest first.
    std::array<std::int32_t, declared_rate_hold> away{};
    std::size_t away_count = 0;
};

// Takes one list's measured rate; true when `declared.rate` changed with it
// (the first rate included).
bool offer_measured_rate(DeclaredRate& declared, std::int32_t measured);

} // namespace cvrecomp::renderer
