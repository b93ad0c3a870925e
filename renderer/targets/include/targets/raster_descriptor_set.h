#pragma once
// Set 0 of the raster layout: the frame's parameters, the per-draw records,
// the eighteen address-mode samplers, and resources at bindings 25-67 that
// the raster shaders leave unread (their layout is kept whole so every raster
// pipeline shares it). The raster layout is, in set order: this set,
// TextureArrayDescriptorSet twice (`gTextures`, `gTMEM`), and
// FramebufferParamsDescriptorSet.
//
// Binding 26, an acceleration structure, is present only with raytracing;
// without it binding 26 is unused and every later descriptor index is one
// lower.

#include <array>
#include <cstdint>
#include <optional>

#include "targets/descriptor_set_record.h"
#include "targets/sampler_library.h"

namespace Plix {

class RasterDescriptorSet : public DescriptorSetRecord {
public:
    static constexpr std::uint32_t kByteAddressBufferCount = 14; // bindings 27-40
    static constexpr std::uint32_t kRWFormattedBufferCount = 4;  // bindings 41-44
    static constexpr std::uint32_t kRWTextureCount = 22;         // bindings 45-66

    // The two libraries' address-mode samplers go into the layout as they are
    // now, so set them up first. `raytracing` is the device's capability.
    RasterDescriptorSet(const SamplerLibrary& linearSamplers, const SamplerLibrary& nearestSamplers, bool raytracing,
                        Tarvis::RenderDevice* device);

    std::uint32_t frParams = 0;          // binding 1, constant `FrameParams`
    std::uint32_t instanceRDPParams = 0; // bindings 2-6, structured
    std::uint32_t rdpTiles = 0;
    std::uint32_t gpuTiles = 0;
    std::uint32_t instanceRenderIndices = 0;
    std::uint32_t dynamicRenderParams = 0;
    // Bindings 7-15 and 16-24: entries `wrapWrap` to `clampClamp` of each
    // library, immutable.
    std::array<std::uint32_t, SamplerLibrary::kModeGridCount> linearSamplers{};
    std::array<std::uint32_t, SamplerLibrary::kModeGridCount> nearestSamplers{};
    std::uint32_t reservedConstants = 0;                // binding 25
    std::optional<std::uint32_t> accelerationStructure; // binding 26, with raytracing only
    std::array<std::uint32_t, kByteAddressBufferCount> byteAddressBuffers{};
    std::array<std::uint32_t, kRWFormattedBufferCount> rwFormattedBuffers{};
    std::array<std::uint32_t, kRWTextureCount> rwTextures{};
    std::uint32_t reservedTexture = 0; // binding 67
};

} // namespace Plix
