// The Vulkan interface and device on Mesa's software driver, compared with
// what vulkaninfo reports of the same driver.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "rhi/render_vulkan.h"
#include "saved_environment.h"
#include "vulkan_device.h"
#include "vulkan_device_facts.h"
#include "vulkan_interface.h"
#include "vulkan_sync.h"
#include "vulkan_validation.h"

namespace {

using namespace Tarvis;

using vulkan_test::driverFacts;

// The base fixture's SetUp runs before the interface is made. In TearDown the interface is
// destroyed before the base's TearDown runs.
class VulkanDeviceTest : public vulkan_test::ValidatedTest {
protected:
    void SetUp() override {
        ValidatedTest::SetUp();
        // Headless: nothing here may need an X server.
        ::unsetenv("DISPLAY");
        // CreateVulkanInterface can return null, as the driverless test shows. A fatal failure in
        // SetUp skips the test body.
        renderInterface = CreateVulkanInterface();
        ASSERT_NE(renderInterface, nullptr);
    }

    void TearDown() override {
        renderInterface.reset();
        ValidatedTest::TearDown();
    }

    // This assumes every device from this interface is a VulkanDevice. A null result stays null,
    // so the callers' ASSERT_NE catches it.
    std::unique_ptr<VulkanDevice> makeDevice(const std::string& preferredName = "") {
        std::unique_ptr<RenderDevice> device = renderInterface->createDevice(preferredName);
        return std::unique_ptr<VulkanDevice>(static_cast<VulkanDevice*>(device.release()));
    }

