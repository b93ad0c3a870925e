// Decodes a copy of the console's 4 KB texture memory into RGBA, one texel
// per thread: odd lines have their 32-bit words swapped in pairs, 32-bit
// RGBA texels keep red and green in the lower half and blue and alpha at the
// same offset in the upper half, and palettes live in the upper half, one
// entry every 8 bytes. Every address is folded into the 4 KB, so no input
// reads outside TMEM.

struct TextureDecodeCB {
    uint2 Resolution;
    uint fmt;      // 0 RGBA, 1 YUV, 2 CI, 3 IA, 4 I
    uint siz;      // 0 4-bit, 1 8-bit, 2 16-bit, 3 32-bit
    uint address;  // TMEM byte address of the tile
    uint stride;   // bytes per line
    uint tlut;     // 0 none, 0x8000 RGBA16 palette, 0xC000 IA16 palette
    uint palette;  // palette number of 4-bit texels
};

[[vk::push_constant]] ConstantBuffer<TextureDecodeCB> gConstants;
[[vk::binding(1, 0)]] Texture1D<uint> TMEM;
[[vk::binding(2, 0)]] RWTexture2D<float4> RGBA32;

static const uint kUpperHalf = 0x800u;

uint readByte(uint tmemAddress) {
    return TMEM.Load(int2(tmemAddress & 0xFFFu, 0)) & 0xFFu;
}

// The TMEM byte of byte offset `offset` into the tile, with `high` added
// after masking (0 or the upper half).
uint tileAddress(uint offset, uint high, bool oddLine, uint mask) {
    uint tmemAddress;
    if (oddLine) {
        // A stride of 0 has no lines: everything is on the first.
        const uint rowStart = gConstants.stride == 0u ? 0u : (offset / gConstants.stride) * gConstants.stride;
        const uint wordIndex = (offset - rowStart) / 4u;
        tmemAddress = gConstants.address + rowStart + (wordIndex ^ 1u) * 4u + (offset & 3u);
    } else {
        tmemAddress = gConstants.address + offset;
    }
    return ((tmemAddress & mask) | high) & 0xFFFu;
}

uint expand5(uint value) {
    return (value << 3) | (value >> 2);
}

float4 colorOf8(uint r, uint g, uint b, uint a) {
    return float4(r, g, b, a) / 255.0;
}

float4 rgba16(uint value) {
    return colorOf8(expand5((value >> 11) & 0x1Fu), expand5((value >> 6) & 0x1Fu), expand5((value >> 1) & 0x1Fu),
                    (value & 1u) != 0u ? 255u : 0u);
}

[numthreads(8, 8, 1)]
void CSMain(uint3 id : SV_DispatchThreadID) {
    const uint x = id.x;
    const uint y = id.y;
    if (x >= gConstants.Resolution.x || y >= gConstants.Resolution.y) {
        return;
    }
    const bool oddLine = (y & 1u) != 0u;
    const bool oddTexel = (x & 1u) != 0u;
    const uint fmt = gConstants.fmt;
    const uint siz = gConstants.siz;
    const bool rgba32 = fmt == 0u && siz == 3u;
    const bool paletted = gConstants.tlut > 0u;

    const uint size = rgba32 ? 2u : siz;
    const uint offset = y * gConstants.stride + ((x << size) >> 1);
    const uint mask = (rgba32 || paletted) ? 0x7FFu : 0xFFFu;

    const uint byte0 = readByte(tileAddress(offset, 0u, oddLine, mask));
    const uint byte1 = readByte(tileAddress(offset + 1u, 0u, oddLine, mask));
    const uint nibble = oddTexel ? (byte0 & 0xFu) : (byte0 >> 4);

    float4 color = float4(0.0, 0.0, 0.0, 1.0);
    if (paletted) {
        const uint entry = siz == 0u ? kUpperHalf + gConstants.palette * 128u + nibble * 8u : kUpperHalf + byte0 * 8u;
        const uint value = (readByte(entry) << 8) | readByte(entry + 1u);
        if (gConstants.tlut == 0x8000u) {
            color = rgba16(value);
        } else if (gConstants.tlut == 0xC000u) {
            const uint intensity = value >> 8;
            color = colorOf8(intensity, intensity, intensity, value & 0xFFu);
        }
    } else {
        const uint secondOffset = rgba32 ? offset : offset + 2u;
        const uint secondHigh = rgba32 ? kUpperHalf : 0u;
        const uint byte2 = readByte(tileAddress(secondOffset, secondHigh, oddLine, mask));
        const uint byte3 = readByte(tileAddress(secondOffset + 1u, secondHigh, oddLine, mask));
        if (fmt != 1u) {
            if (siz == 0u) {
                if (fmt == 0u || fmt == 4u) {
                    color = (nibble * 17u).xxxx / 255.0;
                } else if (fmt == 3u) {
                    const uint i = nibble & 0xEu;
                    const uint intensity = (i << 4) | (i << 1) | (i >> 2);
                    color = colorOf8(intensity, intensity, intensity, (nibble & 1u) != 0u ? 255u : 0u);
                } else if (fmt == 2u) {
                    color = ((gConstants.palette << 4) | nibble).xxxx / 255.0;
                }
            } else if (siz == 1u) {
                if (fmt == 3u) {
                    const uint high = (byte0 >> 4) * 17u;
                    color = colorOf8(high, high, high, (byte0 & 0xFu) * 17u);
                } else if (fmt == 0u || fmt == 2u || fmt == 4u) {
                    color = byte0.xxxx / 255.0;
                }
            } else if (siz == 2u) {
                if (fmt == 0u) {
                    color = rgba16((byte0 << 8) | byte1);
                } else if (fmt == 3u) {
                    color = colorOf8(byte0, byte0, byte0, byte1);
                } else if (fmt == 2u || fmt == 4u) {
                    color = colorOf8(byte0, byte1, byte0, byte1);
                }
            } else if (siz == 3u) {
                if (fmt == 0u) {
                    color = colorOf8(byte0, byte1, byte2, byte3);
                } else if (fmt == 2u || fmt == 3u || fmt == 4u) {
                    color = oddTexel ? colorOf8(byte0, byte1, byte0, byte1) : colorOf8(byte2, byte3, byte2, byte3);
                }
            }
        }
    }
    RGBA32[id.xy] = color;
}
