// The constants of the passes between RDRAM framebuffers and render targets.
#ifndef FB_COMMON_HLSLI
#define FB_COMMON_HLSLI

struct FbCommonCB {
    int2 offset;
    int2 resolution;
    int fmt;           // 0 RGBA, 1 YUV, 2 CI, 3 IA, 4 I, 5 the depth image
    int siz;           // 0-3: 4, 8, 16, 32 bits
    int ditherPattern; // 0 magic square, 1 Bayer, 2 noise, 3 none
    int ditherRandomSeed;
    int usesHDR;
};

[[vk::push_constant]] ConstantBuffer<FbCommonCB> gConstants;

bool OutsideResolution(uint2 id) {
    return any(id >= uint2(gConstants.resolution));
}

#endif
