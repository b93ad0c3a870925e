// Direct3D 12 descriptor sets: where each descriptor lies in the device's
// heaps (one table of descriptions), the views buffer writes make, and
// sets on vkd3d over lavapipe taking and returning their heap ranges.

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "d3d12_descriptor_set.h"
#include "d3d12_device_fixture.h"
#include "d3d12_sampler.h"
#include "rhi/render_command_list.h"
#include "rhi/render_descriptor_set.h"

namespace {

using namespace Tarvis;
using d3d12_test::downcast;
using Type = RenderDescriptorRangeType;

// Only the pointer's presence matters to the layout.
const RenderSampler* const kImmutable[1] = {nullptr};

// One row of the slot table: the set's ranges as given to the device, whether the last range is
// boundless and with how many descriptors, the slot counts expected in the view heap and in the
// sampler heap, and single descriptor indices to look up.
struct SetCase {
    const char* name;
    std::vector<RenderDescriptorRange> ranges;
    // When true, the last range's own count is ignored and boundlessCount stands in for it, as the
    // 8192-entry rows show: their slot counts come out of boundlessCount.
    bool boundless;
    std::uint32_t boundlessCount;
    // Expected slots in the view heap, which holds every range that is not a sampler.
    std::uint32_t viewSlots;
    std::uint32_t samplerSlots;
    // Descriptor index, the heap it lands in and its offset from the set's
    // first slot there; or no slot at all (an immutable sampler, an index the
    // set does not hold).
    struct Probe {
        std::uint32_t index;
        bool sampler;
        std::uint32_t offset;
        // False means the lookup must return no slot; the sampler flag and offset are then not
        // compared.
        bool slot = true;
    };
    std::vector<Probe> probes;
};

// Indices run on across the ranges: with a constant buffer, two samplers and a texture, index 0 is
// the buffer, 1 and 2 the samplers, 3 the texture and 4 lies past the set. Slots are counted
// apart: the buffer and texture take view offsets 0 and 1, the samplers sampler offsets 0 and 1.
TEST(d3d12_descriptor_set, slots_of_the_descriptions) {
    // Second row: the immutable sampler at index 0 takes no slot, so textures 1 to 7 sit at view
    // offsets 0 to 6 and seven view slots are needed. Third row: 2 buffers plus 300 boundless
    // textures give 302 view slots, and index 302 has none. Last row: textures 0 and 1 at view 0
    // and 1, samplers 2 to 4 at sampler 0 to 2, the structured buffer 5 at view 2, sampler 6 at
    // sampler 3.
    const SetCase cases[] = {
        {"a constant buffer, two samplers and a texture",
         {{Type::CONSTANT_BUFFER, 1, 0}, {Type::SAMPLER, 2, 1}, {Type::TEXTURE, 1, 2}},
         false,
         0,
         2,
         2,
         {{0, false, 0}, {1, true, 0}, {2, true, 1}, {3, false, 1}, {4, false, 0, false}}},
        {"an immutable sampler takes no slot",
         {{Type::SAMPLER, 1, 0, kImmutable},
          {Type::TEXTURE, 1, 1},
          {Type::TEXTURE, 1, 2},
          {Type::TEXTURE, 1, 3},
          {Type::TEXTURE, 1, 4},
          {Type::TEXTURE, 1, 5},
          {Type::TEXTURE, 1, 6},
          {Type::TEXTURE, 1, 7}},
         false,
         0,
         7,
         0,
         {{0, false, 0, false}, {1, false, 0}, {4, false, 3}, {7, false, 6}}},
        {"a boundless 300 after two constant buffers",
         {{Type::CONSTANT_BUFFER, 1, 0}, {Type::CONSTANT_BUFFER, 1, 1}, {Type::TEXTURE, 8192, 2}},
         true,
         300,
         302,
         0,
         {{1, false, 1},
          {2, false, 2},
          {2 + 150, false, 2 + 150},
          {2 + 299, false, 2 + 299},
          {2 + 300, false, 0, false}}},
        {"a boundless range of none takes no slot",
         {{Type::CONSTANT_BUFFER, 1, 0}, {Type::TEXTURE, 8192, 1}},
         true,
         0,
         1,
         0,
         {{0, false, 0}, {1, false, 0, false}}},
        // Samplers and views count apart, each from the set's first slot in
        // its own heap, whatever the order of the ranges.
        {"samplers between views",
         {{Type::TEXTURE, 2, 0}, {Type::SAMPLER, 3, 1}, {Type::STRUCTURED_BUFFER, 1, 2}, {Type::SAMPLER, 1, 3}},
         false,
         0,
         3,
         4,
         {{1, false, 1}, {2, true, 0}, {4, true, 2}, {5, false, 2}, {6, true, 3}}},
    };
    // Each row is turned into a description that points into the row's own vector, so the row must
    // outlive every call made with desc.
    for (const SetCase& row : cases) {
        RenderDescriptorSetDescription desc;
        desc.ranges = row.ranges.data();
        desc.rangeCount = static_cast<std::uint32_t>(row.ranges.size());
        desc.lastRangeBoundless = row.boundless;
        desc.boundlessCount = row.boundlessCount;
        // The counts are worked out once and handed to every single lookup, which places an index
        // from them rather than counting again.
        const D3D12DescriptorSetSlots slots = d3d12DescriptorSetSlots(desc);
        EXPECT_EQ(slots.viewCount, row.viewSlots) << row.name;
        EXPECT_EQ(slots.samplerCount, row.samplerSlots) << row.name;
        for (const SetCase::Probe& probe : row.probes) {
            const std::optional<D3D12DescriptorSlot> slot = d3d12DescriptorSlot(desc, slots, probe.index);
            // ASSERT ends the whole test at the first presence mismatch, since the fields below
            // mean nothing when the slot is missing.
            ASSERT_EQ(slot.has_value(), probe.slot) << row.name << ", " << probe.index;
            if (!slot) continue;
            EXPECT_EQ(slot->sampler, probe.sampler) << row.name << ", " << probe.index;
            EXPECT_EQ(slot->offset, probe.offset) << row.name << ", " << probe.index;
        }
    }
}

// Each row gives a range type, the buffer's whole size, a requested size (0 meaning the whole
// buffer), an optional structured view and an optional format, and the view the write should
// produce.
TEST(d3d12_descriptor_set, buffer_views_of_the_writes) {
    using Kind = D3D12BufferDescriptor::Kind;
    // Stride 16, first element 4, so the view starts 64 bytes in.
    const RenderBufferStructuredView stride16From4{16, 4};
    const RenderFormat r32 = RenderFormat::R32_FLOAT;
    struct BufferCase {
        const char* name;
        Type type;
        std::uint64_t wholeSize;
        std::uint64_t size;
        const RenderBufferStructuredView* structured;
        const RenderFormat* formatted;
        Kind kind;
        std::uint32_t bytesOrElements; // CBV bytes, else element count
        std::uint32_t firstElement;
    };
    // Constant buffer sizes round up to a multiple of 256: 100 becomes 256, 300 becomes 512. 64
    // bytes of R32_FLOAT are 16 four-byte elements. The structured view of 32 bytes is 2 elements.
    // With only 32 bytes the first element's 64-byte start is already past the end, giving 0
    // elements. 40 bytes of byte-address buffer are 10 four-byte words.
    const BufferCase cases[] = {
        {"a 100-byte constant buffer views 256 bytes", Type::CONSTANT_BUFFER, 100, 0, nullptr, nullptr,
         Kind::CONSTANT_BUFFER, 256, 0},
        {"a 256-byte constant buffer stays 256", Type::CONSTANT_BUFFER, 256, 0, nullptr, nullptr, Kind::CONSTANT_BUFFER,
         256, 0},
        {"a given size wins over the buffer's", Type::CONSTANT_BUFFER, 1024, 300, nullptr, nullptr,
         Kind::CONSTANT_BUFFER, 512, 0},
        {"a formatted buffer counts elements of its format", Type::FORMATTED_BUFFER, 64, 0, nullptr, &r32,
         Kind::SHADER_RESOURCE, 16, 0},
        {"a formatted range without its view writes nothing", Type::READ_WRITE_FORMATTED_BUFFER, 64, 0, nullptr,
         nullptr, Kind::NONE, 0, 0},
        // 128 bytes from element 4 of 16 bytes: 64 bytes, 4 elements, not 8.
        {"a whole structured view counts from its first element", Type::STRUCTURED_BUFFER, 128, 0, &stride16From4,
         nullptr, Kind::SHADER_RESOURCE, 4, 4},
        {"a sized structured view counts the size", Type::READ_WRITE_STRUCTURED_BUFFER, 128, 32, &stride16From4,
         nullptr, Kind::UNORDERED_ACCESS, 2, 4},
        {"a first element past the end sees nothing", Type::STRUCTURED_BUFFER, 32, 0, &stride16From4, nullptr,
         Kind::SHADER_RESOURCE, 0, 4},
        {"a byte-address buffer counts words", Type::READ_WRITE_BYTE_ADDRESS_BUFFER, 40, 0, nullptr, nullptr,
         Kind::UNORDERED_ACCESS, 10, 0},
        {"a texture range takes no buffer", Type::TEXTURE, 64, 0, nullptr, nullptr, Kind::NONE, 0, 0},
    };
    for (const BufferCase& row : cases) {
        const D3D12BufferDescriptor descriptor =
            d3d12BufferDescriptor(row.type, 0x10000, row.wholeSize, row.size, row.structured, row.formatted);
        // The kind decides which of cbv, srv and uav holds the answer, so it must match before any
        // of them is read.
        ASSERT_EQ(descriptor.kind, row.kind) << row.name;
        switch (row.kind) {
        case Kind::CONSTANT_BUFFER:
            EXPECT_EQ(descriptor.cbv.SizeInBytes, row.bytesOrElements) << row.name;
            EXPECT_EQ(descriptor.cbv.BufferLocation, 0x10000u) << row.name;
            break;
        case Kind::SHADER_RESOURCE:
            EXPECT_EQ(descriptor.srv.Buffer.NumElements, row.bytesOrElements) << row.name;
            EXPECT_EQ(descriptor.srv.Buffer.FirstElement, row.firstElement) << row.name;
            // Shader-resource views are also checked for the component mapping they carry;
            // unordered-access views have no such field.
            EXPECT_EQ(descriptor.srv.Shader4ComponentMapping, 0x1688u) << row.name;
            break;
        case Kind::UNORDERED_ACCESS:
            EXPECT_EQ(descriptor.uav.Buffer.NumElements, row.bytesOrElements) << row.name;
            EXPECT_EQ(descriptor.uav.Buffer.FirstElement, row.firstElement) << row.name;
            break;
        case Kind::NONE:
            break;
        }
    }
}

// The fixture supplies the device on vkd3d over lavapipe.
class D3D12DescriptorSetTest : public d3d12_test::DeviceTest {};

TEST_F(D3D12DescriptorSetTest, d3d12_descriptor_set_takes_and_returns_its_heap_ranges) {
    // Free counts are read first, so the test compares against what was free and not against the
    // heap sizes.
    const std::uint32_t views = device->viewHeapAllocator->freeCount();
    const std::uint32_t samplers = device->samplerHeapAllocator->freeCount();
    const RenderDescriptorRange ranges[] = {
        {Type::CONSTANT_BUFFER, 1, 0}, {Type::SAMPLER, 2, 1}, {Type::TEXTURE, 1, 2}};
    RenderDescriptorSetDescription desc;
    desc.ranges = ranges;
    desc.rangeCount = 3;
    {
        auto set = downcast<D3D12DescriptorSet>(device->createDescriptorSet(desc));
        ASSERT_TRUE(set->isValid());
        // The constant buffer and the texture make two view slots; the two samplers make two
        // sampler slots, matching the first row of the slot table.
        EXPECT_EQ(set->viewLength, 2u);
        EXPECT_EQ(set->samplerLength, 2u);
        EXPECT_EQ(device->viewHeapAllocator->freeCount(), views - 2);
        EXPECT_EQ(device->samplerHeapAllocator->freeCount(), samplers - 2);

        RenderBufferDescription bufferDesc;
        // A 100-byte constant buffer, which the write views as 256 bytes.
        bufferDesc.size = 100;
        bufferDesc.heapType = RenderHeapType::UPLOAD;
        bufferDesc.flags = RenderBufferFlags::CONSTANT;
        std::unique_ptr<RenderBuffer> buffer = device->createBuffer(bufferDesc);
        RenderSamplerDescription samplerDesc;
        std::unique_ptr<RenderSampler> sampler = device->createSampler(samplerDesc);
        RenderTextureDescription textureDesc;
        textureDesc.dimension = RenderTextureDimension::TEXTURE_2D;
        textureDesc.width = textureDesc.height = 4;
        textureDesc.depth = textureDesc.mipLevels = textureDesc.arraySize = 1;
        textureDesc.format = RenderFormat::R8G8B8A8_UNORM;
        std::unique_ptr<RenderTexture> texture = device->createTexture(textureDesc);
        // Indices follow the ranges in order: 0 the buffer, 1 and 2 the samplers, 3 the texture.
        set->setBuffer(0, buffer.get(), 0, nullptr, nullptr);
        set->setSampler(1, sampler.get());
        set->setSampler(2, sampler.get());
        set->setTexture(3, texture.get(), RenderTextureLayout::SHADER_READ, nullptr);
        // Index 3 is written a second time, now with no texture.
        set->setTexture(3, nullptr, RenderTextureLayout::SHADER_READ, nullptr);
    }
    // Destroying the set must have given back both its view range and its sampler range.
    EXPECT_EQ(device->viewHeapAllocator->freeCount(), views);
    EXPECT_EQ(device->samplerHeapAllocator->freeCount(), samplers);
}

// Past the last slot lie the slots of whichever set was made next.
TEST_F(D3D12DescriptorSetTest, d3d12_descriptor_set_index_past_the_last_slot_is_ignored_with_a_line) {
    // Two constant buffers, so indices 0 and 1 are the set's and index 1 is its last.
    const RenderDescriptorRange ranges[] = {{Type::CONSTANT_BUFFER, 2, 0}};
    RenderDescriptorSetDescription desc;
    desc.ranges = ranges;
    desc.rangeCount = 1;
    std::unique_ptr<RenderDescriptorSet> set = device->createDescriptorSet(desc);
    RenderBufferDescription bufferDesc;
    bufferDesc.size = 256;
    bufferDesc.heapType = RenderHeapType::UPLOAD;
    std::unique_ptr<RenderBuffer> buffer = device->createBuffer(bufferDesc);
    ::testing::internal::CaptureStderr();
    // Writing the last index prints nothing.
    set->setBuffer(1, buffer.get(), 0, nullptr, nullptr);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    ::testing::internal::CaptureStderr();
    // One past the last index prints a single line naming both the index and the last valid one.
    set->setBuffer(2, buffer.get(), 0, nullptr, nullptr);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "Descriptor index 2 is past the set's last descriptor 1; the write is ignored.\n");
}

