// The HUD relocation pass: the walk of the game's list, the element and
// region tables and the wrapper lists in scratch RDRAM.

#include "hud_relocation.h"

#include "binding_passes.h"
#include "dl_prologue.h"
#include "renderer_binding.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <optional>

namespace cvrecomp::renderer {

namespace {

constexpr std::uint32_t hud_rdram_bytes = 0x800000;
constexpr std::uint32_t hud_address_mask = 0xFFFFF8;
constexpr std::uint32_t command_limit = 0x4000;
constexpr std::size_t call_depth_limit = 8;
constexpr std::size_t match_limit = 24;
constexpr std::size_t candidate_limit = 8;
constexpr std::uint32_t kseg0 = 0x80000000u;

constexpr std::uint32_t op_texrect = 0xE4;
constexpr std::uint32_t op_texrect_flip = 0xE5;
constexpr std::uint32_t op_moveword = 0xDB;
constexpr std::uint32_t op_dl = 0xDE;
constexpr std::uint32_t op_enddl = 0xDF;
constexpr std::uint32_t moveword_segment = 6;
constexpr std::uint32_t dl_no_push = 0x10000;

// Extended command 6 sets the rectangle alignment; its restoring form puts
// both origins back to "leave the edge" with zero offsets.
constexpr std::uint32_t set_rect_align = 0x64000006u;
constexpr std::uint32_t rect_align_reset = 0x00800800u;
constexpr std::uint32_t dl_call = 0xDE000000u;
constexpr std::uint32_t end_dl = 0xDF000000u;

// Origin word, then the x offsets of the left and right edge in quarter
// pixels (16-bit two's complement).
struct Anchor {
    std::uint32_t origin;
    std::uint16_t first_x;
    std::uint16_t second_x;
};
constexpr Anchor anchors[] = {
    {0x000000, 0x0000, 0x0000}, // as drawn
    {0x400400, 0xFB00, 0xFB00}, // right side
    {0x200200, 0xFD80, 0xFD80}, // centre
    {0x400000, 0xFFF8, 0xFB0C}, // whole width
    {0x200000, 0xFFF8, 0xFD80}, // left half
    {0x400200, 0xFD80, 0xFB0C}, // right half
};

struct Element {
    std::uint32_t sub_list; // guest address
    std::uint8_t anchor[2]; // by variant
    std::uint8_t y_shift;   // pixels, with full height
    bool conditional;       // redirected only beside a non-conditional element
    bool horizontal;        // follows the extra width
    bool team_b;            // switches the frame to variant 1 and the team regions
    const char* name;
};
constexpr Element elements[] = {
    {0x801C8470, {2, 2}, 0, false, true, false, "reticle P1"},
    {0x801C8590, {2, 2}, 0, false, true, false, "reticle P2"},
    {0x801C86B0, {2, 2}, 0, false, true, false, "reticle P3"},
    {0x801C87D0, {2, 2}, 0, false, true, false, "reticle P4"},
    {0x801BCE30, {0, 0}, 20, false, false, false, "health backing"},
    {0x801BD070, {0, 0}, 20, false, false, false, "health jet glyph"},
    {0x801BD2B0, {0, 0}, 20, false, false, false, "health number panel"},
    {0x800F2B50, {0, 0}, 20, true, false, false, "health % digits"},
    {0x801C25F0, {1, 0}, 20, false, false, false, "S-BOMB gauge"},
    {0x801B6CB0, {3, 4}, 0, false, false, false, "damage flash (full frame; left half in BATTLE)"},
    {0x801B6DD0, {5, 5}, 0, false, false, false, "damage flash (right half, BATTLE)"},
    {0x801BCF50, {1, 1}, 20, false, false, true, "health backing (team B)"},
    {0x801BD190, {1, 1}, 20, false, false, true, "health jet glyph (team B)"},
    {0x801BD3D0, {1, 1}, 20, false, false, true, "health number panel (team B)"},
    {0x800F2BF0, {1, 1}, 20, true, false, false, "health % digits (team B)"},
    {0x801C2890, {1, 1}, 20, false, false, true, "S-BOMB gauge (team B)"},
};
constexpr std::uint32_t element_count = std::size(elements);
static_assert(hud_element_wrappers + 2 * element_count * hud_wrapper_bytes == hud_region_wrappers);
static_assert(hud_region_wrappers + candidate_limit * hud_wrapper_bytes == hud_scratch_end);

// Screen rectangles in pixels of the 320 x 240 frame.
struct Region {
    std::uint32_t x0, y0, x1, y1;
    std::uint8_t anchor;
    const char* name;
};
constexpr Region regions[] = {
    {20, 172, 90, 220, 0, "health fill"},           {215, 185, 300, 220, 1, "S-BOMB fill"},
    {14, 172, 72, 220, 0, "health fill (team A)"},  {231, 172, 289, 220, 1, "health fill (team B)"},
    {74, 203, 160, 222, 0, "S-BOMB fill (team A)"}, {154, 203, 240, 222, 1, "S-BOMB fill (team B)"},
};
constexpr std::uint32_t single_set[] = {0, 1};
constexpr std::uint32_t team_set[] = {2, 3, 4, 5};
// Full height moves region wrappers down by 20 pixels.
constexpr std::uint16_t region_full_height_y = 80;

// A box in quarter pixels.
struct Box {
    std::uint32_t min_x = 0, min_y = 0, max_x = 0, max_y = 0;
    bool empty = true;