    std::unique_ptr<RenderInterface> renderInterface;
};

// The software driver is the only device listed, and its name must equal the driver facts' name
// exactly.
TEST_F(VulkanDeviceTest, vulkan_device_interface_lists_llvmpipe) {
    EXPECT_EQ(renderInterface->getCapabilities().shaderFormat, RenderShaderFormat::SPIRV);
    const std::map<std::string, std::string> facts = driverFacts();
    ASSERT_EQ(renderInterface->getDeviceNames().size(), 1u);
    EXPECT_EQ(renderInterface->getDeviceNames()[0], facts.at("name"));
    EXPECT_NE(renderInterface->getDeviceNames()[0].find("llvmpipe"), std::string::npos);
}

// A fact of "1" reads as true. facts.at throws on a missing key, which fails the test rather than
// passing it.
TEST_F(VulkanDeviceTest, vulkan_device_records_match_the_driver) {
    const std::map<std::string, std::string> facts = driverFacts();
    auto flag = [&](const char* key) { return facts.at(key) == "1"; };
    std::unique_ptr<VulkanDevice> device = makeDevice();
    ASSERT_NE(device, nullptr);

    const RenderDeviceDescription& description = device->getDescription();
    EXPECT_EQ(description.name, facts.at("name"));
    EXPECT_EQ(description.type, RenderDeviceType::CPU);
    EXPECT_EQ(description.vendor, std::stoul(facts.at("vendor")));
    EXPECT_EQ(description.driverVersion, std::stoull(facts.at("driverVersion")));
    EXPECT_EQ(description.dedicatedVideoMemory, std::stoull(facts.at("dedicatedVideoMemory")));

    const RenderDeviceCapabilities& capabilities = device->getCapabilities();
    EXPECT_EQ(capabilities.geometryShader, flag("geometryShader"));
    EXPECT_EQ(capabilities.sampleLocations, flag("sampleLocations"));
    EXPECT_EQ(capabilities.descriptorIndexing, flag("descriptorIndexing"));
    EXPECT_EQ(capabilities.scalarBlockLayout, flag("scalarBlockLayout"));
    EXPECT_EQ(capabilities.bufferDeviceAddress, flag("bufferDeviceAddress"));
    EXPECT_EQ(capabilities.samplerMirrorClampToEdge, flag("samplerMirrorClampToEdge"));
    EXPECT_EQ(capabilities.presentWait, flag("presentWait"));
    EXPECT_EQ(capabilities.displayTiming, flag("displayTiming"));
    // 0x20000000 bytes is 512 MiB: HDR is preferred only above that much dedicated memory.
    EXPECT_EQ(capabilities.preferHDR, description.dedicatedVideoMemory > 0x20000000u);
    EXPECT_EQ(capabilities.indexTypeUint8, flag("indexTypeUint8"));
    EXPECT_TRUE(capabilities.resolveRegion);
    // Ray tracing is reported only when buffer device address is also available.
    EXPECT_EQ(capabilities.raytracing, flag("raytracing") && flag("bufferDeviceAddress"));
    EXPECT_FALSE(capabilities.raytracingStateUpdate);
    EXPECT_EQ(device->loadStoreOpNoneSupported, flag("loadStoreOpNone"));
    EXPECT_EQ(device->nullDescriptorSupported, flag("nullDescriptor"));
    // A null-descriptor buffer exists exactly when the driver lacks null descriptors.
    EXPECT_EQ(device->nullDescriptorBuffer == nullptr, device->nullDescriptorSupported);
    EXPECT_EQ(device->queueFamilies.size(), std::stoul(facts.at("queueFamilies")));

    // What Mesa 25's lavapipe is known to have and to lack.
    EXPECT_TRUE(capabilities.descriptorIndexing);
    EXPECT_TRUE(capabilities.scalarBlockLayout);
    EXPECT_TRUE(capabilities.bufferDeviceAddress);
    EXPECT_TRUE(capabilities.samplerMirrorClampToEdge);
    EXPECT_FALSE(capabilities.presentWait);
    EXPECT_FALSE(capabilities.displayTiming);
    EXPECT_FALSE(capabilities.sampleLocations);
    EXPECT_TRUE(capabilities.indexTypeUint8);
    // One of the two 8-bit index extensions, never both.
    const std::vector<std::string>& extensions = device->enabledExtensions;
    const auto count = std::count_if(extensions.begin(), extensions.end(), [](const std::string& name) {
        return name == "VK_EXT_index_type_uint8" || name == "VK_KHR_index_type_uint8";
    });
    EXPECT_EQ(count, 1);
}

TEST_F(VulkanDeviceTest, vulkan_device_sample_counts_by_format_kind) {
    const std::map<std::string, std::string> facts = driverFacts();
    std::unique_ptr<VulkanDevice> device = makeDevice();
    ASSERT_NE(device, nullptr);
    // All three depth formats must share one sample-count set, and the colour format has its own.
    const auto depth = static_cast<RenderSampleCounts>(std::stoul(facts.at("depthSamples")));
    const auto colour = static_cast<RenderSampleCounts>(std::stoul(facts.at("colorSamples")));
    EXPECT_EQ(device->getSampleCountsSupported(RenderFormat::D16_UNORM), depth);
    EXPECT_EQ(device->getSampleCountsSupported(RenderFormat::D32_FLOAT), depth);
    EXPECT_EQ(device->getSampleCountsSupported(RenderFormat::D32_FLOAT_S8_UINT), depth);
    EXPECT_EQ(device->getSampleCountsSupported(RenderFormat::R8G8B8A8_UNORM), colour);
    EXPECT_FALSE(device->optionalQueryA());
    EXPECT_FALSE(device->optionalQueryB());
}

// With one family, all three roles map to family 0, and that family holds one queue. The test
// expects that queue's mutex pointer to be null.
TEST_F(VulkanDeviceTest, vulkan_device_queues_of_the_one_family) {
    std::unique_ptr<VulkanDevice> device = makeDevice();
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(device->queueFamilyIndices[0], 0u);
    EXPECT_EQ(device->queueFamilyIndices[1], 0u);
    EXPECT_EQ(device->queueFamilyIndices[2], 0u);
    ASSERT_EQ(device->queueFamilies[0].queues.size(), 1u);
    EXPECT_NE(device->queueFamilies[0].queues[0].vk, VK_NULL_HANDLE);
    EXPECT_EQ(device->queueFamilies[0].queues[0].mutex, nullptr);
}

// An empty name, the exact name and an unknown name all end on the one device, because an
// unmatched name falls back to the normal choice.
TEST_F(VulkanDeviceTest, vulkan_device_preferred_names) {
    const std::string name = renderInterface->getDeviceNames().at(0);
    for (const std::string& preferred : {std::string(), name, std::string("No Such GPU")}) {
        std::unique_ptr<VulkanDevice> device = makeDevice(preferred);
        ASSERT_NE(device, nullptr) << preferred;
        EXPECT_EQ(device->getDescription().name, name) << preferred;
    }
}

// vkGetFenceStatus returns VK_NOT_READY for a fence that has not been signalled, so a new fence
// must start unsignalled.
TEST_F(VulkanDeviceTest, vulkan_device_fences_start_unsignalled) {
    std::unique_ptr<VulkanDevice> device = makeDevice();
    ASSERT_NE(device, nullptr);
    std::unique_ptr<RenderCommandFence> fence = device->createCommandFence();
    std::unique_ptr<RenderCommandSemaphore> semaphore = device->createCommandSemaphore();
    const VkFence vkFence = static_cast<VulkanCommandFence*>(fence.get())->vk;
    ASSERT_NE(vkFence, VK_NULL_HANDLE);
    EXPECT_NE(static_cast<VulkanCommandSemaphore*>(semaphore.get())->vk, VK_NULL_HANDLE);
    EXPECT_EQ(vkGetFenceStatus(device->vk, vkFence), VK_NOT_READY);
}

// Each createDevice call yields its own VkDevice, and destroying the first must leave the second
// able to create objects.
TEST_F(VulkanDeviceTest, vulkan_device_two_devices_on_one_interface) {
    std::unique_ptr<VulkanDevice> first = makeDevice();
    std::unique_ptr<VulkanDevice> second = makeDevice();
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_NE(first->vk, second->vk);
    first.reset();
    std::unique_ptr<RenderCommandFence> fence = second->createCommandFence();
    EXPECT_NE(static_cast<VulkanCommandFence*>(fence.get())->vk, VK_NULL_HANDLE);
}

// Without a driver the loader lists none of the surface extensions.
TEST(vulkan_device_without_driver, interface_is_null_with_its_lines) {
    // The three variables are held for this test's scope. Both the current and the older
    // driver-list variables point at a path that does not exist, so the loader finds no driver.
    // Unsetting VK_INSTANCE_LAYERS keeps layers from contributing extensions.
    const test_env::SavedEnvironment saved{"VK_DRIVER_FILES", "VK_ICD_FILENAMES", "VK_INSTANCE_LAYERS"};
    ::setenv("VK_DRIVER_FILES", "/nonexistent/icd.json", 1);
    ::setenv("VK_ICD_FILENAMES", "/nonexistent/icd.json", 1);
    ::unsetenv("VK_INSTANCE_LAYERS");
    ::testing::internal::CaptureStderr();
    // Only interface creation runs while stderr is captured, so the captured text is exactly what
    // it printed.
    std::unique_ptr<RenderInterface> renderInterface = CreateVulkanInterface();
    const std::string printed = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(renderInterface, nullptr);
    // Each required extension is reported on its own line, followed by one summary line, and every
    // line ends in a newline.
    EXPECT_NE(printed.find("Missing required extension: VK_KHR_surface.\n"), std::string::npos) << printed;
    EXPECT_NE(printed.find("Missing required extension: VK_KHR_xlib_surface.\n"), std::string::npos) << printed;
    EXPECT_NE(printed.find("Unable to create instance. Required extensions are missing.\n"), std::string::npos)
        << printed;
}

} // namespace