TEST_F(D3D12DescriptorSetTest, d3d12_descriptor_set_boundless_without_descriptor_indexing_is_refused) {
    // Precondition: this device lacks descriptor indexing, which the device test also checks.
    ASSERT_FALSE(device->getCapabilities().descriptorIndexing);
    const std::uint32_t views = device->viewHeapAllocator->freeCount();
    const RenderDescriptorRange ranges[] = {{Type::TEXTURE, 8192, 0}};
    RenderDescriptorSetDescription desc;
    desc.ranges = ranges;
    desc.rangeCount = 1;
    desc.lastRangeBoundless = true;
    desc.boundlessCount = 300;
    ::testing::internal::CaptureStderr();
    // Creation still returns an object, so it can be asked whether it is valid.
    std::unique_ptr<RenderDescriptorSet> set = device->createDescriptorSet(desc);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "Unable to create a boundless descriptor set: the device lacks descriptor indexing.\n");
    EXPECT_FALSE(set->isValid());
    // A refused set must not have taken any view slots.
    EXPECT_EQ(device->viewHeapAllocator->freeCount(), views);
}

// Each of the device's four heaps taken whole: the set or framebuffer that
// needed a slot there prints one whole line, so whatever is printed next
// starts a line of its own, and is left without the slot; a write into such
// a set goes nowhere.
TEST_F(D3D12DescriptorSetTest, d3d12_descriptor_set_full_heap_leaves_the_object_without_slots) {
    // A 4 by 4 colour target and a depth target of the same size, for framebuffers that each need
    // one slot in a target heap.
    RenderTextureDescription color;
    color.dimension = RenderTextureDimension::TEXTURE_2D;
    color.width = color.height = 4;
    color.depth = color.mipLevels = color.arraySize = 1;
    color.format = RenderFormat::R8G8B8A8_UNORM;
    color.flags = RenderTextureFlags::RENDER_TARGET;
    RenderTextureDescription depth = color;
    depth.format = RenderFormat::D32_FLOAT;
    depth.flags = RenderTextureFlags::DEPTH_TARGET;
    const std::unique_ptr<RenderTexture> colorTexture = device->createTexture(color);
    const std::unique_ptr<RenderTexture> depthTexture = device->createTexture(depth);
    const std::unique_ptr<RenderSampler> sampler = device->createSampler(RenderSamplerDescription{});
    const RenderTexture* colorAttachments[] = {colorTexture.get()};

    // Each makes its object, writes into it where it is a set, and answers
    // whether it is valid.
    auto set = [&](Type type) {
        return [&, type] {
            const RenderDescriptorRange ranges[] = {{type, 1, 0}};
            RenderDescriptorSetDescription desc;
            desc.ranges = ranges;
            desc.rangeCount = 1;
            std::unique_ptr<RenderDescriptorSet> made = device->createDescriptorSet(desc);
            // The rows only use SAMPLER and TEXTURE, so every other type gets a texture write.
            if (type == Type::SAMPLER) {
                made->setSampler(0, sampler.get());
            } else {
                made->setTexture(0, colorTexture.get(), RenderTextureLayout::SHADER_READ, nullptr);
            }
            return made->isValid();
        };
    };
    auto framebuffer = [&](bool depthOnly) {
        return [&, depthOnly] {
            RenderFramebufferDescription desc;
            if (depthOnly) {
                desc.depthAttachment = depthTexture.get();
            } else {
                desc.colorAttachments = colorAttachments;
                desc.colorAttachmentsCount = 1;
            }
            // The framebuffer lives only for this expression; its validity is all that is kept.
            return device->createFramebuffer(desc)->isValid();
        };
    };
    // Each heap allocator paired with an object that needs one slot from it.
    const struct {
        const char* name;
        D3D12DescriptorHeapAllocator* heap;
        std::function<bool()> makeValid;
    } rows[] = {
        {"views", device->viewHeapAllocator.get(), set(Type::TEXTURE)},
        {"samplers", device->samplerHeapAllocator.get(), set(Type::SAMPLER)},
        {"render targets", device->colorTargetHeapAllocator.get(), framebuffer(false)},
        {"depth targets", device->depthTargetHeapAllocator.get(), framebuffer(true)},
    };
    for (const auto& row : rows) {
        // Taking every free slot in one allocation leaves the next request with nowhere to go.
        const std::uint32_t free = row.heap->freeCount();
        const std::uint32_t taken = row.heap->allocate(free);
        // kD3D12NoDescriptorSlot marks a failed allocation; taking the whole free count must
        // itself succeed.
        ASSERT_NE(taken, kD3D12NoDescriptorSlot) << row.name;
        ::testing::internal::CaptureStderr();
        const bool valid = row.makeValid();
        // The marker shows that the failure line ended with a newline: the captured text must be
        // exactly that line followed by the marker's own line. The expected line reads the same
        // for framebuffers as for sets.
        std::fprintf(stderr, "next\n");
        EXPECT_EQ(::testing::internal::GetCapturedStderr(),
                  "Allocator was unable to find free space for the set.\nnext\n")
            << row.name;
        EXPECT_FALSE(valid) << row.name;
        // The slots are returned so the next row, and later tests on the same device, find the
        // heap as it was.
        row.heap->free(taken, free);
        EXPECT_EQ(row.heap->freeCount(), free) << row.name;
    }
}

} // namespace
