#pragma once
// The DXGI layer: what the back end asks of DXGI, answered over vkd3d. The
// factory is vkd3d's instance (a VkInstance of its own), the adapters are
// that instance's physical devices in enumeration order, and an adapter makes
// its ID3D12Device through vkd3d_create_device.

#include <cstdint>
#include <memory>
#include <string>

#include "d3d12_api.h"

namespace Tarvis {

// EnumAdapters1's answer after the last adapter.
inline constexpr HRESULT kDxgiErrorNotFound = static_cast<HRESULT>(0x887A0002u);

// The flag bits of an adapter description.
inline constexpr std::uint32_t kDxgiAdapterFlagRemote = 0x1;
inline constexpr std::uint32_t kDxgiAdapterFlagSoftware = 0x2;

// DXGI_ADAPTER_DESC1 as far as the back end reads it.
struct DxgiAdapterDesc {
    std::u16string description;
    std::uint32_t vendorId = 0;
    std::uint32_t deviceId = 0;
    // The largest device-local memory heap.
    std::uint64_t dedicatedVideoMemory = 0;
    // Never SOFTWARE: Vulkan's CPU devices (lavapipe) are the only adapters
    // there are on a machine without a GPU, and a software bit would make
    // the device skip them.
    std::uint32_t flags = 0;
};

class DxgiFactory;

class DxgiAdapter {
public:
    DxgiAdapter(DxgiFactory* factory, VkPhysicalDevice physicalDevice, const DxgiAdapterDesc& desc,
                std::uint64_t driverVersion);

    const DxgiAdapterDesc& getDesc1() const { return desc; }
    // The user-mode driver version of the DXGI device interface: the Vulkan
    // driver version. Always answers.
    HRESULT checkInterfaceSupport(std::uint64_t& userModeDriverVersion) const;
    // An ID3D12Device (the only interface vkd3d 1.2 makes) on this adapter,
    // with the swap-chain extension its queues present with.
    HRESULT createDevice(D3D_FEATURE_LEVEL minimumFeatureLevel, ID3D12Device** device) const;

    VkPhysicalDevice physicalDevice() const { return physical; }

private:
    DxgiFactory* factory;
    VkPhysicalDevice physical;
    DxgiAdapterDesc desc;
    std::uint64_t driverVersion;
};

class DxgiFactory {
public:
    ~DxgiFactory();
    DxgiFactory(const DxgiFactory&) = delete;
    DxgiFactory& operator=(const DxgiFactory&) = delete;

    // The adapter at `index`, or kDxgiErrorNotFound past the last one.
    HRESULT enumAdapters1(std::uint32_t index, std::unique_ptr<DxgiAdapter>& adapter) const;
    // Presenting with tearing: the layer's swap chains present in Vulkan's
    // IMMEDIATE mode for it, where the surface offers that mode.
    bool allowTearing() const { return true; }

    vkd3d_instance* instance() const { return vkd3dInstance; }
    VkInstance vkInstance() const { return vk; }

private:
    friend HRESULT createDxgiFactory(std::unique_ptr<DxgiFactory>& factory);
    DxgiFactory() = default;

    vkd3d_instance* vkd3dInstance = nullptr; // one reference, owned
    VkInstance vk = VK_NULL_HANDLE;
    PFN_vkEnumeratePhysicalDevices enumeratePhysicalDevices = nullptr;
    PFN_vkGetPhysicalDeviceProperties getPhysicalDeviceProperties = nullptr;
    PFN_vkGetPhysicalDeviceMemoryProperties getPhysicalDeviceMemoryProperties = nullptr;
};

// CreateDXGIFactory2: opens the Vulkan loader and creates vkd3d's instance
// with the surface extensions, our event and thread callbacks and 16-bit
// WCHARs. Fails with E_FAIL when the loader cannot be opened, otherwise with
// vkd3d's answer.
HRESULT createDxgiFactory(std::unique_ptr<DxgiFactory>& factory);

} // namespace Tarvis
