// The test game's boot: the entry function, the idle thread, and its
// registration with the runtime.

#include "game.h"
#include "guest_calls.h"
#include "memory_map.h"

#include "sorvath/lib_replacements.h"
#include "sorvath/threads.h"
#include "testgame/testgame_rom.h"
#include "testgame/testgame_rom_layout.h"

namespace testgame {

namespace {
ReportCallback report_callback = nullptr;

constexpr std::uint32_t linked(std::uint32_t offset) { return rom_layout::boot_ram + offset; }
} // namespace

// On the "Game Start Thread": start the idle thread, which starts the rest.
void boot_entry(std::uint8_t* rdram, GuestContext* ctx) {
    ctx->r29 = sign_extend_32(memory::boot_stack);
    StackFrame frame(ctx, 32);
    call(rdram, ctx, osCreateThread_recomp,
         {memory::idle_thread, 1, linked(idle_offset), 0, memory::idle_stack, 1});
    call(rdram, ctx, osStartThread_recomp, {memory::idle_thread});
}

// The lowest-priority thread: starts the main thread, then idles for good.
void idle_entry(std::uint8_t* rdram, GuestContext* ctx) {
    StackFrame frame(ctx, 32);
    call(rdram, ctx, osCreateThread_recomp,
         {memory::main_thread, 3, linked(main_offset), 0, memory::main_stack, 10});
    call(rdram, ctx, osStartThread_recomp, {memory::main_thread});
    sorvath::pause_self(rdram);
}

void overlay_function(std::uint8_t*, GuestContext* ctx) { ctx->r2 = overlay_answer; }

drummet::GameEntry game_entry() {
    drummet::GameEntry game;
    game.rom_digest = rom_digest;
    game.internal_name = rom_layout::title;
    game.game_id = game_id;
    game.mod_game_id = mod_game_id;
    game.save_type = 3;
    game.entry_address = sign_extend_32(rom_layout::boot_ram);
    game.entry_function = boot_entry;
    return game;
}

void register_test_game() {
    register_sections();
    drummet::register_game(game_entry());
}

void set_report_callback(ReportCallback callback) { report_callback = callback; }

void send_report(const Report& report) {
    if (report_callback) report_callback(report);
}

} // namespace testgame
