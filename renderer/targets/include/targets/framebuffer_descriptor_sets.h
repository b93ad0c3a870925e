#pragma once
// Descriptor-set records of the framebuffer passes: comparing and writing
// the game's framebuffers in RAM, reading them back, reinterpreting colour
// targets, and the framebuffer parameters of the raster layout. Each
// record's constructor takes a device or null (descriptor_set_record.h); the
// fields name the descriptor index of each binding, after the name the
// shaders use.

#include <cstdint>

#include "targets/descriptor_set_record.h"

namespace Plix {

// Binding 0: read-write structured `gOutputCount` (32-bit unsigned counts).
class ChangeCountDescriptorSet : public DescriptorSetRecord {
public:
    explicit ChangeCountDescriptorSet(Tarvis::RenderDevice* device);
    std::uint32_t gOutputCount = 0;
};

// Bindings 1-2: formatted new and current RAM words (32-bit unsigned);
// binding 3: read-write structured `gOutputCount`.
class FramebufferWriteDescriptorSet : public DescriptorSetRecord {
public:
    explicit FramebufferWriteDescriptorSet(Tarvis::RenderDevice* device);
    std::uint32_t gNewInput = 0;
    std::uint32_t gCurInput = 0;
    std::uint32_t gOutputCount = 0;
};

// Set 1 of the RAM write pipelines. Bindings 0-2: read-write textures of the
// changed colour (four 32-bit floats), depth (one float) and a changed flag
// (one 32-bit unsigned).
class FramebufferChangesDescriptorSet : public DescriptorSetRecord {
public:
    explicit FramebufferChangesDescriptorSet(Tarvis::RenderDevice* device);
    std::uint32_t gOutputChangeColor = 0;
    std::uint32_t gOutputChangeDepth = 0;
    std::uint32_t gOutputChangeBoolean = 0;
};

// Bindings 1-3: the same three change textures, read for drawing.
class FramebufferChangesDrawDescriptorSet : public DescriptorSetRecord {
public:
    explicit FramebufferChangesDrawDescriptorSet(Tarvis::RenderDevice* device);
    std::uint32_t gColor = 0;
    std::uint32_t gDepth = 0;
    std::uint32_t gBoolean = 0;
};

// Binding 1: colour read; binding 2: one-dimensional palette texture;
// binding 3: texture written.
class FramebufferReinterpretDescriptorSet : public DescriptorSetRecord {
public:
    explicit FramebufferReinterpretDescriptorSet(Tarvis::RenderDevice* device);
    std::uint32_t gInputColor = 0;
    std::uint32_t gInputTLUT = 0;
    std::uint32_t gOutput = 0;
};

// Set 0 of the RAM read pipelines. Binding 1: read-write formatted `gOutput`
// (32-bit unsigned).
class FramebufferReadBufferDescriptorSet : public DescriptorSetRecord {
public:
    explicit FramebufferReadBufferDescriptorSet(Tarvis::RenderDevice* device);
    std::uint32_t gOutput = 0;
};

// Set 1 of the RAM read pipelines. Binding 0: texture read.
class FramebufferReadTextureDescriptorSet : public DescriptorSetRecord {
public:
    explicit FramebufferReadTextureDescriptorSet(Tarvis::RenderDevice* device);
    std::uint32_t gInput = 0;
};

// Set 3 of the raster layout and set 1 of the vertex test Z pipelines.
// Binding 0: constant buffer `FbParams` (`FramebufferParams`); binding 1: the
// colour target; binding 2: `gBackgroundDepth`.
class FramebufferParamsDescriptorSet : public DescriptorSetRecord {
public:
    explicit FramebufferParamsDescriptorSet(Tarvis::RenderDevice* device);
    std::uint32_t fbParams = 0;
    std::uint32_t colorTarget = 0;
    std::uint32_t gBackgroundDepth = 0;
};

} // namespace Plix
