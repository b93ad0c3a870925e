#pragma once
// The HUD relocation pass: the game draws its head-up display for a 4:3
// screen. Calls of the game's known HUD sub-lists, and of unknown sub-lists
// whose rectangles lie in known HUD screen regions, are redirected to small
// wrapper lists in scratch RDRAM that anchor the element to a side or the
// centre of a wider picture around the call. Graphics thread only.
//
// Guest memory is outside input: the walk reads only inside the first 8 MB
// and stops at fixed bounds (commands counted, nested calls, matches kept).

#include <array>
#include <cstdint>

namespace cvrecomp::renderer {

// RDRAM offsets of the wrappers: 16 elements with two variants each, then
// up to 8 region candidates. The scratch area, from the prologue up to the
// end of the region wrappers, holds only the binding's own lists.
inline constexpr std::uint32_t hud_element_wrappers = 0x7FF040;
inline constexpr std::uint32_t hud_region_wrappers = 0x7FF640;
inline constexpr std::uint32_t hud_scratch_begin = 0x7FF000;
inline constexpr std::uint32_t hud_scratch_end = 0x7FF7C0;
inline constexpr std::uint32_t hud_wrapper_bytes = 48;

struct HudSettings {
    bool full_height = false;
    // Horizontal aim rail beyond the 4:3 one; moves the reticles.
    std::int32_t extra_width = 0;
};

// What the pass keeps from one list to the next: whether the wrappers are
// written and for which extra width, and which messages were given.
struct HudRelocationState {
    bool wrappers_built = false;
    std::int16_t built_extra = 0;
    std::array<bool, 6> region_reported{};
    bool active_reported = false;
};

// Writes one wrapper list, 12 words at RDRAM offset `at` (a wrapper slot of
// the scratch area): the rectangle alignment of anchor `anchor` (0 as drawn,
// 1 right side, 2 centre, 3 whole width, 4 left half, 5 right half) with
// `x_shift` quarter pixels further left and `y` down, a call of `sub_list`
// (word 1 as the game wrote it), the alignment restored, the end. `target`
// is that call's RDRAM offset. A target inside the scratch area is refused
// (false, nothing written): a wrapper calling into the binding's lists could
// end up calling itself, and the renderer follows calls without a depth
// limit. So are an anchor past the six and an `at` outside the slots.
bool write_hud_wrapper(std::uint8_t* rdram, std::uint32_t at, std::uint32_t anchor, std::uint32_t x_shift,
                       std::uint16_t y, std::uint32_t sub_list, std::uint32_t target);

// Walks the list at RDRAM offset `entry` (masked to 26 bits), rewrites word
// 1 of the calls it redirects and (re)writes the wrappers as needed; the
// number of redirected calls, 0 when nothing is. `rdram` spans at least
// 8 MB. Calls that already lead into the scratch area (a list the game did
// not rebuild since the last pass) count as redirected and are not entered.
// The caller has checked that the scratch area is the binding's.
std::uint32_t relocate_hud(HudRelocationState& state, std::uint8_t* rdram, std::uint32_t entry,
                           const HudSettings& settings);

} // namespace cvrecomp::renderer
