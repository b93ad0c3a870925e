/* A native mod library written in C against the guide's header alone, as a
 * modder writes one: a guest string's length and the sum of two words a
 * guest pointer names. */
#include "cvmod_native.h"

CVMOD_NATIVE_API_VERSION

CVMOD_NATIVE_EXPORT void helper_length(uint8_t *rdram, GuestContext *ctx) {
    char text[16];
    cvmod_return_u32(ctx, (uint32_t)cvmod_read_string(rdram, cvmod_arg_u32(ctx, 0), text, sizeof text));
}

/* The two words at a0 added; 0xFFFFFFFF when they are not both in guest memory. */
CVMOD_NATIVE_EXPORT void helper_sum_pair(uint8_t *rdram, GuestContext *ctx) {
    const uint32_t address = cvmod_arg_u32(ctx, 0);
    const uint32_t *first = cvmod_u32(rdram, address);
    const uint32_t *second = cvmod_u32(rdram, address + 4);
    cvmod_return_u32(ctx, first != NULL && second != NULL ? *first + *second : 0xFFFFFFFFu);
}
