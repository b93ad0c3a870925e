#pragma once
// Descriptor-set records of the texture passes: copies, decodes, the VI
// output and the raster shaders' texture arrays. Each record's constructor
// takes a device or null (descriptor_set_record.h); the fields name the
// descriptor index of each binding, after the name the shaders use.

#include <cstdint>
#include <string_view>

#include "targets/descriptor_set_record.h"

namespace Tarvis {
class RenderSampler;
struct RenderDeviceCapabilities;
} // namespace Tarvis

namespace Plix {

// Binding 1: texture read; binding 2: texture written (the TMEM decode reads
// a one-dimensional `TMEM` texture and writes `RGBA32`).
class TextureCopyDescriptorSet : public DescriptorSetRecord {
public:
    explicit TextureCopyDescriptorSet(Tarvis::RenderDevice* device);
    std::uint32_t gInput = 0;
    std::uint32_t gOutput = 0;
};

// Binding 1: texture read.
class TextureDescriptorSet : public DescriptorSetRecord {
public:
    explicit TextureDescriptorSet(Tarvis::RenderDevice* device);
    std::uint32_t gInput = 0;
};

// Binding 1: texture read; binding 2: `sampler`, fixed in the layout.
class TextureSamplerDescriptorSet : public DescriptorSetRecord {
public:
    TextureSamplerDescriptorSet(const Tarvis::RenderSampler* sampler, Tarvis::RenderDevice* device);
    std::uint32_t gInput = 0;
    std::uint32_t gSampler = 0;
};

// The raster shaders' texture array (sets 1 and 2 of the raster layout): one
// boundless range of textures at binding 0, declared with kDescriptorBound
// descriptors and holding `capacity` in a set.
//
// A boundless range needs descriptor indexing, which every device the
// renderer draws on must have: setup refuses a device without it
// (`deviceRefusal`), so no raster draw ever binds a texture array that could
// not be made. Built with such a device all the same, the record makes no set
// and `descriptorSet` stays null; its description is the same as ever.
class TextureArrayDescriptorSet : public DescriptorSetRecord {
public:
    // The bound the layout declares, and the array size the raster shaders
    // declare for `gTextures` and `gTMEM`.
    static constexpr std::uint32_t kDescriptorBound = 8192;

    // A capacity of 0 suits a record made only for a pipeline layout.
    // Requires `capacity` <= kDescriptorBound.
    TextureArrayDescriptorSet(Tarvis::RenderDevice* device, std::uint32_t capacity);

    // Empty when a device with these capabilities can hold the array; else
    // the one line setup prints when it refuses the device.
    static std::string_view deviceRefusal(const Tarvis::RenderDeviceCapabilities& capabilities);

    std::uint32_t gTextures = 0;
    std::uint32_t capacity = 0;
};

} // namespace Plix
