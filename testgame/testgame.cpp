// The test game's code, written in the form the static recompiler emits: guest
// functions over `rdram` and the register context, memory through the guest
// address rule, indirect calls through get_function.

#include "testgame/testgame.h"

#include "drummet/sections.h"

#include <cstdio>

namespace {

constexpr gpr entry_address = 0xFFFFFFFF80000400; // 0x80000400, sign-extended
constexpr std::uint32_t report_function = 0x80000480;

// Reports how much memory the boot code says the console has; a0 holds it.
void report_memory(std::uint8_t*, GuestContext* ctx) {
    std::printf("[testgame] running with %u KB of RDRAM\n", static_cast<unsigned>(ctx->r4) / 1024);
    std::fflush(stdout);
}

void entry(std::uint8_t* rdram, GuestContext* ctx) {
    // lui t0, 0x8000; lw a0, 0x318(t0); jalr through the function table
    ctx->r8 = sign_extend_32(0x80000000);
    ctx->r4 = static_cast<gpr>(static_cast<std::int64_t>(mem_s32(rdram, ctx->r8 + 0x318)));
    get_function(report_function)(rdram, ctx);
}

// The test game registers no section table yet, so its boot code enters its
// one indirectly called function by hand.
void pre_entry(std::uint8_t*, GuestContext*) { drummet::add_loaded_function(report_function, report_memory); }

} // namespace

namespace testgame {

drummet::GameEntry game_entry() {
    drummet::GameEntry game;
    game.internal_name = "CVTESTGAME";
    game.game_id = "corvane.testgame";
    game.save_type = 3;
    game.entry_address = entry_address;
    game.entry_function = entry;
    game.pre_entry_hook = pre_entry;
    return game;
}

} // namespace testgame
