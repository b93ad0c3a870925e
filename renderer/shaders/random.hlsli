// The seed hash of the renderer's noise: a few rounds of the Tiny Encryption
// Algorithm over two words. Every shader that makes noise (the dither of the
// framebuffer read-back and reinterpretation, the raster programs) includes
// this file, so they all draw the same noise from the same inputs.
#ifndef RANDOM_HLSLI
#define RANDOM_HLSLI

// The key: the first 32 bits of the fractional parts of the square roots of
// 2, 3, 5 and 7, constants with nothing hidden in them. They only shape the
// noise; changing them changes every noisy picture at once.
static const uint kRandKey0 = 0x6A09E667u;
static const uint kRandKey1 = 0xBB67AE85u;
static const uint kRandKey2 = 0x3C6EF372u;
static const uint kRandKey3 = 0xA54FF53Au;

uint initRand(uint val0, uint val1, uint backoff = 16) {
    uint v0 = val0;
    uint v1 = val1;
    uint s0 = 0;
    // Unrolled: the specializable raster modules may keep no loop, and the
    // callers' backoff is a constant.
    [unroll] for (uint n = 0; n < backoff; n++) {
        s0 += 0x9E3779B9u;
        v0 += ((v1 << 4) + kRandKey0) ^ (v1 + s0) ^ ((v1 >> 5) + kRandKey1);
        v1 += ((v0 << 4) + kRandKey2) ^ (v0 + s0) ^ ((v0 >> 5) + kRandKey3);
    }
    return v0;
}

#endif
