#pragma once
// What translated game code compiles against: the register context of a guest
// thread, the guest memory rule and the runtime entry points that translated
// code calls. Everything here is shared with native mod libraries and the live
// recompiler, so layouts and names are fixed: change nothing without changing
// every producer of translated code.

#include <cstddef>
#include <cstdint>

// A general register: a 32-bit guest value held sign-extended to 64 bits.
using gpr = std::uint64_t;

// One float register slot. A single occupies the low 32 bits, a double the slot.
union FloatRegister {
    double f64;
    float f32;
    std::uint32_t u32;
    std::uint64_t u64;
};

struct GuestContext {
    gpr r0, r1, r2, r3, r4, r5, r6, r7, r8, r9, r10, r11, r12, r13, r14, r15,
        r16, r17, r18, r19, r20, r21, r22, r23, r24, r25, r26, r27, r28, r29, r30, r31;
    FloatRegister f0, f1, f2, f3, f4, f5, f6, f7, f8, f9, f10, f11, f12, f13, f14, f15,
        f16, f17, f18, f19, f20, f21, f22, f23, f24, f25, f26, f27, f28, f29, f30, f31;
    std::uint64_t hi, lo;
    // Odd single registers f(2k+1) are the 32-bit word at odd_floats[4k]
    // (16k bytes on: one pair of 8-byte slots per k). It points at the high
    // half of f0 while FR is clear (f(2k+1) is the high half of f(2k)) and at
    // the low half of f1 while FR is set (each register its own slot).
    std::uint32_t* odd_floats;
    std::uint32_t status;   // coprocessor-0 status register
    std::uint8_t float_mode; // 1 while the status register's FR bit is set
};

#define CV_GUEST_REGISTERS(X)                                                                     \
    X(0) X(1) X(2) X(3) X(4) X(5) X(6) X(7) X(8) X(9) X(10) X(11) X(12) X(13) X(14) X(15) X(16) \
    X(17) X(18) X(19) X(20) X(21) X(22) X(23) X(24) X(25) X(26) X(27) X(28) X(29) X(30) X(31)
#define CV_CHECK_GPR(n) static_assert(offsetof(GuestContext, r##n) == 8 * (n));
#define CV_CHECK_FPR(n) static_assert(offsetof(GuestContext, f##n) == 256 + 8 * (n));
CV_GUEST_REGISTERS(CV_CHECK_GPR)
CV_GUEST_REGISTERS(CV_CHECK_FPR)
#undef CV_CHECK_GPR
#undef CV_CHECK_FPR
static_assert(offsetof(GuestContext, hi) == 512);
static_assert(offsetof(GuestContext, lo) == 520);
static_assert(offsetof(GuestContext, odd_floats) == 528);
static_assert(offsetof(GuestContext, status) == 536);
static_assert(offsetof(GuestContext, float_mode) == 540);
static_assert(sizeof(GuestContext) == 544);

// Every translated function, and every runtime function standing in for one.
using GuestFunction = void(std::uint8_t* rdram, GuestContext* ctx);

// --- Guest memory --------------------------------------------------------
// Guest address A (sign-extended) lives at rdram + (A + 0x80000000) modulo
// 2^64, so KSEG0 0x80000000 is rdram[0] and every 32-bit address stays inside
// the 4 GB reservation. Words are host-order at their address; halfwords sit
// at A ^ 2 and bytes at A ^ 3, which keeps whole words identical to the
// console's big-endian image.
inline constexpr std::uint64_t guest_address_bias = 0x80000000u;

constexpr std::uint64_t guest_offset(gpr address) { return address + guest_address_bias; }
constexpr gpr sign_extend_32(std::uint32_t value) {
    return static_cast<gpr>(static_cast<std::int64_t>(static_cast<std::int32_t>(value)));
}

