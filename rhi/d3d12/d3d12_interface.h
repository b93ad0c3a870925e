#pragma once
// D3D12Interface: the DXGI factory (vkd3d's instance here) and the list of
// the hardware adapters it sees.

#include <memory>
#include <string>
#include <vector>

#include "d3d12_dxgi.h"
#include "rhi/render_interface.h"

namespace Tarvis {

struct D3D12Interface : RenderInterface {
    std::unique_ptr<DxgiFactory> factory; // null when it could not be created
    RenderInterfaceCapabilities capabilities;
    std::vector<std::string> deviceNames;
    bool tearingAllowed = false; // read by swap chains

    D3D12Interface();
    ~D3D12Interface() override;
    D3D12Interface(const D3D12Interface&) = delete;
    D3D12Interface& operator=(const D3D12Interface&) = delete;

    std::unique_ptr<RenderDevice> createDevice(const std::string& preferredDeviceName) override;
    const std::vector<std::string>& getDeviceNames() const override;
    const RenderInterfaceCapabilities& getCapabilities() const override;

    bool isValid() const override { return factory != nullptr; }
};

} // namespace Tarvis
