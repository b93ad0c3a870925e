// The test game's hookable function, translated from mips/hookable.c
// instruction by instruction, as the static recompiler writes it: mods that
// hook it get it regenerated from the ROM image's copy of those words, so
// both forms must agree.

#include "game.h"

namespace testgame {

// a0: a block of words whose first counts the calls; a1: a value. Returns
// value * 3 + 7.
void hookable_function(std::uint8_t* rdram, GuestContext* ctx) {
    const auto low = [](gpr value) { return static_cast<std::uint32_t>(value); };
    ctx->r3 = sign_extend_32(mem_u32(rdram, ctx->r4 + 0)); // lw v1, 0(a0)
    ctx->r2 = sign_extend_32(low(ctx->r5) << 1);           // sll v0, a1, 1
    ctx->r3 = sign_extend_32(low(ctx->r3) + 1);            // addiu v1, v1, 1
    ctx->r2 = sign_extend_32(low(ctx->r2) + low(ctx->r5)); // addu v0, v0, a1
    mem_u32(rdram, ctx->r4 + 0) = low(ctx->r3);            // sw v1, 0(a0)
    ctx->r2 = sign_extend_32(low(ctx->r2) + 7);            // jr ra; addiu v0, v0, 7
}

} // namespace testgame
