/*
 * Creates the DXGI factory and lists the names of the adapters it enumerates. If the factory
 * cannot be created, the interface is invalid. createDevice and CreateD3D12Interface both return
 * null for any object that reports itself invalid.
 */
#include "d3d12_interface.h"

#include "d3d12_device.h"
#include "d3d12_device_choice.h"
#include "d3d12_text.h"
#include "rhi/render_d3d12.h"

namespace Tarvis {

D3D12Interface::D3D12Interface() {
    const HRESULT result = createDxgiFactory(factory);
    // On failure the factory is cleared, so isValid reports false and nothing else is filled in.
    if (!succeeded(result)) {
        factory.reset();
        printD3D12Error("CreateDXGIFactory2", result);
        return;
    }
    tearingAllowed = factory->allowTearing();
    capabilities.shaderFormat = RenderShaderFormat::DXIL;

    std::unique_ptr<DxgiAdapter> adapter;
    // Indices are tried from 0 upward until DXGI reports that there is no adapter at that index.
    for (std::uint32_t i = 0; factory->enumAdapters1(i, adapter) != kDxgiErrorNotFound; i++) {
        const DxgiAdapterDesc& desc = adapter->getDesc1();
        if (d3d12AdapterSkipped(desc.flags)) continue;
        // Each name is a UTF-8 copy of the adapter's UTF-16 description.
        deviceNames.push_back(utf16ToUtf8(desc.description));
    }
}

D3D12Interface::~D3D12Interface() = default;

std::unique_ptr<RenderDevice> D3D12Interface::createDevice(const std::string& preferredDeviceName) {
    auto device = std::make_unique<D3D12Device>(this, preferredDeviceName);
    if (!device->isValid()) return nullptr;
    return device;
}

const std::vector<std::string>& D3D12Interface::getDeviceNames() const { return deviceNames; }

const RenderInterfaceCapabilities& D3D12Interface::getCapabilities() const { return capabilities; }

std::unique_ptr<RenderInterface> CreateD3D12Interface() {
    auto renderInterface = std::make_unique<D3D12Interface>();
    if (!renderInterface->isValid()) return nullptr;
    return renderInterface;
}

} // namespace Tarvis
