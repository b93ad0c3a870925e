#pragma once
// A Vulkan device on lavapipe for one test: made once the validation
// environment is set, destroyed before the validation log is read. QueueTest
// adds a direct queue with one command list and a fence, and turns
// synchronization validation on.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "rhi/render_command_list.h"
#include "rhi/render_command_queue.h"
#include "rhi/render_vulkan.h"
#include "vulkan_device.h"
#include "vulkan_validation.h"

namespace vulkan_test {

class DeviceTest : public ValidatedTest {
protected:
    void SetUp() override {
        ValidatedTest::SetUp();
        if (HasFatalFailure()) return;
        renderInterface = Tarvis::CreateVulkanInterface();
        ASSERT_NE(renderInterface, nullptr);
        std::unique_ptr<Tarvis::RenderDevice> made = renderInterface->createDevice("");
        ASSERT_NE(made, nullptr);
        device.reset(static_cast<Tarvis::VulkanDevice*>(made.release()));
        vulkanDevice = device.get();
    }

    // Objects of the test go first: a fixture that keeps some releases them
    // before calling this.
    void TearDown() override {
        device.reset();
        vulkanDevice = nullptr;
        renderInterface.reset();
        ValidatedTest::TearDown();
    }

    std::unique_ptr<Tarvis::RenderInterface> renderInterface;
    std::unique_ptr<Tarvis::VulkanDevice> device;
    Tarvis::VulkanDevice* vulkanDevice = nullptr;
};

class QueueTest : public DeviceTest {
protected:
    std::string extraLayerSettings() const override {
        return vulkan_test::synchronizationValidationSetting();
    }

    void SetUp() override {
        DeviceTest::SetUp();
        if (HasFatalFailure()) return;
        queue = device->createCommandQueue(Tarvis::RenderCommandListType::DIRECT);
        list = queue->createCommandList();
        fence = device->createCommandFence();
    }

    void TearDown() override {
        fence.reset();
        list.reset();
        queue.reset();
        DeviceTest::TearDown();
    }

    std::unique_ptr<Tarvis::RenderCommandQueue> queue;
    std::unique_ptr<Tarvis::RenderCommandList> list;
    std::unique_ptr<Tarvis::RenderCommandFence> fence;
};

} // namespace vulkan_test
