/*
 * Builds the DXGI-shaped factory and adapters on vkd3d. createDxgiFactory opens the Vulkan loader,
 * creates a vkd3d instance wired to this file's thread callbacks and the event signaller, and
 * fetches three instance-level entry points into the factory. enumAdapters1 re-enumerates the
 * physical devices on every call and describes the one at the index. The resulting DxgiAdapter
 * keeps a raw pointer back to the factory and uses its vkd3d instance in createDevice, so the
 * factory must outlive its adapters.
 */
#include "d3d12_dxgi.h"

#include <thread>
#include <vector>

#include "d3d12_event.h"
#include "d3d12_text.h"
#include "volk_loader.h"

namespace Tarvis {

namespace {

// The swap chains of the back end present to X11 windows.
constexpr const char* kInstanceExtensions[] = {"VK_KHR_surface", "VK_KHR_xlib_surface"};
// The only device extension requested for each vkd3d device, so its queues can present.
constexpr const char* kDeviceExtensions[] = {"VK_KHR_swapchain"};

// vkd3d's threads are heap-allocated std::thread objects handed out as opaque pointers. joinThread
// casts back, joins, deletes, and always reports S_OK.
void* createThread(PFN_vkd3d_thread threadMain, void* data) { return new std::thread(threadMain, data); }

HRESULT joinThread(void* thread) {
    auto* joinable = static_cast<std::thread*>(thread);
    joinable->join();
    delete joinable;
    return S_OK;
}

// Yields null when the instance does not know the name; every caller checks for that.
template <typename Function> Function instanceFunction(VkInstance instance, const char* name) {
    return reinterpret_cast<Function>(vkGetInstanceProcAddr(instance, name));
}

} // namespace

DxgiAdapter::DxgiAdapter(DxgiFactory* factory, VkPhysicalDevice physicalDevice, const DxgiAdapterDesc& desc,
                         std::uint64_t driverVersion)
    : factory(factory), physical(physicalDevice), desc(desc), driverVersion(driverVersion) {}

// Never fails: the driver version stored at enumeration is returned as is.
HRESULT DxgiAdapter::checkInterfaceSupport(std::uint64_t& userModeDriverVersion) const {
    userModeDriverVersion = driverVersion;
    return S_OK;
}

HRESULT DxgiAdapter::createDevice(D3D_FEATURE_LEVEL minimumFeatureLevel, ID3D12Device** device) const {
    vkd3d_device_create_info createInfo{};
    createInfo.type = VKD3D_STRUCTURE_TYPE_DEVICE_CREATE_INFO;
    createInfo.minimum_feature_level = minimumFeatureLevel;
    createInfo.instance = factory->instance();
    createInfo.vk_physical_device = physical;
    createInfo.device_extensions = kDeviceExtensions;
    createInfo.device_extension_count = static_cast<std::uint32_t>(std::size(kDeviceExtensions));
    // The created device is written through the caller's pointer; the HRESULT is vkd3d's own.
    return vkd3d_create_device(&createInfo, IID_ID3D12Device, reinterpret_cast<void**>(device));
}

DxgiFactory::~DxgiFactory() {
    // Null when instance creation failed, so only a created instance loses its reference here.
    if (vkd3dInstance != nullptr) vkd3d_instance_decref(vkd3dInstance);
}

HRESULT createDxgiFactory(std::unique_ptr<DxgiFactory>& factory) {
    // Cleared first, so any failure below leaves the caller with no factory.
    factory.reset();
    if (openVulkanLoader() != VK_SUCCESS) return E_FAIL;

    vkd3d_application_info applicationInfo{};
    applicationInfo.type = VKD3D_STRUCTURE_TYPE_APPLICATION_INFO;
    applicationInfo.application_name = "Tarvis";
    applicationInfo.application_version = VK_MAKE_VERSION(1, 0, 0);
    applicationInfo.api_version = VKD3D_API_VERSION_1_2;

    vkd3d_instance_create_info createInfo{};
    createInfo.type = VKD3D_STRUCTURE_TYPE_INSTANCE_CREATE_INFO;
    createInfo.next = &applicationInfo;
    createInfo.pfn_signal_event = signalD3D12Event;
    createInfo.pfn_create_thread = createThread;
    createInfo.pfn_join_thread = joinThread;
    createInfo.wchar_size = sizeof(WCHAR);
    // volk's pointer, so that vkd3d and the Vulkan back end share one loader.
    createInfo.pfn_vkGetInstanceProcAddr = vkGetInstanceProcAddr;
    createInfo.instance_extensions = kInstanceExtensions;
    createInfo.instance_extension_count = static_cast<std::uint32_t>(std::size(kInstanceExtensions));

    // Made with new because the constructor is private to this friend function.
    std::unique_ptr<DxgiFactory> made(new DxgiFactory());
    const HRESULT result = vkd3d_create_instance(&createInfo, &made->vkd3dInstance);
    if (!succeeded(result)) {
        // Nulled so the destructor of `made`, which runs on this return, has no instance to
        // release.
        made->vkd3dInstance = nullptr;
        return result;
    }
    // Instance-level entry points of vkd3d's own instance, fetched into the
    // factory: volkLoadInstance would re-point the Vulkan back end's globals.
    made->vk = vkd3d_instance_get_vk_instance(made->vkd3dInstance);
    made->enumeratePhysicalDevices =
        instanceFunction<PFN_vkEnumeratePhysicalDevices>(made->vk, "vkEnumeratePhysicalDevices");
    made->getPhysicalDeviceProperties =
        instanceFunction<PFN_vkGetPhysicalDeviceProperties>(made->vk, "vkGetPhysicalDeviceProperties");
    made->getPhysicalDeviceMemoryProperties =
        instanceFunction<PFN_vkGetPhysicalDeviceMemoryProperties>(made->vk, "vkGetPhysicalDeviceMemoryProperties");
    if (made->enumeratePhysicalDevices == nullptr || made->getPhysicalDeviceProperties == nullptr ||
        made->getPhysicalDeviceMemoryProperties == nullptr) {
        // On this path `made` is destroyed on return, releasing the instance it already holds, and
        // the caller's factory stays empty.
        return E_FAIL;
    }
    factory = std::move(made);
    return S_OK;
}

HRESULT DxgiFactory::enumAdapters1(std::uint32_t index, std::unique_ptr<DxgiAdapter>& adapter) const {
    adapter.reset();
    std::uint32_t count = 0;
    // A failing count query is reported the same way as the end of the list.
    if (enumeratePhysicalDevices(vk, &count, nullptr) != VK_SUCCESS) return kDxgiErrorNotFound;
    std::vector<VkPhysicalDevice> devices(count);
    const VkResult result = enumeratePhysicalDevices(vk, &count, devices.data());
    // VK_INCOMPLETE is accepted: count then holds how many handles were actually written.
    if (result != VK_SUCCESS && result != VK_INCOMPLETE) return kDxgiErrorNotFound;
    // An index at or past the count is how callers learn the enumeration is over.
    if (index >= count) return kDxgiErrorNotFound;

    VkPhysicalDeviceProperties properties;
    getPhysicalDeviceProperties(devices[index], &properties);
    VkPhysicalDeviceMemoryProperties memory;
    getPhysicalDeviceMemoryProperties(devices[index], &memory);
    DxgiAdapterDesc desc;
    desc.description = utf8ToUtf16(properties.deviceName);
    desc.vendorId = properties.vendorID;
    desc.deviceId = properties.deviceID;
    // Only device-local heaps count, and the largest one wins. For example, device-local heaps of
    // 8 GiB and 256 MiB plus a 16 GiB host heap give 8 GiB; no device-local heap gives 0.
    for (std::uint32_t heap = 0; heap < memory.memoryHeapCount; heap++) {
        if (memory.memoryHeaps[heap].flags & VK_MEMORY_HEAP_DEVICE_LOCAL_BIT) {
            desc.dedicatedVideoMemory = std::max(desc.dedicatedVideoMemory, memory.memoryHeaps[heap].size);
        }
    }
    // const_cast because this method is const while the adapter stores a mutable factory pointer.
    adapter =
        std::make_unique<DxgiAdapter>(const_cast<DxgiFactory*>(this), devices[index], desc, properties.driverVersion);
    return S_OK;
}

} // namespace Tarvis
