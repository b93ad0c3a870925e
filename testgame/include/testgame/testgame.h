#pragma once
// The test game: what the program runs when no translated game is linked. A
// small program in the form of the static recompiler's output (its code/
// folder) that exercises every service the runtime gives a game, checks what
// it gets, and reports. The program registers it like any translated code
// (game_code.h).

#include <cstdint>
#include <string>
#include <vector>

namespace testgame {

inline constexpr char game_id[] = "corvane.testgame";
// The game id its mods declare. The game's own entry takes no mods; the test
// game takes them so that the mod system's start-up runs end to end.
inline constexpr char mod_game_id[] = "corvane_testgame";

struct Check {
    std::string name;
    bool passed = false;
};

// What the game found, sent once its scenario has run.
struct Report {
    std::vector<Check> checks;
    bool save_found_at_start = false; // a previous run's save was read back
    int frames = 0;
    // Port 0 as the game read it.
    std::uint16_t pad_buttons = 0;
    std::int8_t pad_stick_x = 0;
    std::int8_t pad_stick_y = 0;
    // What the game's hookable function and any hooks on it wrote to the
    // block it passes them (zeros before the calls), in guest address order.
    std::vector<std::uint8_t> hook_block;
    // The block read by DMA from rom_layout::probe_offset.
    std::vector<std::uint8_t> rom_probe;
};

using ReportCallback = void (*)(const Report& report);

// Receives the report instead of standard output; unless it keeps drawing,
// the game asks the runtime to exit right after.
void set_report_callback(ReportCallback callback);
// Called by the game once its scenario has run.
void send_report(const Report& report);

// On: after its report the game goes on drawing its scene, a frame each VI,
// until the runtime stops it, and does not ask to exit. Off by default. Set
// before the game starts.
void set_keep_drawing(bool on);
bool keep_drawing();

} // namespace testgame
