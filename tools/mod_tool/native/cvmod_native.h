/* What a mod's native library (docs/modding.md, "Native libraries") needs
 * of the game, in plain C: the register context every function receives,
 * the console's calling convention, and guest memory.
 *
 *     #include "cvmod_native.h"
 *
 *     CVMOD_NATIVE_API_VERSION
 *
 *     CVMOD_NATIVE_EXPORT void helper_length(uint8_t *rdram, GuestContext *ctx) {
 *         char text[64];
 *         cvmod_return_u32(ctx, (uint32_t)cvmod_read_string(rdram, cvmod_arg_u32(ctx, 0), text, sizeof text));
 *     }
 *
 * Guest memory is the console's: a guest address A (0x80000000 and up) is
 * at rdram + (A - 0x80000000), with 32-bit words in the host's byte order,
 * halfwords at A ^ 2 and bytes at A ^ 3. Only the first 512 MB from
 * 0x80000000 may be touched; the helpers below refuse anything else, so an
 * address a mod passes in cannot make the library read or write outside. */
#ifndef CVMOD_NATIVE_H
#define CVMOD_NATIVE_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* One float register: a single in the low 32 bits, a double the whole. */
typedef union {
    double f64;
    float f32;
    uint32_t u32;
    uint64_t u64;
} CvmodFloatRegister;

/* A guest thread's registers. General registers hold 32-bit values
 * sign-extended to 64 bits: arguments in r4..r7 (a0..a3), results in r2
 * (and r3 for the low word of a 64-bit result), the stack pointer in r29. */
typedef struct GuestContext {
    uint64_t r[32];
    CvmodFloatRegister f[32];
    uint64_t hi, lo;
    uint32_t *odd_floats;
    uint32_t status;
    uint8_t float_mode;
} GuestContext;

/* The game hands this record over as it is: a library built against
 * another layout would read the wrong registers. */
#ifdef __cplusplus
#define CVMOD_STATIC_ASSERT static_assert
#else
#define CVMOD_STATIC_ASSERT _Static_assert
#endif
CVMOD_STATIC_ASSERT(offsetof(GuestContext, f) == 256, "float registers");
CVMOD_STATIC_ASSERT(offsetof(GuestContext, hi) == 512, "hi");
CVMOD_STATIC_ASSERT(offsetof(GuestContext, odd_floats) == 528, "odd float pointer");
CVMOD_STATIC_ASSERT(offsetof(GuestContext, status) == 536, "status");
CVMOD_STATIC_ASSERT(offsetof(GuestContext, float_mode) == 540, "float mode");
CVMOD_STATIC_ASSERT(sizeof(GuestContext) == 544, "register context");

#define CVMOD_NATIVE_EXPORT __attribute__((visibility("default")))
/* The one interface version the game accepts. */
#define CVMOD_NATIVE_API_VERSION CVMOD_NATIVE_EXPORT int32_t recomp_api_version = 1;

#define CVMOD_GUEST_BASE 0x80000000u
#define CVMOD_GUEST_SIZE 0x20000000u

/* The index-th 32-bit argument in a register (0..3 for a0..a3). */
static inline uint32_t cvmod_arg_u32(const GuestContext *ctx, unsigned index) {
    return index < 4 ? (uint32_t)ctx->r[4 + index] : 0;
}

/* A 32-bit result in v0, sign-extended as the console holds it. */
static inline void cvmod_return_u32(GuestContext *ctx, uint32_t value) {
    ctx->r[2] = (uint64_t)(int64_t)(int32_t)value;
}

/* Whether `size` bytes from guest address `address` lie in guest memory. */
static inline int cvmod_guest_range(uint32_t address, uint32_t size) {
    const uint32_t offset = address - CVMOD_GUEST_BASE;
    return offset < CVMOD_GUEST_SIZE && size <= CVMOD_GUEST_SIZE - offset;
}

/* The byte, halfword or word at a guest address, through pointers that
 * are null for an address outside guest memory or a misaligned one. */
static inline uint8_t *cvmod_u8(uint8_t *rdram, uint32_t address) {
    return cvmod_guest_range(address, 1) ? rdram + ((address ^ 3u) - CVMOD_GUEST_BASE) : NULL;
}
static inline uint16_t *cvmod_u16(uint8_t *rdram, uint32_t address) {
    if ((address & 1u) != 0 || !cvmod_guest_range(address, 2)) return NULL;
    return (uint16_t *)(void *)(rdram + ((address ^ 2u) - CVMOD_GUEST_BASE));
}
static inline uint32_t *cvmod_u32(uint8_t *rdram, uint32_t address) {
    if ((address & 3u) != 0 || !cvmod_guest_range(address, 4)) return NULL;
    return (uint32_t *)(void *)(rdram + (address - CVMOD_GUEST_BASE));
}

/* Copies the NUL-terminated guest string at `address` into `out` (always
 * terminated when size > 0) and returns its length, cut at size - 1 bytes
 * or where guest memory ends. */
static inline size_t cvmod_read_string(uint8_t *rdram, uint32_t address, char *out, size_t size) {
    size_t length = 0;
    if (size == 0) return 0;
    while (length + 1 < size) {
        const uint8_t *byte = cvmod_u8(rdram, address + (uint32_t)length);
        if (byte == NULL || *byte == 0) break;
        out[length++] = (char)*byte;
    }
    out[length] = '\0';
    return length;
}

#ifdef __cplusplus
}
#endif

#endif
