/*
 * Places a descriptor set's ranges in the device's view and sampler heaps and writes views into
 * them. d3d12DescriptorSetSlots turns a description into per-range offsets and per-heap slot
 * counts. The constructor reserves one block in each heap the set needs, and the destructor gives
 * both back. Each setter goes through locateWrite, which maps a descriptor index through
 * d3d12DescriptorSlot to an absolute CPU handle. The setter then builds a view for the range's
 * type and creates it at that handle, and writes nothing when no slot is found.
 */
#include "d3d12_descriptor_set.h"

#include <cstdio>
#include <optional>

#include "d3d12_buffer.h"
#include "d3d12_device.h"
#include "d3d12_sampler.h"
#include "d3d12_texture.h"
#include "d3d12_translate.h"

namespace Tarvis {

namespace {

// The boundless flag counts only when there is a last range for it to apply to; an empty
// description is never boundless.
bool isBoundless(const RenderDescriptorSetDescription& desc) { return desc.lastRangeBoundless && desc.rangeCount > 0; }

// Immutable samplers are excluded here: they take no slot in either heap.
bool inSamplerHeap(const RenderDescriptorRange& range) {
    return range.type == RenderDescriptorRangeType::SAMPLER && range.immutableSamplers == nullptr;
}

// The heap slot a write of `descriptorIndex` goes to; empty (after a line)
// when the index lies past the set, and empty without one for a slotless
// entry or a set that holds no ranges.
struct WriteTarget {
    // The range type decides which kind of view each setter builds, or whether it writes anything
    // at all.
    RenderDescriptorRangeType type;
    D3D12_CPU_DESCRIPTOR_HANDLE handle;
};

std::optional<WriteTarget> locateWrite(const D3D12DescriptorSet& set, std::uint32_t descriptorIndex) {
    // An unallocated set or one without ranges drops the write silently, with no message.
    if (!set.allocated || set.description.rangeCount == 0) return std::nullopt;
    const std::uint32_t capacity = RenderDescriptorSetCapacity(set.description);
    if (descriptorIndex >= capacity) {
        // Past the last slot lie other sets' descriptors.
        std::fprintf(stderr, "Descriptor index %u is past the set's last descriptor %u; the write is ignored.\n",
                     descriptorIndex, capacity == 0 ? 0 : capacity - 1);
        return std::nullopt;
    }
    // The slot comes back relative to the set's own block; a slotless immutable-sampler entry
    // yields nothing here.
    const std::optional<D3D12DescriptorSlot> slot = d3d12DescriptorSlot(set.description, set.slots, descriptorIndex);
    if (!slot) return std::nullopt;
    const D3D12DescriptorHeapAllocator& heap =
        slot->sampler ? *set.device->samplerHeapAllocator : *set.device->viewHeapAllocator;
    // The set's block start is added to the offset. For example, samplerFirst 40 and offset 3
    // write heap slot 43.
    const std::uint32_t first = slot->sampler ? set.samplerFirst : set.viewFirst;
    return WriteTarget{slot->type, heap.getCPUHandleAt(first + slot->offset)};
}

} // namespace

// Two running counters, one per heap, give each range its first slot in order. For example, ranges
// texture×4, sampler×2 and texture×3 get firsts 0, 0 and 4, with viewCount 7 and samplerCount 2.
D3D12DescriptorSetSlots d3d12DescriptorSetSlots(const RenderDescriptorSetDescription& desc) {
    D3D12DescriptorSetSlots slots;
    const bool boundless = isBoundless(desc);
    for (std::uint32_t r = 0; r < desc.rangeCount; r++) {
        const RenderDescriptorRange& range = desc.ranges[r];
        D3D12DescriptorRangeSlots placed;
        placed.sampler = inSamplerHeap(range);
        // An immutable-sampler range is not in the sampler heap, so `count` refers to the view
        // counter, but the next line adds nothing to it.
        placed.slotless = range.immutableSamplers != nullptr;
        std::uint32_t& count = placed.sampler ? slots.samplerCount : slots.viewCount;
        placed.first = count;
        // Only the last range of a boundless set takes boundlessCount instead of its declared
        // count.
        if (!placed.slotless) count += boundless && r + 1 == desc.rangeCount ? desc.boundlessCount : range.count;
        slots.ranges.push_back(placed);
    }
    return slots;
}

std::optional<D3D12DescriptorSlot> d3d12DescriptorSlot(const RenderDescriptorSetDescription& desc,
                                                       const D3D12DescriptorSetSlots& slots, std::uint32_t index) {
    // The capacity is checked before locating, so an index past the set never reaches
    // RenderLocateDescriptor.
    if (index >= RenderDescriptorSetCapacity(desc)) return std::nullopt;
    const std::optional<RenderDescriptorLocation> location = RenderLocateDescriptor(desc, index);
    // The range index is checked against `slots` as well, so a `slots` built from a different
    // description cannot be indexed past its end.
    if (!location || location->rangeIndex >= slots.ranges.size()) return std::nullopt;
    const D3D12DescriptorRangeSlots& range = slots.ranges[location->rangeIndex];
    if (range.slotless) return std::nullopt;
    // The offset is the range's first slot plus the element within the range.
    return D3D12DescriptorSlot{desc.ranges[location->rangeIndex].type, range.sampler,
                               range.first + location->arrayElement};
}

D3D12DescriptorSet::D3D12DescriptorSet(D3D12Device* device, const RenderDescriptorSetDescription& desc)
    : device(device) {
    // On this early return no ranges are copied and nothing is allocated, so isValid reports
    // false.
    if (isBoundless(desc) && !device->capabilities.descriptorIndexing) {
        std::fprintf(stderr, "Unable to create a boundless descriptor set: the device lacks descriptor indexing.\n");
        return;
    }
    // The ranges are copied and `description` is pointed at the copy, so it no longer refers to
    // the caller's array or its immutable samplers.
    ranges.assign(desc.ranges, desc.ranges + desc.rangeCount);
    for (RenderDescriptorRange& range : ranges) {
        range.immutableSamplers = nullptr;
    }
    description = desc;
    description.ranges = ranges.empty() ? nullptr : ranges.data();
    // The slots must come from the caller's `desc`, not `description`. The copy has its immutable
    // samplers cleared, which would make those ranges look like sampler-heap ranges that take
    // slots.
    slots = d3d12DescriptorSetSlots(desc);
    if (slots.viewCount > 0) {
        const std::uint32_t first = device->viewHeapAllocator->allocate(slots.viewCount);
        // If the view block fails, the set stays unallocated and no sampler block is tried.
        if (first == kD3D12NoDescriptorSlot) {
            std::fprintf(stderr, "Allocator was unable to find free space for the set.\n");
            return;
        }
        viewFirst = first;
        viewLength = slots.viewCount;
    }
    if (slots.samplerCount > 0) {
        const std::uint32_t first = device->samplerHeapAllocator->allocate(slots.samplerCount);
        // A view block reserved just before stays recorded in viewLength, and the destructor gives
        // it back.
        if (first == kD3D12NoDescriptorSlot) {
            std::fprintf(stderr, "Allocator was unable to find free space for the set.\n");
            return;
        }
        samplerFirst = first;
        samplerLength = slots.samplerCount;
    }
    allocated = true;
}

D3D12DescriptorSet::~D3D12DescriptorSet() {
    // Only blocks whose lengths were recorded are freed, so a failed allocation returns nothing to
    // a heap.
    if (viewLength != 0) device->viewHeapAllocator->free(viewFirst, viewLength);
    if (samplerLength != 0) device->samplerHeapAllocator->free(samplerFirst, samplerLength);
}

D3D12BufferDescriptor d3d12BufferDescriptor(RenderDescriptorRangeType type, std::uint64_t gpuAddress,
                                            std::uint64_t wholeSize, std::uint64_t size,
                                            const RenderBufferStructuredView* structuredView,
                                            const RenderFormat* formattedFormat) {
    using Kind = D3D12BufferDescriptor::Kind;
    D3D12BufferDescriptor descriptor;
    // A size of 0 means the whole buffer. Both SRV and UAV records are filled alike below, and
    // `kind` decides which one the caller uses.
    const std::uint64_t viewSize = size != 0 ? size : wholeSize;
    D3D12_SHADER_RESOURCE_VIEW_DESC& srv = descriptor.srv;
    srv.ViewDimension = D3D12_SRV_DIMENSION_BUFFER;
    srv.Shader4ComponentMapping = D3D12_DEFAULT_SHADER_4_COMPONENT_MAPPING;
    D3D12_UNORDERED_ACCESS_VIEW_DESC& uav = descriptor.uav;
    uav.ViewDimension = D3D12_UAV_DIMENSION_BUFFER;
    const bool readOnly = type == RenderDescriptorRangeType::FORMATTED_BUFFER ||
                          type == RenderDescriptorRangeType::STRUCTURED_BUFFER ||
                          type == RenderDescriptorRangeType::BYTE_ADDRESS_BUFFER;
    // Read-only buffer types become shader-resource views and their read-write twins become
    // unordered-access views. Constant buffers and other types are handled separately in the
    // switch.
    const Kind viewKind = readOnly ? Kind::SHADER_RESOURCE : Kind::UNORDERED_ACCESS;
    switch (type) {
    case RenderDescriptorRangeType::CONSTANT_BUFFER:
        descriptor.kind = Kind::CONSTANT_BUFFER;
        descriptor.cbv.BufferLocation = gpuAddress;
        // The CBV size is rounded up to a multiple of 256. For example, 100 bytes becomes (100 +
        // 255) & ~255 = 256.
        descriptor.cbv.SizeInBytes = (static_cast<std::uint32_t>(viewSize) + 255u) & ~255u;
        return descriptor;
    case RenderDescriptorRangeType::FORMATTED_BUFFER:
    case RenderDescriptorRangeType::READ_WRITE_FORMATTED_BUFFER: {
        // Without a format the kind stays NONE and no view is written.
        if (formattedFormat == nullptr) return descriptor;
        descriptor.kind = viewKind;
        srv.Format = uav.Format = toDXGI(*formattedFormat);
        srv.Buffer.NumElements = uav.Buffer.NumElements =
            static_cast<UINT>(viewSize / RenderFormatSize(*formattedFormat));
        return descriptor;
    }
    case RenderDescriptorRangeType::STRUCTURED_BUFFER:
    case RenderDescriptorRangeType::READ_WRITE_STRUCTURED_BUFFER: {
        // A zero stride leaves the kind NONE, which also keeps the division below from dividing by
        // zero.
        if (structuredView == nullptr || structuredView->structureByteStride == 0) return descriptor;
        const std::uint32_t stride = structuredView->structureByteStride;
        // A whole-buffer view counts from its first element to the end: the
        // full size counted from there would run past the buffer.
        const std::uint64_t offset = std::uint64_t{stride} * structuredView->firstElement;
        // For example, a 1024-byte buffer with stride 16 and firstElement 10 has offset 160, so
        // 864 bytes are counted and NumElements is 54. An offset at or past the end counts 0, and
        // an explicit size is used as given.
        const std::uint64_t counted = size != 0 ? size : (wholeSize > offset ? wholeSize - offset : 0);
        descriptor.kind = viewKind;
        srv.Format = uav.Format = DXGI_FORMAT_UNKNOWN;
        srv.Buffer.FirstElement = uav.Buffer.FirstElement = structuredView->firstElement;
        srv.Buffer.NumElements = uav.Buffer.NumElements = static_cast<UINT>(counted / stride);
        srv.Buffer.StructureByteStride = uav.Buffer.StructureByteStride = stride;
        return descriptor;
    }
    case RenderDescriptorRangeType::BYTE_ADDRESS_BUFFER:
    case RenderDescriptorRangeType::READ_WRITE_BYTE_ADDRESS_BUFFER:
        descriptor.kind = viewKind;
        srv.Format = uav.Format = DXGI_FORMAT_R32_TYPELESS;
        // Raw views count 4-byte words, rounded down; 10 bytes gives 2 elements.
        srv.Buffer.NumElements = uav.Buffer.NumElements = static_cast<UINT>(viewSize / 4);
        srv.Buffer.Flags = D3D12_BUFFER_SRV_FLAG_RAW;
        uav.Buffer.Flags = D3D12_BUFFER_UAV_FLAG_RAW;
        return descriptor;
    default:
        return descriptor;
    }
}

void D3D12DescriptorSet::setBuffer(std::uint32_t descriptorIndex, const RenderBuffer* buffer, std::uint64_t bufferSize,
                                   const RenderBufferStructuredView* bufferStructuredView,
                                   const RenderBufferFormattedView* bufferFormattedView) {
    // A null buffer leaves the slot's previous contents in place.
    if (buffer == nullptr) return;
    const std::optional<WriteTarget> target = locateWrite(*this, descriptorIndex);
    if (!target) return;
    const auto* d3d12Buffer = static_cast<const D3D12Buffer*>(buffer);
    ID3D12Resource* resource = d3d12Buffer->d3d.get();
    const RenderFormat* format = bufferFormattedView != nullptr
                                     ? &static_cast<const D3D12BufferFormattedView*>(bufferFormattedView)->format
                                     : nullptr;
    const D3D12BufferDescriptor descriptor =
        d3d12BufferDescriptor(target->type, resource != nullptr ? resource->GetGPUVirtualAddress() : 0,
                              d3d12Buffer->desc.size, bufferSize, bufferStructuredView, format);
    ID3D12Device* d3d = device->d3d.get();
    switch (descriptor.kind) {
    case D3D12BufferDescriptor::Kind::CONSTANT_BUFFER:
        d3d->CreateConstantBufferView(&descriptor.cbv, target->handle);
        break;
    case D3D12BufferDescriptor::Kind::SHADER_RESOURCE:
        d3d->CreateShaderResourceView(resource, &descriptor.srv, target->handle);
        break;
    case D3D12BufferDescriptor::Kind::UNORDERED_ACCESS:
        // The UAV is created with no counter resource.
        d3d->CreateUnorderedAccessView(resource, nullptr, &descriptor.uav, target->handle);
        break;
    case D3D12BufferDescriptor::Kind::NONE:
        break;
    }
}

// The layout argument is unused by this back end.
void D3D12DescriptorSet::setTexture(std::uint32_t descriptorIndex, const RenderTexture* texture, RenderTextureLayout,
                                    const RenderTextureView* textureView) {
    const std::optional<WriteTarget> target = locateWrite(*this, descriptorIndex);
    if (!target) return;
    ID3D12Device* d3d = device->d3d.get();
    const auto* d3d12Texture = static_cast<const D3D12Texture*>(texture);
    const auto* view = static_cast<const D3D12TextureView*>(textureView);
    if (target->type == RenderDescriptorRangeType::TEXTURE) {
        if (texture == nullptr) {
            // Shaders may read an unwritten slot of a texture array: it
            // reads zeros instead of whatever the slot held.
            D3D12_SHADER_RESOURCE_VIEW_DESC srv{};
            srv.Format = DXGI_FORMAT_R32_FLOAT;
            srv.ViewDimension = D3D12_SRV_DIMENSION_TEXTURE2D;
            srv.Shader4ComponentMapping = D3D12_DEFAULT_SHADER_4_COMPONENT_MAPPING;
            d3d->CreateShaderResourceView(nullptr, &srv, target->handle);
            return;
        }
        if (view == nullptr) {
            // Without a view record, the texture's own default shader-resource view is created.
            d3d->CreateShaderResourceView(d3d12Texture->d3d.get(), nullptr, target->handle);
            return;
        }
        D3D12_SHADER_RESOURCE_VIEW_DESC srv{};
        srv.Format = view->format;
        srv.Shader4ComponentMapping = view->shader4ComponentMapping;
        // A view counts as an array only at two or more slices, so a one-slice array view gets the
        // plain dimension.
        const bool array = view->arraySize >= 2;
        switch (view->dimension) {
        case RenderTextureViewDimension::TEXTURE_1D:
            if (array) {
                srv.ViewDimension = D3D12_SRV_DIMENSION_TEXTURE1DARRAY;
                srv.Texture1DArray = {view->mipSlice, view->mipLevels, view->arrayIndex, view->arraySize, 0.0f};
            } else {
                srv.ViewDimension = D3D12_SRV_DIMENSION_TEXTURE1D;
                srv.Texture1D = {view->mipSlice, view->mipLevels, 0.0f};
            }
            break;
        case RenderTextureViewDimension::TEXTURE_2D:
            // The multisampling decision comes from the texture's sample count, not from the view.
            // Multisampled views set no mip fields.
            if (d3d12Texture->desc.multisampling.sampleCount >= 2) {
                if (array) {
                    srv.ViewDimension = D3D12_SRV_DIMENSION_TEXTURE2DMSARRAY;
                    srv.Texture2DMSArray = {view->arrayIndex, view->arraySize};
                } else {
                    srv.ViewDimension = D3D12_SRV_DIMENSION_TEXTURE2DMS;
                }
            } else if (array) {
                srv.ViewDimension = D3D12_SRV_DIMENSION_TEXTURE2DARRAY;
                srv.Texture2DArray = {view->mipSlice, view->mipLevels, view->arrayIndex, view->arraySize, 0, 0.0f};
            } else {
                srv.ViewDimension = D3D12_SRV_DIMENSION_TEXTURE2D;
                srv.Texture2D = {view->mipSlice, view->mipLevels, 0, 0.0f};
            }
            break;
        case RenderTextureViewDimension::TEXTURE_3D:
            srv.ViewDimension = D3D12_SRV_DIMENSION_TEXTURE3D;
            srv.Texture3D = {view->mipSlice, view->mipLevels, 0.0f};
            break;
        case RenderTextureViewDimension::TEXTURE_CUBE:
            // Up to six slices make a single cube. From seven up it is a cube array of arraySize /
            // 6 cubes, rounded down, so 12 slices make 2 cubes starting at face arrayIndex.
            if (view->arraySize < 7) {
                srv.ViewDimension = D3D12_SRV_DIMENSION_TEXTURECUBE;
                srv.TextureCube = {view->mipSlice, view->mipLevels, 0.0f};
            } else {
                srv.ViewDimension = D3D12_SRV_DIMENSION_TEXTURECUBEARRAY;
                srv.TextureCubeArray = {view->mipSlice, view->mipLevels, view->arrayIndex, view->arraySize / 6, 0.0f};
            }
            break;
        }
        d3d->CreateShaderResourceView(d3d12Texture->d3d.get(), &srv, target->handle);
        return;
    }
    // Any type other than TEXTURE and READ_WRITE_TEXTURE writes nothing, and so does a null
    // texture for a read-write range, unlike the null view written for TEXTURE.
    if (target->type != RenderDescriptorRangeType::READ_WRITE_TEXTURE || texture == nullptr) return;
    if (view == nullptr) {
        d3d->CreateUnorderedAccessView(d3d12Texture->d3d.get(), nullptr, nullptr, target->handle);
        return;
    }
    D3D12_UNORDERED_ACCESS_VIEW_DESC uav{};
    uav.Format = view->format;
    const bool array = view->arraySize >= 2;
    switch (view->dimension) {
    case RenderTextureViewDimension::TEXTURE_1D:
        if (array) {
            uav.ViewDimension = D3D12_UAV_DIMENSION_TEXTURE1DARRAY;
            uav.Texture1DArray = {view->mipSlice, view->arrayIndex, view->arraySize};
        } else {
            uav.ViewDimension = D3D12_UAV_DIMENSION_TEXTURE1D;
            uav.Texture1D = {view->mipSlice};
        }
        break;
    case RenderTextureViewDimension::TEXTURE_3D:
        uav.ViewDimension = D3D12_UAV_DIMENSION_TEXTURE3D;
        uav.Texture3D = {view->mipSlice, 0, 0};
        break;
    // Every other dimension, including 2D and cube, is written as a 2D or 2D-array UAV.
    default:
        if (array) {
            uav.ViewDimension = D3D12_UAV_DIMENSION_TEXTURE2DARRAY;
            uav.Texture2DArray = {view->mipSlice, view->arrayIndex, view->arraySize, 0};
        } else {
            uav.ViewDimension = D3D12_UAV_DIMENSION_TEXTURE2D;
            uav.Texture2D = {view->mipSlice, 0};
        }
        break;
    }
    d3d->CreateUnorderedAccessView(d3d12Texture->d3d.get(), nullptr, &uav, target->handle);
}

void D3D12DescriptorSet::setSampler(std::uint32_t descriptorIndex, const RenderSampler* sampler) {
    if (sampler == nullptr) return;
    const std::optional<WriteTarget> target = locateWrite(*this, descriptorIndex);
    // Only sampler ranges accept a sampler. Their slots are always in the sampler heap, because
    // immutable-sampler ranges have no slot.
    if (!target || target->type != RenderDescriptorRangeType::SAMPLER) return;
    device->d3d->CreateSampler(&static_cast<const D3D12Sampler*>(sampler)->samplerDesc, target->handle);
}

void D3D12DescriptorSet::setAccelerationStructure(std::uint32_t, const RenderAccelerationStructure*) {
    // This back end makes no acceleration structures yet, so no structure can
    // reach here with a buffer to point at: every call writes nothing.
}

} // namespace Tarvis
