// Decodes a copy of the console's 4 KB texture memory into RGBA, one texel
// per thread, by the rules of tmem_decode.hlsli (which the raster programs
// share for the textures they decode as they draw).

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

// One TMEM copy only: `source` plays no part.
uint tmemReadByte(uint source, uint tmemAddress) {
    return TMEM.Load(int2(tmemAddress & 0xFFFu, 0)) & 0xFFu;
}

#include "tmem_decode.hlsli"

[numthreads(8, 8, 1)]
void CSMain(uint3 id : SV_DispatchThreadID) {
    if (id.x >= gConstants.Resolution.x || id.y >= gConstants.Resolution.y) {
        return;
    }
    TmemTile tile;
    tile.fmt = gConstants.fmt;
    tile.siz = gConstants.siz;
    tile.address = gConstants.address;
    tile.stride = gConstants.stride;
    tile.tlut = gConstants.tlut;
    tile.palette = gConstants.palette;
    RGBA32[id.xy] = decodeTmemTexel(0u, tile, id.x, id.y);
}
