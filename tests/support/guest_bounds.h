#pragma once
// What the cases about guest-supplied addresses and lengths share.
//
// Guest memory is the real reservation: its pages right below the first
// byte and right past the 512 MB window have no access rights, so an
// operation that strays there dies by a signal instead of ending with its
// message, and the death test fails. The first and last 4 KB of the window
// hold canaries. An operation that refuses a range must leave them as they
// were; a process that ends through the fatal exit checks them itself at its
// quick exit and says so on its last line, which the expected output
// includes.

#include "drummet/guest_memory.h"
#include "fatal_exit_pattern.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

namespace guest_bounds {

inline constexpr std::size_t canary_size = 0x1000;
inline constexpr std::uint8_t canary = 0xC3;
// Host offsets from rdram of the two canary zones.
inline constexpr std::size_t low_zone = 0;
inline constexpr std::size_t high_zone = drummet::guest_read_write_size - canary_size;

inline void plant_canaries(std::uint8_t* rdram) {
    std::memset(rdram + low_zone, canary, canary_size);
    std::memset(rdram + high_zone, canary, canary_size);
}

// "canaries intact", or the first host offset whose canary changed. Bytes at
// host offsets [allowed, allowed + allowed_size) may have changed: a legal
// operation may write its last bytes into a zone.
inline std::string canary_line(const std::uint8_t* rdram, std::size_t allowed = 0, std::size_t allowed_size = 0) {
    for (std::size_t zone : {low_zone, high_zone}) {
        for (std::size_t at = zone; at < zone + canary_size; ++at) {
            if (at >= allowed && at - allowed < allowed_size) continue;
            if (rdram[at] != canary) {
                char text[64];
                std::snprintf(text, sizeof text, "canary changed at host offset 0x%zX", at);
                return text;
            }
        }
    }
    return "canaries intact";
}

// For the body of a death test: at the process's quick exit, prints the
// canary line as the last line on standard error.
inline void report_canaries_at_exit(const std::uint8_t* rdram) {
    static const std::uint8_t* watched = nullptr;
    watched = rdram;
    std::at_quick_exit([] { std::fprintf(stderr, "%s\n", canary_line(watched).c_str()); });
}

// The report of a range outside guest memory; `range` reads "address
// 0x........, size 0x........".
inline std::string outside(std::string_view what, std::string_view range) {
    return std::string(what) + " outside guest memory: " + std::string(range) +
           " (guest memory is 0x80000000 to 0x9FFFFFFF)";
}

// Everything a refused operation prints: its report, the exit line naming
// the function and the source unit, and the canary line.
inline std::string refusal(std::string_view text, std::string_view function, std::string_view unit) {
    return test_support::fatal_exit_pattern(text, function, unit, "canaries intact\n");
}

} // namespace guest_bounds
