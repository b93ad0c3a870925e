// The test game's boot: the entry function and the idle thread.

#include "game.h"
#include "guest_calls.h"
#include "memory_map.h"

#include "sorvath/lib_replacements.h"
#include "sorvath/threads.h"
#include "testgame/testgame_rom_layout.h"

namespace testgame {

namespace {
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

} // namespace testgame
