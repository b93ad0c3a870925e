#pragma once
// A Direct3D 12 device on vkd3d over lavapipe for one test: made once the
// validation environment is set (vkd3d's own Vulkan instance runs under the
// validation layer too), destroyed before the validation log is read.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "d3d12_device.h"
#include "rhi/render_d3d12.h"
#include "vulkan_validation.h"

namespace d3d12_test {

class DeviceTest : public vulkan_test::ValidatedTest {
protected:
    std::string extraLayerSettings() const override {
        return vulkan_test::synchronizationValidationSetting();
    }

    void SetUp() override {
        ValidatedTest::SetUp();
        if (HasFatalFailure()) return;
        renderInterface = Tarvis::CreateD3D12Interface();
        ASSERT_NE(renderInterface, nullptr);
        std::unique_ptr<Tarvis::RenderDevice> made = renderInterface->createDevice("");
        ASSERT_NE(made, nullptr);
        device.reset(static_cast<Tarvis::D3D12Device*>(made.release()));
    }

    // Objects of the test go first: a fixture that keeps some releases them
    // before calling this.
    void TearDown() override {
        device.reset();
        renderInterface.reset();
        ValidatedTest::TearDown();
    }

    std::unique_ptr<Tarvis::RenderInterface> renderInterface;
    std::unique_ptr<Tarvis::D3D12Device> device;
};

// Owns a downcast of an object a device made.
template <typename D3D12, typename Render> std::unique_ptr<D3D12> downcast(std::unique_ptr<Render> object) {
    return std::unique_ptr<D3D12>(static_cast<D3D12*>(object.release()));
}

} // namespace d3d12_test
