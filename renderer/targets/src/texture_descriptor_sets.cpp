/*
 * Builds descriptor set layouts for texture work: each constructor adds its ranges (and, for the
 * sampler variant, an immutable sampler) and then calls finish with the device, so finish always
 * comes last. The texture array set gives finish the device only when deviceRefusal returns an
 * empty message.
 */
#include "targets/texture_descriptor_sets.h"

#include "rhi/render_interface.h"

namespace Plix {

using Type = Tarvis::RenderDescriptorRangeType;

TextureCopyDescriptorSet::TextureCopyDescriptorSet(Tarvis::RenderDevice* device) {
    gInput = addRange(Type::TEXTURE, 1);
    gOutput = addRange(Type::READ_WRITE_TEXTURE, 2);
    finish(device);
}

TextureDescriptorSet::TextureDescriptorSet(Tarvis::RenderDevice* device) {
    gInput = addRange(Type::TEXTURE, 1);
    finish(device);
}

TextureSamplerDescriptorSet::TextureSamplerDescriptorSet(const Tarvis::RenderSampler* sampler,
                                                         Tarvis::RenderDevice* device) {
    gInput = addRange(Type::TEXTURE, 1);
    gSampler = builder.addImmutableSampler(2, &sampler, 1);
    finish(device);
}

TextureArrayDescriptorSet::TextureArrayDescriptorSet(Tarvis::RenderDevice* device, std::uint32_t capacity)
    : capacity(capacity) {
    gTextures = addRange(Type::TEXTURE, 0, kDescriptorBound);
    // A null device, or one that deviceRefusal rejects, makes finish receive null instead of the
    // device; capacity is passed on either way.
    const bool makesSet = device != nullptr && deviceRefusal(device->getCapabilities()).empty();
    finish(makesSet ? device : nullptr, true, capacity);
}

// An empty view means the device is accepted; any other text is the reason it is refused.
std::string_view TextureArrayDescriptorSet::deviceRefusal(const Tarvis::RenderDeviceCapabilities& capabilities) {
    if (capabilities.descriptorIndexing) return {};
    return "The graphics device lacks descriptor indexing, which the renderer's texture arrays need.";
}

} // namespace Plix
