/*
 * Builds the short list that the renderer runs before the game's own display list, and picks the
 * entry the renderer should start from. build_dl_prologue returns the game's entry unchanged when
 * neither high-frame-rate interpolation nor HUD redirection needs a prologue, or when scratch
 * RDRAM is in use. Otherwise it writes the words at the scratch offset and returns that offset
 * instead. The one-time scratch scan and the held declared rate live in prologue_state, which both
 * entry points share.
 */
#include "dl_prologue.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>

#include "binding_passes.h"
#include "declared_rate.h"
#include "rcp_timing.h"
#include "renderer_binding.h"
#include "sorvath/renderer_context.h"

namespace cvrecomp::renderer {

namespace {

// The signature command: the second layout's no-op opcode carrying the
// renderer's signature, then a sub-operation in the top nibble of word 1.
constexpr std::uint32_t signature_word = 0xE0000000u | 0x504C78u;
constexpr std::uint32_t extended_on = 0x10000064u; // extended opcode 0x64
constexpr std::uint32_t extended_off = 0x20000000u;
constexpr std::uint32_t branch = 0x40000000u;
// Clears the top nibble of the entry so that the branch sub-operation can be ORed in without the
// entry's own bits spoiling it.
constexpr std::uint32_t entry_mask = 0x0FFFFFFFu;
constexpr std::uint32_t declare_rate = 0x64000009u;
// Extended command 8 over three commands: the right edge of HUD scissors
// follows the framebuffer's, one pixel in on the left, 320 pixels back on
// the right, clamps open to 16 bits.
constexpr std::uint32_t hud_anchor[6] = {0x64000008u, 0x00400000u, 0x00040000u, 0xFB000000u, 0x00000000u, 0xFFFFFFFFu};

// Bounds for logic_rate: a rate at or below 10 gives 10, and one above 60 gives 60.
constexpr std::int32_t lowest_rate = 10;
constexpr std::int32_t highest_rate = 60;

std::uint32_t read_word(const std::uint8_t* rdram, std::uint32_t offset) {
    std::uint32_t word = 0;
    std::memcpy(&word, rdram + offset, sizeof(word));
    return word;
}

// Process-wide, on the graphics thread only: the scan's answer, and the
// rate declared, announced once for each change.
struct PrologueState {
    bool checked = false;
    bool scratch_free = false;
    DeclaredRate declared;
};
PrologueState prologue_state;

} // namespace

// Stops at the first non-zero word, so the index it returns is the lowest one in use.
std::optional<std::uint32_t> first_used_scratch_word(const std::uint8_t* rdram) {
    for (std::uint32_t index = 0; index < scratch_rdram_words; index++) {
        if (read_word(rdram, scratch_rdram_offset + 4 * index) != 0) {
            return index;
        }
    }
    return std::nullopt;
}

bool check_scratch_rdram_free(const std::uint8_t* rdram) {
    // The answer is fixed after the first call; later changes to the scratch area are never seen.
    if (prologue_state.checked) {
        return prologue_state.scratch_free;
    }
    prologue_state.checked = true;
    const std::optional<std::uint32_t> used = first_used_scratch_word(rdram);
    prologue_state.scratch_free = !used.has_value();
    if (used) {
        std::fprintf(stderr,
                     "[gfx] scratch RDRAM at 0x807FF000 unexpectedly in use (word %u); high framerate interpolation "
                     "and HUD relocation disabled\n",
                     *used);
        set_hud_relocation_available(false);
    }
    return prologue_state.scratch_free;
}

std::int32_t logic_rate(double interval_ms) {
    // The rate is rounded from the interval: 16.7 ms gives 59.88, which rounds to 60; 33.3 ms
    // gives 30; 200 ms gives 5, which is raised to 10.
    const long rate = std::lround(1000.0 / interval_ms);
    if (rate <= lowest_rate) return lowest_rate;
    if (rate > highest_rate) return highest_rate;
    return static_cast<std::int32_t>(rate);
}

std::size_t write_dl_prologue(std::uint8_t* rdram, std::uint32_t entry, std::optional<std::int32_t> rate,
                              bool hud_redirected) {
    // Word count: two words, plus two for a rate, plus six for the HUD anchor or two for switching
    // it off, plus two for the branch. That is at most 12 words (48 bytes), inside the 64 bytes
    // the prologue may use.
    std::size_t count = 0;
    const auto put = [&](std::uint32_t word) {
        std::memcpy(rdram + scratch_rdram_offset + 4 * count, &word, sizeof(word));
        count++;
    };
    put(signature_word);
    put(extended_on);
    if (rate) {
        put(declare_rate);
        put(static_cast<std::uint32_t>(*rate));
    }
    if (hud_redirected) {
        for (std::uint32_t word : hud_anchor) put(word);
    } else {
        put(signature_word);
        put(extended_off);
    }
    put(signature_word);
    put((entry & entry_mask) | branch);
    return count;
}

std::uint32_t build_dl_prologue(std::uint8_t* rdram, std::uint32_t entry, bool hud_redirected,
                                const std::function<std::uint32_t()>& display_refresh_rate) {
    const double interval = get_frame_interval_ms();
    // A zero interval would make logic_rate divide by zero, so a positive interval is required
    // here.
    const bool high_frame_rate = sorvath::get_graphics_config().refresh_rate_option != 0 && interval > 0.0;
    if (!high_frame_rate && !hud_redirected) {
        return entry;
    }
    if (!check_scratch_rdram_free(rdram)) {
        return entry;
    }
    std::optional<std::int32_t> rate;
    if (high_frame_rate) {
        // The message is printed only when the offer reports a change. The rate written is the
        // held declared value, not this frame's measurement.
        if (offer_measured_rate(prologue_state.declared, logic_rate(interval))) {
            std::fprintf(stderr, "[hfr] declaring game logic rate %d Hz to Plix (display target %u Hz)\n",
                         *prologue_state.declared.rate, display_refresh_rate ? display_refresh_rate() : 0u);
        }
        rate = prologue_state.declared.rate;
    }
    write_dl_prologue(rdram, entry, rate, hud_redirected);
    // The renderer starts at the prologue, whose final branch leads back to the game's entry.
    return scratch_rdram_offset;
}

} // namespace cvrecomp::renderer