    void grow(std::uint32_t ax, std::uint32_t ay, std::uint32_t bx, std::uint32_t by) {
        const std::uint32_t lo_x = std::min(ax, bx), hi_x = std::max(ax, bx);
        const std::uint32_t lo_y = std::min(ay, by), hi_y = std::max(ay, by);
        if (empty) {
            *this = {lo_x, lo_y, hi_x, hi_y, false};
            return;
        }
        min_x = std::min(min_x, lo_x);
        min_y = std::min(min_y, lo_y);
        max_x = std::max(max_x, hi_x);
        max_y = std::max(max_y, hi_y);
    }
    bool inside(const Region& region) const {
        return min_x >= 4 * region.x0 && max_x <= 4 * region.x1 && min_y >= 4 * region.y0 && max_y <= 4 * region.y1;
    }
};

struct ElementMatch {
    std::uint32_t command; // RDRAM offset of the call
    std::uint32_t element;
};

// An unknown sub-list called from the top level, with what it drew.
struct Candidate {
    std::uint32_t command = 0;
    std::uint32_t called = 0; // word 1 of the call, as the game wrote it
    std::uint32_t target = 0; // its RDRAM offset
    Box box;
};

struct Walk {
    std::array<std::uint32_t, 16> segments{};
    std::array<std::uint32_t, call_depth_limit> returns{};
    std::size_t depth = 0;
    std::array<ElementMatch, match_limit> matches{};
    std::size_t match_count = 0;
    std::array<Candidate, candidate_limit> candidates{};
    std::size_t candidate_count = 0;
    Candidate open;
    bool tracking = false;
    bool non_conditional_found = false;
    bool team_b_found = false;
    // Calls a former pass left leading into region wrappers, by slot.
    std::uint32_t region_redirects = 0;
    std::uint8_t reserved_region_slots = 0;
};

std::uint32_t hud_read_word(const std::uint8_t* rdram, std::uint32_t offset) {
    std::uint32_t word = 0;
    std::memcpy(&word, rdram + offset, sizeof(word));
    return word;
}

void hud_write_word(std::uint8_t* rdram, std::uint32_t offset, std::uint32_t word) {
    std::memcpy(rdram + offset, &word, sizeof(word));
}

bool in_scratch(std::uint32_t target) { return target >= hud_scratch_begin && target < hud_scratch_end; }

std::uint32_t element_wrapper(std::uint32_t element, std::uint32_t variant) {
    return hud_element_wrappers + (2 * element + variant) * hud_wrapper_bytes;
}

std::uint32_t region_wrapper(std::uint32_t slot) { return hud_region_wrappers + slot * hud_wrapper_bytes; }

void write_element_wrappers(std::uint8_t* rdram, const HudSettings& settings) {
    for (std::uint32_t k = 0; k < element_count; k++) {
        const Element& element = elements[k];
        const std::uint32_t x_shift = element.horizontal ? 4 * static_cast<std::uint32_t>(settings.extra_width) : 0;
        const auto y = static_cast<std::uint16_t>(settings.full_height ? 4 * element.y_shift : 0);
        for (std::uint32_t variant = 0; variant < 2; variant++) {
            write_hud_wrapper(rdram, element_wrapper(k, variant), element.anchor[variant], x_shift, y, element.sub_list,
                              element.sub_list & hud_address_mask);
        }
    }
}

std::optional<std::uint32_t> element_of(std::uint32_t target) {
    for (std::uint32_t k = 0; k < element_count; k++) {
        if (target == (elements[k].sub_list & 0xFFFFFF)) return k;
    }
    return std::nullopt;
}

void record_element(Walk& walk, std::uint32_t command, std::uint32_t k) {
    if (!elements[k].conditional) walk.non_conditional_found = true;
    if (elements[k].team_b) walk.team_b_found = true;
    if (walk.match_count < match_limit) walk.matches[walk.match_count++] = {command, k};
}

// A call into the scratch area was redirected by an earlier pass over a list
// the game has not rebuilt. It is never entered: the wrapper's own call of
// the element would be taken for the game's and pointed at the wrapper.
void record_redirected(Walk& walk, std::uint32_t command, std::uint32_t target) {
    if (target >= hud_element_wrappers && target < hud_region_wrappers &&
        (target - hud_element_wrappers) % hud_wrapper_bytes == 0) {
        // Its element again, so that this frame's variant applies.
        record_element(walk, command, (target - hud_element_wrappers) / hud_wrapper_bytes / 2);
    } else if (target >= hud_region_wrappers && (target - hud_region_wrappers) % hud_wrapper_bytes == 0) {
        walk.region_redirects++;
        walk.reserved_region_slots |=
            static_cast<std::uint8_t>(1u << ((target - hud_region_wrappers) / hud_wrapper_bytes));
    }
}

bool matches_any_region(const Box& box) {
    return std::any_of(std::begin(regions), std::end(regions), [&](const Region& r) { return box.inside(r); });
}

// The end of the list at the current depth; false when the walk is over.
bool end_list(Walk& walk, std::uint32_t& address) {
    if (walk.depth == 0) return false;
    walk.depth--;
    if (walk.depth == 0 && walk.tracking) {
        if (!walk.open.box.empty && walk.candidate_count < candidate_limit && matches_any_region(walk.open.box)) {
            walk.candidates[walk.candidate_count++] = walk.open;
        }
        walk.tracking = false;
    }
    address = walk.returns[walk.depth];
    return true;
}

void walk_list(Walk& walk, const std::uint8_t* rdram, std::uint32_t entry) {
    std::uint32_t address = entry & hud_address_mask;
    std::uint32_t counted = 0;
    while (address + 8 <= hud_rdram_bytes && counted < command_limit) {
        // The binding's own lists are never the game's: reaching them ends
        // the list at hand.
        if (in_scratch(address)) {
            if (!end_list(walk, address)) return;
            continue;
        }
        const std::uint32_t w0 = hud_read_word(rdram, address);
        const std::uint32_t w1 = hud_read_word(rdram, address + 4);
        const std::uint32_t op = w0 >> 24;
        std::uint32_t next = address + 8;
        counted++;
        if (op == op_moveword && ((w0 >> 16) & 0xFF) == moveword_segment) {
            walk.segments[(w0 & 0x3C) / 4] = w1;
        } else if (op == op_dl) {
            const std::uint32_t target = (w1 + walk.segments[(w1 >> 24) & 0xF]) & hud_address_mask;
            const bool push = (w0 & dl_no_push) == 0;
            if (in_scratch(target)) {
                if (push) {
                    record_redirected(walk, address, target);
                } else if (!end_list(walk, next)) {
                    // A branch into the binding's lists ends this list the
                    // way their own end would.
                    return;
                }
            } else if (!push) {
                next = target;
            } else if (const std::optional<std::uint32_t> k = element_of(target)) {
                record_element(walk, address, *k);
            } else {
                if (walk.depth == 0) {
                    walk.open = {address, w1, target, {}};
                    walk.tracking = true;
                }
                if (walk.depth == call_depth_limit) return;
                walk.returns[walk.depth++] = next;
                next = target;
            }
        } else if (op == op_texrect || op == op_texrect_flip) {
            if (walk.tracking) {
                walk.open.box.grow((w1 >> 12) & 0xFFF, w1 & 0xFFF, (w0 >> 12) & 0xFFF, w0 & 0xFFF);
            }
            next = address + 24;
            counted += 2;
        } else if (op == op_enddl) {
            if (!end_list(walk, next)) return;
        }
        address = next;
    }
}

// The first region of the frame's set that holds the box.
const Region* region_of(const Box& box, bool team) {
    const auto classify = [&](const auto& set) -> const Region* {
        for (std::uint32_t index : set) {
            if (box.inside(regions[index])) return &regions[index];
        }
        return nullptr;
    };
    return team ? classify(team_set) : classify(single_set);
}

} // namespace

// Every wrapper is written here, so its refusals hold whatever a walk lets
// through.
bool write_hud_wrapper(std::uint8_t* rdram, std::uint32_t at, std::uint32_t anchor_index, std::uint32_t x_shift,
                       std::uint16_t y, std::uint32_t sub_list, std::uint32_t target) {
    if (in_scratch(target) || anchor_index >= std::size(anchors)) return false;
    if (at < hud_element_wrappers || at > hud_scratch_end - hud_wrapper_bytes) return false;
    const Anchor& anchor = anchors[anchor_index];
    const auto offsets = [&](std::uint16_t x) {
        return static_cast<std::uint32_t>(static_cast<std::uint16_t>(x - x_shift)) << 16 | y;
    };
    const std::uint32_t words[12] = {set_rect_align,
                                     anchor.origin,
                                     offsets(anchor.first_x),
                                     offsets(anchor.second_x),
                                     dl_call,
                                     sub_list,
                                     set_rect_align,
                                     rect_align_reset,
                                     0,
                                     0,
                                     end_dl,
                                     0};
    for (std::uint32_t i = 0; i < 12; i++)
        hud_write_word(rdram, at + 4 * i, words[i]);
    return true;
}

std::uint32_t relocate_hud(HudRelocationState& state, std::uint8_t* rdram, std::uint32_t entry,
                           const HudSettings& settings) {
    const auto extra = static_cast<std::int16_t>(settings.extra_width);
    if (!state.wrappers_built || state.built_extra != extra) {
        write_element_wrappers(rdram, settings);
        state.wrappers_built = true;
        state.built_extra = extra;
    }

    Walk walk;
    walk_list(walk, rdram, entry);
    if (walk.match_count == 0 || !walk.non_conditional_found) return 0;

    const std::uint32_t variant = walk.team_b_found ? 1 : 0;
    for (std::size_t i = 0; i < walk.match_count; i++) {
        const ElementMatch& match = walk.matches[i];
        hud_write_word(rdram, match.command + 4, kseg0 | element_wrapper(match.element, variant));
    }
    std::uint32_t count = static_cast<std::uint32_t>(walk.match_count) + walk.region_redirects;

    // Candidates take the region slots that no surviving call still uses, in
    // order; without such calls candidate j has slot j.
    std::uint32_t slot = 0;
    for (std::size_t j = 0; j < walk.candidate_count; j++) {
        while (slot < candidate_limit && (walk.reserved_region_slots & (1u << slot)) != 0)
            slot++;
        if (slot == candidate_limit) break;
        const std::uint32_t this_slot = slot++;
        const Candidate& candidate = walk.candidates[j];
        const Region* region = region_of(candidate.box, variant == 1);
        if (region == nullptr) continue;
        const auto y = static_cast<std::uint16_t>(settings.full_height ? region_full_height_y : 0);
        if (!write_hud_wrapper(rdram, region_wrapper(this_slot), region->anchor, 0, y, candidate.called,
                               candidate.target)) {
            continue;
        }
        hud_write_word(rdram, candidate.command + 4, kseg0 | region_wrapper(this_slot));
        count++;
        const auto index = static_cast<std::size_t>(region - regions);
        if (!state.region_reported[index]) {
            state.region_reported[index] = true;
            std::fprintf(stderr, "[hud] %s matched by region at sub-DL 0x%08X\n", region->name, candidate.called);
        }
    }

    if (count != 0 && !state.active_reported) {
        state.active_reported = true;
        std::fprintf(stderr, "[hud] relocation active: %u element redirects this frame\n", count);
    }
    return count;
}

// The binding's pass: the process keeps one state, for the one RDRAM.
std::uint32_t relocate_hud(std::uint8_t* rdram, std::uint32_t entry) {
    static HudRelocationState state;
    const HudFlags flags = get_hud_flags();
    if (!flags.relocation) return 0;
    if (!check_scratch_rdram_free(rdram)) return 0;
    return relocate_hud(state, rdram, entry, {flags.full_height, get_aim_rails().extra_horizontal});
}

} // namespace cvrecomp::renderer