// Guest memory is accessed at several widths, so these views may alias.
using guest_s8 = std::int8_t __attribute__((may_alias));
using guest_u8 = std::uint8_t __attribute__((may_alias));
using guest_s16 = std::int16_t __attribute__((may_alias));
using guest_u16 = std::uint16_t __attribute__((may_alias));
using guest_s32 = std::int32_t __attribute__((may_alias));
using guest_u32 = std::uint32_t __attribute__((may_alias));

template <typename T>
inline T& guest_ref(std::uint8_t* rdram, gpr host_order_address) {
    return *reinterpret_cast<T*>(rdram + guest_offset(host_order_address));
}

// The value of each width at guest address `address`, as a reference that
// translated code loads from and stores to.
inline guest_u32& mem_u32(std::uint8_t* rdram, gpr address) { return guest_ref<guest_u32>(rdram, address); }
inline guest_s32& mem_s32(std::uint8_t* rdram, gpr address) { return guest_ref<guest_s32>(rdram, address); }
inline guest_u16& mem_u16(std::uint8_t* rdram, gpr address) { return guest_ref<guest_u16>(rdram, address ^ 2); }
inline guest_s16& mem_s16(std::uint8_t* rdram, gpr address) { return guest_ref<guest_s16>(rdram, address ^ 2); }
inline guest_u8& mem_u8(std::uint8_t* rdram, gpr address) { return guest_ref<guest_u8>(rdram, address ^ 3); }
inline guest_s8& mem_s8(std::uint8_t* rdram, gpr address) { return guest_ref<guest_s8>(rdram, address ^ 3); }

// A doubleword is the word at A (high half) followed by the word at A + 4.
inline std::uint64_t load_doubleword(std::uint8_t* rdram, gpr address) {
    return (std::uint64_t{mem_u32(rdram, address)} << 32) | mem_u32(rdram, address + 4);
}
inline void store_doubleword(std::uint8_t* rdram, gpr address, std::uint64_t value) {
    mem_u32(rdram, address) = static_cast<std::uint32_t>(value >> 32);
    mem_u32(rdram, address + 4) = static_cast<std::uint32_t>(value);
}

// --- Float registers -----------------------------------------------------
// Points the odd single registers at the layout of the given FR mode.
inline void set_float_mode(GuestContext* ctx, bool fr) {
    ctx->float_mode = fr ? 1 : 0;
    ctx->odd_floats = reinterpret_cast<std::uint32_t*>(reinterpret_cast<std::uint8_t*>(ctx) + 260 + 4 * (fr ? 1 : 0));
}
inline std::uint32_t& odd_float_word(GuestContext* ctx, unsigned odd_register) {
    return ctx->odd_floats[2 * (odd_register - 1)];
}
// A fresh context: all zero, FR clear.
inline void init_guest_context(GuestContext* ctx) {
    *ctx = GuestContext{};
    set_float_mode(ctx, false);
}

// --- Runtime entry points ------------------------------------------------
// C linkage: native mod libraries and the live recompiler find these by name.
extern "C" {
// The host function loaded at a guest address; ends the program when none is.
GuestFunction* get_function(std::uint32_t vram);

void cop0_status_write(GuestContext* ctx, std::uint32_t value);
gpr cop0_status_read(GuestContext* ctx);

// A jump through a jump table found its index past the table.
[[noreturn]] void switch_error(const char* func, std::uint32_t vram, std::uint32_t jtbl);
// The game's code reached a break instruction.
[[noreturn]] void do_break(std::uint32_t vram);

// Replacements of the game's 64-bit arithmetic: x in r4:r5, y in r6:r7, result
// in r2:r3 (high word first, each sign-extended).
void ull_div_recomp(std::uint8_t* rdram, GuestContext* ctx);
void ll_div_recomp(std::uint8_t* rdram, GuestContext* ctx);
void ll_mul_recomp(std::uint8_t* rdram, GuestContext* ctx);
void ull_rem_recomp(std::uint8_t* rdram, GuestContext* ctx);
}
