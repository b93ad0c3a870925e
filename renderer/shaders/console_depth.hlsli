// The console's 16-bit depth word and the renderer's depth value in 0-1.
// A word is a 3-bit exponent (bits 13-15) and an 11-bit mantissa (bits
// 2-12) over an 18-bit linear depth; its low two bits, the depth delta, play
// no part here. Words whose delta is 0 survive the round trip exactly.
#ifndef CONSOLE_DEPTH_HLSLI
#define CONSOLE_DEPTH_HLSLI

// The 18-bit linear depth of a word.
uint ConsoleDepthToLinear(uint word) {
    const uint e = (word >> 13) & 7u;
    const uint m = (word >> 2) & 0x7FFu;
    return (m << (6u - min(6u, e))) + (0x40000u - (0x40000u >> e));
}

// The scale is 1 / 262143 as a constant: a product is exact to the ulp on
// every device, where a division need not be.
float Depth16ToFloat(uint word) {
    return float(ConsoleDepthToLinear(word)) * (1.0 / 262143.0);
}

uint FloatToDepth16(float depth) {
    const uint z = uint(round(depth * 262143.0));
    // The exponent counts the leading ones of the 18-bit value.
    const uint leadingOnes = 31u - firstbithigh(~(z << 14));
    const uint e = min(leadingOnes, 7u);
    const uint m = z >> (6u - min(6u, e));
    return (e << 13) | ((m << 2) & 0x1FFCu);
}

#endif
