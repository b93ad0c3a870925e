#pragma once
// The head every descriptor-set record of the renderer shares: a builder
// holding the layout of one shader's resources, and the set made from it.
//
// A record lays out its ranges once, in its constructor, and keeps the
// descriptor index of each range: the index RenderDescriptorSet::setBuffer,
// setTexture and setSampler take. Indices follow range order, not binding
// numbers: a range's index is the number of descriptors added before it.
// Built without a device, a record only gives the description a pipeline
// layout is made from; built with one, it also holds the set a pass fills
// and binds. A record is used by the thread of its owner only.

#include <cstdint>
#include <memory>

#include "rhi/render_builders.h"
#include "rhi/render_descriptor_set.h"
#include "rhi/render_objects.h"

namespace Tarvis {
class RenderDevice;
}

namespace Plix {

class DescriptorSetRecord {
public:
    // Releases the set, then the builder.
    virtual ~DescriptorSetRecord() = default;
    DescriptorSetRecord(const DescriptorSetRecord&) = delete;
    DescriptorSetRecord& operator=(const DescriptorSetRecord&) = delete;

    // Complete from the end of the constructor on, with or without a device;
    // it points into `builder` and lives as long as the record.
    const Tarvis::RenderDescriptorSetDescription& description() const { return builder.descriptorSetDesc; }

    // Declared in this order so the set goes before the builder.
    Tarvis::RenderDescriptorSetBuilder builder;
    // As the device returned it; null for a record built without a device.
    std::unique_ptr<Tarvis::RenderDescriptorSet> descriptorSet;

protected:
    DescriptorSetRecord();

    std::uint32_t addRange(Tarvis::RenderDescriptorRangeType type, std::uint32_t binding, std::uint32_t count = 1) {
        return builder.addRange(type, binding, count);
    }

    // Closes the layout and, with a device, makes the set.
    void finish(Tarvis::RenderDevice* device, bool lastRangeBoundless = false, std::uint32_t boundlessCount = 0);
};

} // namespace Plix
