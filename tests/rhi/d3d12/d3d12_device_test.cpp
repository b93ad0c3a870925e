// The Direct3D 12 interface and device on vkd3d over Mesa's software driver,
// compared with what vulkaninfo reports of the same driver.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <string>

#include "d3d12_buffer.h"
#include "d3d12_device.h"
#include "d3d12_device_fixture.h"
#include "d3d12_interface.h"
#include "d3d12_pool.h"
#include "d3d12_sync.h"
#include "rhi/render_d3d12.h"
#include "vulkan_device_facts.h"

namespace {

using namespace Tarvis;
using d3d12_test::downcast;

using vulkan_test::driverFacts;

// Fixture for the device tests; the base class supplies renderInterface and device.
class D3D12DeviceTest : public d3d12_test::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        // Headless: nothing here may need an X server.
        ::unsetenv("DISPLAY");
    }
};

// Exactly one device is listed; its name is the one vulkaninfo reports, and rfind from position 0
// checks that it begins with llvmpipe.
TEST_F(D3D12DeviceTest, d3d12_device_interface_lists_llvmpipe) {
    EXPECT_EQ(renderInterface->getCapabilities().shaderFormat, RenderShaderFormat::DXIL);
    const std::map<std::string, std::string> facts = driverFacts();
    ASSERT_EQ(renderInterface->getDeviceNames().size(), 1u);
    EXPECT_EQ(renderInterface->getDeviceNames()[0], facts.at("name"));
    EXPECT_EQ(renderInterface->getDeviceNames()[0].rfind("llvmpipe", 0), 0u);
    const auto* d3d12Interface = static_cast<D3D12Interface*>(renderInterface.get());
    EXPECT_TRUE(d3d12Interface->tearingAllowed);
    // Lavapipe is a CPU device, and still not a software adapter.
    std::unique_ptr<DxgiAdapter> adapter;
    // Results of zero or above are success. Adapter 0 must report no flags, so it is neither
    // software nor remote.
    ASSERT_GE(d3d12Interface->factory->enumAdapters1(0, adapter), 0);
    EXPECT_EQ(adapter->getDesc1().flags, 0u);
    // Asking past the only adapter gives not-found and clears the out pointer.
    EXPECT_EQ(d3d12Interface->factory->enumAdapters1(1, adapter), kDxgiErrorNotFound);
    EXPECT_EQ(adapter, nullptr);
}

// Vendor, driver version and dedicated memory are parsed from the driver facts' decimal strings
// and must match the description exactly.
TEST_F(D3D12DeviceTest, d3d12_device_records_match_the_driver) {
    const std::map<std::string, std::string> facts = driverFacts();
    const RenderDeviceDescription& description = device->getDescription();
    EXPECT_EQ(description.name, facts.at("name"));
    EXPECT_EQ(description.type, RenderDeviceType::UNKNOWN);
    EXPECT_EQ(description.vendor, std::stoul(facts.at("vendor")));
    EXPECT_EQ(description.driverVersion, std::stoull(facts.at("driverVersion")));
    EXPECT_EQ(description.dedicatedVideoMemory, std::stoull(facts.at("dedicatedVideoMemory")));

    const RenderDeviceCapabilities& capabilities = device->getCapabilities();
    EXPECT_TRUE(capabilities.geometryShader);
    EXPECT_TRUE(capabilities.scalarBlockLayout);
    EXPECT_TRUE(capabilities.bufferDeviceAddress);
    EXPECT_TRUE(capabilities.presentWait);
    // 0x20000000 is 512 MiB, the same strict threshold that RenderPreferHDRFor is tested against.
    EXPECT_EQ(capabilities.preferHDR, description.dedicatedVideoMemory > 0x20000000u);
    EXPECT_FALSE(capabilities.indexTypeUint8);
    // What vkd3d 1.2 is known to lack.
    EXPECT_FALSE(capabilities.raytracing);
    EXPECT_FALSE(capabilities.raytracingStateUpdate);
    EXPECT_FALSE(capabilities.sampleLocations);
    EXPECT_FALSE(capabilities.resolveRegion);
    EXPECT_FALSE(capabilities.descriptorIndexing);
    EXPECT_FALSE(capabilities.samplerMirrorClampToEdge);
    EXPECT_FALSE(capabilities.displayTiming);
    EXPECT_EQ(capabilities.shaderModel, 0x51u);
    // Timestamps tick at one billion per second.
    EXPECT_EQ(device->timestampFrequency, 1000000000u);
    EXPECT_EQ(device->rtDummyGlobalPipelineLayout, nullptr);
    EXPECT_EQ(device->rtDummyLocalPipelineLayout, nullptr);
    EXPECT_FALSE(device->optionalQueryA());
    EXPECT_FALSE(device->optionalQueryB());
}

// Only counts 1 and 4 are offered for this format.
TEST_F(D3D12DeviceTest, d3d12_device_sample_counts) {
    EXPECT_EQ(device->getSampleCountsSupported(RenderFormat::R8G8B8A8_UNORM),
              RenderSampleCounts::COUNT_1 | RenderSampleCounts::COUNT_4);
}

