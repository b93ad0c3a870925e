#pragma once
// The console's 32-bit calling convention, for runtime functions that stand in
// for guest functions: arguments in r4..r7 and then on the guest stack from
// sp + 16, results in r2 (and r3), 64-bit values as register pairs with the
// high word in the lower-numbered register.

#include "drummet/guest_range.h"
#include "recomp.h"

#include <cstdint>

namespace drummet {

// The index-th 32-bit argument (0 based): r4..r7, then the words at sp + 16,
// sp + 20 and upward. A stack word outside guest memory is fatal.
inline std::uint32_t arg_u32(std::uint8_t* rdram, const GuestContext* ctx, unsigned index) {
    switch (index) {
    case 0: return static_cast<std::uint32_t>(ctx->r4);
    case 1: return static_cast<std::uint32_t>(ctx->r5);
    case 2: return static_cast<std::uint32_t>(ctx->r6);
    case 3: return static_cast<std::uint32_t>(ctx->r7);
    default: {
        const std::uint32_t address = static_cast<std::uint32_t>(ctx->r29) + 16 + 4 * (index - 4);
        check_guest_range({"Veltrane/Drummet/include/drummet/guest_call", __LINE__, "arg_u32"}, "Stack argument",
                          address, 4);
        return mem_u32(rdram, sign_extend_32(address));
    }
    }
}
inline std::int32_t arg_s32(std::uint8_t* rdram, const GuestContext* ctx, unsigned index) {
    return static_cast<std::int32_t>(arg_u32(rdram, ctx, index));
}

// A 64-bit argument in an aligned register pair: pair 0 is r4:r5, pair 1 r6:r7.
inline std::uint64_t arg_u64(const GuestContext* ctx, unsigned pair) {
    const gpr high = pair == 0 ? ctx->r4 : ctx->r6;
    const gpr low = pair == 0 ? ctx->r5 : ctx->r7;
    return (std::uint64_t{static_cast<std::uint32_t>(high)} << 32) | static_cast<std::uint32_t>(low);
}
// A 64-bit argument on the stack, starting at the index-th argument word.
inline std::uint64_t arg_u64_stack(std::uint8_t* rdram, const GuestContext* ctx, unsigned index) {
    return (std::uint64_t{arg_u32(rdram, ctx, index)} << 32) | arg_u32(rdram, ctx, index + 1);
}

// The first single-precision argument.
inline float arg_f32(const GuestContext* ctx) { return ctx->f12.f32; }

// A 32-bit result, sign-extended into r2.
inline void return_u32(GuestContext* ctx, std::uint32_t value) { ctx->r2 = sign_extend_32(value); }
inline void return_s32(GuestContext* ctx, std::int32_t value) { return_u32(ctx, static_cast<std::uint32_t>(value)); }
// A 64-bit result: high word in r2, low word in r3, each sign-extended.
inline void return_u64(GuestContext* ctx, std::uint64_t value) {
    ctx->r2 = sign_extend_32(static_cast<std::uint32_t>(value >> 32));
    ctx->r3 = sign_extend_32(static_cast<std::uint32_t>(value));
}

} // namespace drummet
