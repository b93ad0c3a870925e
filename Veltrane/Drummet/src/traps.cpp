// Fatal traps of translated code and the coprocessor-0 status register.

#include "recomp.h"

#include "sorvath/errors.h"

#include <cstdio>

namespace {
constexpr std::uint32_t status_fr_bit = 0x04000000;
}

extern "C" void cop0_status_write(GuestContext* ctx, std::uint32_t value) {
    std::uint32_t changed = value ^ ctx->status;
    if (changed & status_fr_bit) {
        set_float_mode(ctx, (value & status_fr_bit) != 0);
        changed &= ~status_fr_bit;
    }
    // Only the float register mode is emulated; any other status change would
    // silently run the game in a state it did not ask for.
    if (changed != 0) {
        sorvath::begin_fatal_end();
        std::printf("Unhandled status register bits changed: 0x%08X\n", changed);
        sorvath::end_fatally(1);
    }
    ctx->status = value;
}

extern "C" gpr cop0_status_read(GuestContext* ctx) { return sign_extend_32(ctx->status); }

extern "C" void switch_error(const char* func, std::uint32_t vram, std::uint32_t jtbl) {
    sorvath::begin_fatal_end();
    std::printf("Switch-case out of bounds in %s at 0x%08X for jump table at 0x%08X\n", func, vram, jtbl);
    sorvath::end_fatally(1);
}

extern "C" void do_break(std::uint32_t vram) {
    sorvath::begin_fatal_end();
    std::printf("Encountered break at original vram 0x%08X\n", vram);
    sorvath::end_fatally(1);
}
