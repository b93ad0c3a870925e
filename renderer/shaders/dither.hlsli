// The colour dither of the console's framebuffer writes: the two ordered
// 4 x 4 patterns and the noise pattern, as values 0-7 added to 8-bit
// channels before they lose their low three bits.
#ifndef DITHER_HLSLI
#define DITHER_HLSLI

static const uint DitherPatternMagicSquare[16] = {0, 6, 1, 7, 4, 2, 5, 3, 3, 5, 2, 4, 7, 1, 6, 0};
static const uint DitherPatternBayer[16] = {0, 4, 1, 5, 4, 0, 5, 1, 3, 7, 2, 6, 7, 3, 6, 2};

// pattern: 0 magic square, 1 Bayer, 2 noise from seed, anything else none.
uint DitherPatternValue(uint pattern, uint2 position, uint seed) {
    const uint cell = (position.y & 3u) * 4u + (position.x & 3u);
    if (pattern == 0u) {
        return DitherPatternMagicSquare[cell];
    } else if (pattern == 1u) {
        return DitherPatternBayer[cell];
    } else if (pattern == 2u) {
        return seed & 7u;
    }
    return 0u;
}

#endif