// The four heaps in the device's order: views, samplers, colour targets, depth targets, each with
// its size and whether shaders can see it.
TEST_F(D3D12DeviceTest, d3d12_device_heaps_in_order_and_size) {
    struct Expected {
        const D3D12DescriptorHeapAllocator* heap;
        std::uint32_t size;
        bool shaderVisible;
    };
    const Expected heaps[] = {{device->viewHeapAllocator.get(), 65536, true},
                              {device->samplerHeapAllocator.get(), 1024, true},
                              {device->colorTargetHeapAllocator.get(), 16384, false},
                              {device->depthTargetHeapAllocator.get(), 16384, false}};
    for (const Expected& expected : heaps) {
        ASSERT_NE(expected.heap, nullptr);
        ASSERT_TRUE(expected.heap->heap);
        EXPECT_EQ(expected.heap->freeCount(), expected.size);
        // Only the shader-visible heaps have a GPU start address; the target heaps report zero.
        EXPECT_EQ(expected.heap->gpuStart.ptr != 0, expected.shaderVisible);
        // Handles are spaced one increment apart: slot 3 is the CPU start plus three increments.
        EXPECT_EQ(expected.heap->getCPUHandleAt(3).ptr, expected.heap->cpuStart.ptr + 3 * expected.heap->incrementSize);
    }
}

// With unified memory, GPU_UPLOAD buffers come from the device's custom pool, on a custom heap the
// CPU can reach.
TEST_F(D3D12DeviceTest, d3d12_device_unified_memory_places_gpu_upload_buffers_in_the_custom_pool) {
    ASSERT_TRUE(device->unifiedMemory);
    ASSERT_NE(device->customPool, nullptr);
    ASSERT_TRUE(device->customPool->isValid());
    RenderBufferDescription desc;
    desc.size = 1024;
    desc.heapType = RenderHeapType::GPU_UPLOAD;
    auto buffer = downcast<D3D12Buffer>(device->createBuffer(desc));
    ASSERT_TRUE(buffer->isValid());
    // The buffer's allocation must belong to the same pool object the device owns.
    EXPECT_EQ(buffer->allocation->getPool(), device->customPool->pool.get());
    // The heap vkd3d placed it in: the upload heap's custom properties.
    D3D12_HEAP_PROPERTIES properties{};
    D3D12_HEAP_FLAGS flags{};
    ASSERT_GE(buffer->d3d->GetHeapProperties(&properties, &flags), 0);
    EXPECT_EQ(properties.Type, D3D12_HEAP_TYPE_CUSTOM);
    EXPECT_NE(properties.CPUPageProperty, D3D12_CPU_PAGE_PROPERTY_NOT_AVAILABLE);
    // Host-visible: written and read back through a mapping.
    auto* words = static_cast<std::uint32_t*>(buffer->map(0, nullptr));
    ASSERT_NE(words, nullptr);
    // A value written through the mapping reads back unchanged before the unmap.
    words[0] = 0xC0FFEE;
    EXPECT_EQ(words[0], 0xC0FFEEu);
    buffer->unmap(0, nullptr);
}

// An empty name, the device's own name and an unknown name each still create a device, and it is
// always the one listed.
TEST_F(D3D12DeviceTest, d3d12_device_preferred_names) {
    const std::string name = renderInterface->getDeviceNames().at(0);
    for (const std::string& preferred : {std::string(), name, std::string("No Such GPU")}) {
        std::unique_ptr<RenderDevice> made = renderInterface->createDevice(preferred);
        ASSERT_NE(made, nullptr) << preferred;
        EXPECT_EQ(made->getDescription().name, name) << preferred;
    }
}

// The fence's event is ours: vkd3d signals it through the instance's
// callback once the fence reaches the value it was set for.
TEST_F(D3D12DeviceTest, d3d12_device_fence_event_is_signalled_by_vkd3d) {
    // A new fence has completed 0 and waits for 1 next; a new semaphore reports 1 completed.
    auto fence = downcast<D3D12CommandFence>(device->createCommandFence());
    auto semaphore = downcast<D3D12CommandSemaphore>(device->createCommandSemaphore());
    ASSERT_TRUE(fence->isValid());
    ASSERT_TRUE(semaphore->isValid());
    EXPECT_EQ(fence->d3d->GetCompletedValue(), 0u);
    EXPECT_EQ(semaphore->d3d->GetCompletedValue(), 1u);
    EXPECT_EQ(fence->fenceValue, 1u);

    // A zero wait must fail before the event is armed and again after, while value 1 has not been
    // reached.
    EXPECT_FALSE(fence->fenceEvent.waitFor(std::chrono::milliseconds(0)));
    ASSERT_GE(fence->d3d->SetEventOnCompletion(1, fence->fenceEvent.handle()), 0);
    EXPECT_FALSE(fence->fenceEvent.waitFor(std::chrono::milliseconds(0)));
    ASSERT_GE(fence->d3d->Signal(1), 0);
    // Up to 10 seconds are allowed for vkd3d to set the event once the signal lands.
    EXPECT_TRUE(fence->fenceEvent.waitFor(std::chrono::seconds(10)));
    // Auto-reset: the signal was taken.
    EXPECT_FALSE(fence->fenceEvent.waitFor(std::chrono::milliseconds(0)));
}

// ID3D12Device1 is refused with E_NOINTERFACE.
TEST_F(D3D12DeviceTest, d3d12_device_later_interfaces_are_not_offered) {
    D3D12Ref<ID3D12Device1> later;
    EXPECT_EQ(device->d3d->QueryInterface(IID_ID3D12Device1, later.putVoid()), E_NOINTERFACE);
}

} // namespace
