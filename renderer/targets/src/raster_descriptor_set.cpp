/*
 * Lays out the raster shaders' descriptor set at fixed binding numbers: six buffers at 1-6, two
 * runs of immutable samplers from 7, constants at 25, an optional acceleration structure at 26,
 * and arrays of buffers and textures from 27 on. Each add call returns an index that is kept in a
 * member for later binding.
 */
#include "targets/raster_descriptor_set.h"

namespace Plix {

using Type = Tarvis::RenderDescriptorRangeType;

RasterDescriptorSet::RasterDescriptorSet(const SamplerLibrary& linearLibrary, const SamplerLibrary& nearestLibrary,
                                         bool raytracing, Tarvis::RenderDevice* device) {
    frParams = addRange(Type::CONSTANT_BUFFER, 1);
    instanceRDPParams = addRange(Type::STRUCTURED_BUFFER, 2);
    rdpTiles = addRange(Type::STRUCTURED_BUFFER, 3);
    gpuTiles = addRange(Type::STRUCTURED_BUFFER, 4);
    instanceRenderIndices = addRange(Type::STRUCTURED_BUFFER, 5);
    dynamicRenderParams = addRange(Type::STRUCTURED_BUFFER, 6);

    // The linear samplers take bindings 7 onward, one per sampler mode, and the nearest ones
    // follow directly after them.
    std::uint32_t binding = 7;
    for (std::uint32_t i = 0; i < SamplerLibrary::kModeGridCount; i++) {
        const Tarvis::RenderSampler* sampler = linearLibrary.sampler(i);
        linearSamplers[i] = builder.addImmutableSampler(binding++, &sampler, 1);
    }
    for (std::uint32_t i = 0; i < SamplerLibrary::kModeGridCount; i++) {
        const Tarvis::RenderSampler* sampler = nearestLibrary.sampler(i);
        nearestSamplers[i] = builder.addImmutableSampler(binding++, &sampler, 1);
    }

    reservedConstants = addRange(Type::CONSTANT_BUFFER, 25);
    if (raytracing) accelerationStructure = addRange(Type::ACCELERATION_STRUCTURE, 26);
    // Reset to 27 whether or not binding 26 was used, so later bindings do not move with
    // raytracing support.
    binding = 27;
    for (std::uint32_t& index : byteAddressBuffers)
        index = addRange(Type::BYTE_ADDRESS_BUFFER, binding++);
    for (std::uint32_t& index : rwFormattedBuffers)
        index = addRange(Type::READ_WRITE_FORMATTED_BUFFER, binding++);
    for (std::uint32_t& index : rwTextures)
        index = addRange(Type::READ_WRITE_TEXTURE, binding++);
    reservedTexture = addRange(Type::TEXTURE, binding);
    finish(device);
}

} // namespace Plix
