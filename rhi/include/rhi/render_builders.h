#pragma once
// Builders that assemble descriptor-set and pipeline-layout descriptions and
// own every array the finished description points to, so the caller never
// fills those records by hand nor keeps their arrays alive.
//
// Calling order: `begin`, any number of adding operations, `end`, then
// `create` or read the finished description, either as often as wanted. The
// description points into the builder and stays valid until the next `begin`
// or the builder's destruction. Adding after `end` without a new `begin` is
// outside the contract. A builder is used by one thread at a time; two builders are
// independent. They never report errors and touch the device only in
// `create`.
//
// The state is public and in the documented order because renderer records
// read the finished description straight from it; change it only through the
// operations.

#include <cstdint>
#include <memory>
#include <vector>

#include "rhi/render_descriptions.h"
#include "rhi/render_descriptor_set.h"
#include "rhi/render_objects_fwd.h"

namespace Tarvis {

// Arrays of sampler pointers are owned one by one, so an array never moves
// while later ones are added and ranges may point at it at once.
using RenderSamplerArrays = std::vector<std::unique_ptr<const RenderSampler*[]>>;

struct RenderDescriptorSetBuilder {
    RenderSamplerArrays samplerArrays;
    std::vector<RenderDescriptorRange> descriptorRanges;
    RenderDescriptorSetDescription descriptorSetDesc; // rangeCount = ranges added so far
    bool open = false;
    std::uint32_t descriptorCount = 0; // descriptors added so far

    // Starts over: no ranges, a zeroed description, indices from 0 again.
    void begin();

    // Both adding operations return the first descriptor index of the range
    // they add (the descriptors added before it), the index that writes to a
    // set made from the description use.
    std::uint32_t addRange(RenderDescriptorRangeType type, std::uint32_t binding, std::uint32_t count);
    // A SAMPLER range fixed at layout creation; the builder keeps its own
    // copy of the `count` pointers, so `samplers` may go away afterwards.
    std::uint32_t addImmutableSampler(std::uint32_t binding, const RenderSampler* const* samplers, std::uint32_t count);

    // Fixes the description's `ranges` (null when none was added). Sets
    // without a boundless last range end with false and 0.
    void end(bool lastRangeBoundless = false, std::uint32_t boundlessCount = 0);

    // After `end`, any number of times: a new set from the finished
    // description, as the device returns it. The set does not depend on the
    // builder afterwards, and destroying the builder leaves it alone.
    std::unique_ptr<RenderDescriptorSet> create(RenderDevice& device) const;
};

struct RenderPipelineLayoutBuilder {
    std::vector<RenderPushConstantRange> pushConstantRanges;
    RenderSamplerArrays samplerArrays;
    std::vector<RenderDescriptorRange> descriptorRanges; // of every added set, one after another
    std::vector<RenderDescriptorSetDescription> descriptorSetDescs;
    std::vector<std::uint32_t> descriptorRangeIndexPerSet; // first range of each set in descriptorRanges
    std::vector<RenderRootDescriptorDescription> rootDescriptorDescs;
    RenderPipelineLayoutDescription pipelineLayoutDesc; // counts = records added so far
    bool open = false;

    // Starts over: every array empty, a zeroed description with both flags false.
    void begin();

    // Appended as given, offset included; its position is the range index
    // the push-constant operations of command lists take.
    void addPushConstant(const RenderPushConstantRange& range);

    // Returns the set index (the sets added before it). Copies the
    // description, its ranges and their immutable-sampler arrays, so the
    // caller's description and arrays may go away afterwards.
    std::uint32_t addDescriptorSet(const RenderDescriptorSetDescription& desc);

    void addRootDescriptor(const RenderRootDescriptorDescription& desc);

    // Fixes every pointer of the description: null for an empty array, each
    // set at its own copied ranges. Only here, because the growable arrays
    // may move while records are added.
    void end();

    // After `end`, any number of times: a new layout from the finished
    // description, as the device returns it; it does not depend on the builder.
    std::unique_ptr<RenderPipelineLayout> create(RenderDevice& device) const;
};

} // namespace Tarvis
