// One texel of the console's 4 KB texture memory, decoded to RGBA: odd lines
// have their 32-bit words swapped in pairs, 32-bit RGBA texels keep red and
// green in the lower half and blue and alpha at the same offset in the upper
// half, and palettes live in the upper half, one entry every 8 bytes. Every
// address is folded into the 4 KB, so no input reads outside TMEM.
//
// The decode pass and the raster programs keep their TMEM copies in
// different places, so the includer defines, before including this file,
//   uint tmemReadByte(uint source, uint address)
// returning the byte at `address` (0-0xFFF) of the TMEM copy `source` names.
#ifndef TMEM_DECODE_HLSLI
#define TMEM_DECODE_HLSLI

struct TmemTile {
    uint fmt;     // 0 RGBA, 1 YUV, 2 CI, 3 IA, 4 I
    uint siz;     // 0 4-bit, 1 8-bit, 2 16-bit, 3 32-bit
    uint address; // TMEM byte address of the tile
    uint stride;  // bytes per line
    uint tlut;    // 0 none, 0x8000 RGBA16 palette, 0xC000 IA16 palette
    uint palette; // palette number of 4-bit texels
};

static const uint kTmemUpperHalf = 0x800u;

// The TMEM byte of byte offset `offset` into the tile, with `high` added
// after masking (0 or the upper half).
uint tmemTileAddress(TmemTile tile, uint offset, uint high, bool oddLine, uint mask) {
    uint tmemAddress;
    if (oddLine) {
        // A stride of 0 has no lines: everything is on the first.
        const uint rowStart = tile.stride == 0u ? 0u : (offset / tile.stride) * tile.stride;
        const uint wordIndex = (offset - rowStart) / 4u;
        tmemAddress = tile.address + rowStart + (wordIndex ^ 1u) * 4u + (offset & 3u);
    } else {
        tmemAddress = tile.address + offset;
    }
    return ((tmemAddress & mask) | high) & 0xFFFu;
}

uint tmemExpand5(uint value) {
    return (value << 3) | (value >> 2);
}

float4 tmemColorOf8(uint r, uint g, uint b, uint a) {
    return float4(r, g, b, a) / 255.0;
}

float4 tmemRGBA16(uint value) {
    return tmemColorOf8(tmemExpand5((value >> 11) & 0x1Fu), tmemExpand5((value >> 6) & 0x1Fu),
                        tmemExpand5((value >> 1) & 0x1Fu), (value & 1u) != 0u ? 255u : 0u);
}

// The texel at (x, y) of `tile` in the TMEM copy `source`. It has no loop,
// so the specializable raster modules may use it.
float4 decodeTmemTexel(uint source, TmemTile tile, uint x, uint y) {
    const bool oddLine = (y & 1u) != 0u;
    const bool oddTexel = (x & 1u) != 0u;
    const uint fmt = tile.fmt;
    const uint siz = tile.siz;
    const bool rgba32 = fmt == 0u && siz == 3u;
    const bool paletted = tile.tlut > 0u;

    const uint size = rgba32 ? 2u : siz;
    const uint offset = y * tile.stride + ((x << size) >> 1);
    const uint mask = (rgba32 || paletted) ? 0x7FFu : 0xFFFu;

    const uint byte0 = tmemReadByte(source, tmemTileAddress(tile, offset, 0u, oddLine, mask));
    const uint byte1 = tmemReadByte(source, tmemTileAddress(tile, offset + 1u, 0u, oddLine, mask));
    const uint nibble = oddTexel ? (byte0 & 0xFu) : (byte0 >> 4);

    float4 color = float4(0.0, 0.0, 0.0, 1.0);
    if (paletted) {
        const uint entry = siz == 0u ? kTmemUpperHalf + tile.palette * 128u + nibble * 8u : kTmemUpperHalf + byte0 * 8u;
        const uint value = (tmemReadByte(source, entry & 0xFFFu) << 8) | tmemReadByte(source, (entry + 1u) & 0xFFFu);
        if (tile.tlut == 0x8000u) {
            color = tmemRGBA16(value);
        } else if (tile.tlut == 0xC000u) {
            const uint intensity = value >> 8;
            color = tmemColorOf8(intensity, intensity, intensity, value & 0xFFu);
        }
    } else {
        const uint secondOffset = rgba32 ? offset : offset + 2u;
        const uint secondHigh = rgba32 ? kTmemUpperHalf : 0u;
        const uint byte2 = tmemReadByte(source, tmemTileAddress(tile, secondOffset, secondHigh, oddLine, mask));
        const uint byte3 = tmemReadByte(source, tmemTileAddress(tile, secondOffset + 1u, secondHigh, oddLine, mask));
        if (fmt != 1u) {
            if (siz == 0u) {
                if (fmt == 0u || fmt == 4u) {
                    color = (nibble * 17u).xxxx / 255.0;
                } else if (fmt == 3u) {
                    const uint i = nibble & 0xEu;
                    const uint intensity = (i << 4) | (i << 1) | (i >> 2);
                    color = tmemColorOf8(intensity, intensity, intensity, (nibble & 1u) != 0u ? 255u : 0u);
                } else if (fmt == 2u) {
                    color = ((tile.palette << 4) | nibble).xxxx / 255.0;
                }
            } else if (siz == 1u) {
                if (fmt == 3u) {
                    const uint high = (byte0 >> 4) * 17u;
                    color = tmemColorOf8(high, high, high, (byte0 & 0xFu) * 17u);
                } else if (fmt == 0u || fmt == 2u || fmt == 4u) {
                    color = byte0.xxxx / 255.0;
                }
            } else if (siz == 2u) {
                if (fmt == 0u) {
                    color = tmemRGBA16((byte0 << 8) | byte1);
                } else if (fmt == 3u) {
                    color = tmemColorOf8(byte0, byte0, byte0, byte1);
                } else if (fmt == 2u || fmt == 4u) {
                    color = tmemColorOf8(byte0, byte1, byte0, byte1);
                }
            } else if (siz == 3u) {
                if (fmt == 0u) {
                    color = tmemColorOf8(byte0, byte1, byte2, byte3);
                } else if (fmt == 2u || fmt == 3u || fmt == 4u) {
                    color = oddTexel ? tmemColorOf8(byte0, byte1, byte0, byte1) : tmemColorOf8(byte2, byte3, byte2, byte3);
                }
            }
        }
    }
    return color;
}

#endif
