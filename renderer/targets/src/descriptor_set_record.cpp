/*
 * Each record opens its builder when constructed; finish closes the description, and only a
 * non-null device then turns it into descriptorSet.
 */
#include "targets/descriptor_set_record.h"

#include "rhi/render_interface.h"

namespace Plix {

DescriptorSetRecord::DescriptorSetRecord() { builder.begin(); }

void DescriptorSetRecord::finish(Tarvis::RenderDevice* device, bool lastRangeBoundless, std::uint32_t boundlessCount) {
    builder.end(lastRangeBoundless, boundlessCount);
    if (device != nullptr) descriptorSet = device->createDescriptorSet(builder.descriptorSetDesc);
}

} // namespace Plix
