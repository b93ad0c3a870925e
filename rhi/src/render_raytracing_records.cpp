/*
 * Lays out ray-tracing data in the bytes the GPU reads, namely top-level instance records and the
 * regions of the shader binding table, and resolves pipeline program names.
 */
#include "rhi/render_raytracing_records.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "rhi/render_objects.h"

namespace Tarvis {

// Returns zero for a reference that has no buffer; otherwise the buffer's device address plus the
// offset.
std::uint64_t RenderBufferReferenceAddress(const RenderBufferReference& reference) {
    return reference.buffer != nullptr ? reference.buffer->getDeviceAddress() + reference.offset : 0;
}

// Writes one 64-byte record per instance into a zero-filled vector: the 48-byte transform, then
// the ID in the low 24 bits with the mask above it, then the hit-group contribution in the low 24
// bits with the flags above it, then the bottom-level address. Bits above the field widths are
// dropped, so ID 0x1234567 with mask 0xFF is stored as 0xFF234567.
void RenderWriteTopLevelInstances(std::vector<std::uint8_t>& instanceData, const RenderTopLevelASInstance* instances,
                                  std::uint32_t instanceCount, bool roundTo256) {
    constexpr std::size_t kRecordSize = 64;
    const std::uint64_t bytes = std::uint64_t{instanceCount} * kRecordSize;
    // With roundTo256 the size is passed through RenderRaytracingBuildSize, and the extra bytes
    // stay zero.
    instanceData.assign(roundTo256 ? RenderRaytracingBuildSize(bytes) : bytes, 0);
    for (std::uint32_t i = 0; i < instanceCount; i++) {
        const RenderTopLevelASInstance& instance = instances[i];
        std::uint8_t* record = instanceData.data() + std::size_t{i} * kRecordSize;
        std::memcpy(record, instance.transform.data(), 48);
        const std::uint32_t idAndMask = (instance.instanceID & 0xFFFFFFu) | (instance.instanceMask & 0xFFu) << 24;
        const std::uint32_t hitGroupAndFlags =
            (instance.instanceContributionToHitGroupIndex & 0xFFFFFFu) | (instance.flags & 0xFFu) << 24;
        const std::uint64_t address = RenderBufferReferenceAddress(instance.bottomLevelAS);
        std::memcpy(record + 48, &idAndMask, 4);
        std::memcpy(record + 52, &hitGroupAndFlags, 4);
        std::memcpy(record + 56, &address, 8);
    }
}

// Places the non-empty groups back to back in the order ray generation, miss, hit, callable; each
// takes stride times its program count, and an empty group keeps its default region. With a stride
// of 64 and 1, 2 and 3 programs, the offsets are 0, 64 and 192, and the end is 384.
RenderShaderBindingGroupsInfo RenderShaderBindingRegions(const RenderShaderBindingGroups& groups, std::uint32_t stride,
                                                         std::uint64_t& tableSize) {
    RenderShaderBindingGroupsInfo info;
    std::uint64_t end = 0;
    auto place = [&](const RenderShaderBindingGroup& group, RenderShaderBindingGroupInfo& region) {
        if (group.programCount == 0) return;
        region.offset = end;
        region.size = std::uint64_t{stride} * group.programCount;
        region.stride = stride;
        end = region.offset + region.size;
    };
    place(groups.rayGen, info.rayGen);
    place(groups.miss, info.miss);
    place(groups.hitGroup, info.hitGroup);
    place(groups.callable, info.callable);
    tableSize = RenderRaytracingBuildSize(end);
    return info;
}

// An unknown name is printed on standard error and answered with kRenderNoProgram.
std::uint32_t RenderRaytracingProgramMap::find(const std::string& name) const {
    const auto found = programs.find(name);
    if (found == programs.end()) {
        std::fprintf(stderr, "getProgram: the pipeline has no program \"%s\".\n", name.c_str());
        return kRenderNoProgram;
    }
    return found->second;
}

// Collects the library exports in order without duplicates and adds each hit group's name. It then
// removes the shaders that a hit group uses, so those shaders can be reached only through their
// group.
std::vector<std::string> RenderRaytracingProgramNames(const RenderRaytracingPipelineDescription& description) {
    std::vector<std::string> names;
    auto enter = [&](const char* name) {
        if (name != nullptr && std::find(names.begin(), names.end(), name) == names.end()) names.emplace_back(name);
    };
    auto leave = [&](const char* name) {
        if (name != nullptr) names.erase(std::remove(names.begin(), names.end(), name), names.end());
    };
    for (std::uint32_t l = 0; l < description.libraryCount; l++) {
        const RenderRaytracingPipelineLibrary& library = description.libraries[l];
        for (std::uint32_t s = 0; s < library.symbolCount; s++) {
            enter(RenderRaytracingExportName(library.symbols[s]));
        }
    }
    for (std::uint32_t h = 0; h < description.hitGroupCount; h++) {
        const RenderRaytracingPipelineHitGroup& group = description.hitGroups[h];
        enter(group.name);
        leave(group.closestHitName);
        leave(group.anyHitName);
        leave(group.intersectionName);
    }
    return names;
}

} // namespace Tarvis
