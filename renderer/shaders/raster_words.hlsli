// Bits of the five RenderParams words, as the raster programs read them,
// and the records' scalar arrays as vectors.
#ifndef RASTER_WORDS_HLSLI
#define RASTER_WORDS_HLSLI

#include "raster_resources.hlsli"

uint bitsOf(uint word, uint first, uint count) {
    return (word >> first) & ((1u << count) - 1u);
}

bool bitOf(uint word, uint bit) {
    return ((word >> bit) & 1u) != 0u;
}

// The cycle type, `omH` bits 20-21.
static const uint kCycleOne = 0u;
static const uint kCycleTwo = 1u;
static const uint kCycleCopy = 2u;
static const uint kCycleFill = 3u;

uint cycleTypeOf(RenderParams rp) {
    return bitsOf(rp.omH, 20u, 2u);
}

float4 float4Of(float values[4]) {
    return float4(values[0], values[1], values[2], values[3]);
}

#endif
