/*
 * Builds the Vulkan logical device in one long constructor: it picks a physical device, checks its
 * extensions, asks which optional features and properties those extensions offer, enables only the
 * feature groups that are fully reported, creates the device with one queue request per used
 * family, fetches the queues and sets up the memory allocator. From the reported features and
 * heaps it fills the description and capabilities the getters return. A failure before
 * vkCreateDevice succeeds prints to stderr and returns with vk null, so isValid is how callers
 * learn of it. FeatureChain links the same QueriedFeatures records twice, first for the query and
 * then for creation.
 */
#include "vulkan_device.h"

#include <algorithm>
#include <cstring>

#include "rhi/render_descriptions.h"
#include "vulkan_device_choice.h"
#include "vulkan_extensions.h"
#include "vulkan_interface.h"

namespace Tarvis {

namespace {

// Two-call enumeration: count, then fill. Any result but VK_SUCCESS, VK_INCOMPLETE included,
// yields an empty list; the final resize trims to the count the second call wrote.
std::vector<VkExtensionProperties> deviceExtensions(VkPhysicalDevice physicalDevice) {
    std::uint32_t count = 0;
    if (vkEnumerateDeviceExtensionProperties(physicalDevice, nullptr, &count, nullptr) != VK_SUCCESS) return {};
    std::vector<VkExtensionProperties> extensions(count);
    if (vkEnumerateDeviceExtensionProperties(physicalDevice, nullptr, &count, extensions.data()) != VK_SUCCESS) {
        return {};
    }
    extensions.resize(count);
    return extensions;
}

// Same two-call pattern; this query returns no result code, so nothing here can fail.
std::vector<VkQueueFamilyProperties> queueFamilyProperties(VkPhysicalDevice physicalDevice) {
    std::uint32_t count = 0;
    vkGetPhysicalDeviceQueueFamilyProperties(physicalDevice, &count, nullptr);
    std::vector<VkQueueFamilyProperties> families(count);
    vkGetPhysicalDeviceQueueFamilyProperties(physicalDevice, &count, families.data());
    families.resize(count);
    return families;
}

// VK_PHYSICAL_DEVICE_TYPE_OTHER and any unlisted value become UNKNOWN.
RenderDeviceType toRenderDeviceType(VkPhysicalDeviceType type) {
    switch (type) {
    case VK_PHYSICAL_DEVICE_TYPE_INTEGRATED_GPU:
        return RenderDeviceType::INTEGRATED;
    case VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU:
        return RenderDeviceType::DISCRETE;
    case VK_PHYSICAL_DEVICE_TYPE_VIRTUAL_GPU:
        return RenderDeviceType::VIRTUAL;
    case VK_PHYSICAL_DEVICE_TYPE_CPU:
        return RenderDeviceType::CPU;
    default:
        return RenderDeviceType::UNKNOWN;
    }
}

// Links records into a pNext chain in the order they are added.
class FeatureChain {
public:
    // tail is the pNext slot the next record is written into; it starts at the head record's
    // pNext.
    explicit FeatureChain(void** head) : tail(head) {}

    template <typename Record> void add(Record& record) {
        // Clearing the record's own pNext makes the newest record end the chain and drops any link
        // from an earlier chain, so a record can move from the query chain to the creation chain,
        // but it belongs to only one chain at a time.
        record.pNext = nullptr;
        *tail = &record;
        tail = &record.pNext;
    }

private:
    void** tail;
};

// What the device reports for the extensions it enables; each record is
// queried only when its extensions are on.
struct QueriedFeatures {
    // core heads the query chain; only its plain features field reaches vkCreateDevice, through
    // pEnabledFeatures.
    VkPhysicalDeviceFeatures2 core =
        vulkanRecord<VkPhysicalDeviceFeatures2>(VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2);
    VkPhysicalDeviceDescriptorIndexingFeatures descriptorIndexing =
        vulkanRecord<VkPhysicalDeviceDescriptorIndexingFeatures>(
            VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_DESCRIPTOR_INDEXING_FEATURES);
    VkPhysicalDeviceScalarBlockLayoutFeatures scalarBlockLayout =
        vulkanRecord<VkPhysicalDeviceScalarBlockLayoutFeatures>(
            VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_SCALAR_BLOCK_LAYOUT_FEATURES);
    VkPhysicalDevicePresentIdFeaturesKHR presentId =
        vulkanRecord<VkPhysicalDevicePresentIdFeaturesKHR>(VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PRESENT_ID_FEATURES_KHR);
    VkPhysicalDevicePresentWaitFeaturesKHR presentWait = vulkanRecord<VkPhysicalDevicePresentWaitFeaturesKHR>(
        VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PRESENT_WAIT_FEATURES_KHR);
    VkPhysicalDeviceRobustness2FeaturesEXT robustness2 = vulkanRecord<VkPhysicalDeviceRobustness2FeaturesEXT>(
        VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_ROBUSTNESS_2_FEATURES_EXT);
    VkPhysicalDeviceBufferDeviceAddressFeatures bufferDeviceAddress =
        vulkanRecord<VkPhysicalDeviceBufferDeviceAddressFeatures>(
            VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_BUFFER_DEVICE_ADDRESS_FEATURES);
    VkPhysicalDevicePortabilitySubsetFeaturesKHR portabilitySubset =
        vulkanRecord<VkPhysicalDevicePortabilitySubsetFeaturesKHR>(
            VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PORTABILITY_SUBSET_FEATURES_KHR);
    VkPhysicalDeviceRayTracingPipelineFeaturesKHR rtPipeline =
        vulkanRecord<VkPhysicalDeviceRayTracingPipelineFeaturesKHR>(
            VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_RAY_TRACING_PIPELINE_FEATURES_KHR);
    VkPhysicalDeviceAccelerationStructureFeaturesKHR accelerationStructure =
        vulkanRecord<VkPhysicalDeviceAccelerationStructureFeaturesKHR>(
            VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_ACCELERATION_STRUCTURE_FEATURES_KHR);
    // The promoted extension kept the record and its structure type.
    VkPhysicalDeviceIndexTypeUint8FeaturesEXT indexTypeUint8 = vulkanRecord<VkPhysicalDeviceIndexTypeUint8FeaturesEXT>(
        VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_INDEX_TYPE_UINT8_FEATURES_EXT);
};

// One extension for 8-bit indices is enough: the EXT one where both are
// offered, as the Vulkan headers here know only its names.
void keepOneIndexTypeUint8Extension(std::vector<std::string>& extensions) {
    // The find inside erase cannot miss, since both already found the entry; only its first
    // occurrence is removed.
    const bool both = std::find(extensions.begin(), extensions.end(), "VK_EXT_index_type_uint8") != extensions.end() &&
                      std::find(extensions.begin(), extensions.end(), "VK_KHR_index_type_uint8") != extensions.end();
    if (both) {
        extensions.erase(std::find(extensions.begin(), extensions.end(), "VK_KHR_index_type_uint8"));
    }
}

} // namespace

VulkanDevice::VulkanDevice(VulkanInterface* renderInterface, const std::string& preferredDeviceName)
    : renderInterface(renderInterface) {
    // Every early return below leaves vk null, with no allocator, queues or capabilities set.
    const std::vector<VkPhysicalDevice> physicalDevices = enumerateVulkanPhysicalDevices(renderInterface->instance);
    if (physicalDevices.empty()) {
        std::fprintf(stderr, "Unable to find devices that support Vulkan.\n");
        return;
    }

    std::vector<VulkanPhysicalDeviceCandidate> candidates;
    // Properties are kept per candidate in the same order as physicalDevices, so the chosen index
    // picks both the handle and its properties without a second query.
    std::vector<VkPhysicalDeviceProperties> candidateProperties(physicalDevices.size());
    for (std::size_t i = 0; i < physicalDevices.size(); i++) {
        vkGetPhysicalDeviceProperties(physicalDevices[i], &candidateProperties[i]);
        candidates.push_back({candidateProperties[i].deviceName, candidateProperties[i].deviceType});
    }
    const int chosen = chooseVulkanPhysicalDevice(candidates, preferredDeviceName);
    if (chosen < 0) {
        std::fprintf(stderr, "Unable to find a device with the required features.\n");
        return;
    }
    physicalDevice = physicalDevices[chosen];
    const VkPhysicalDeviceProperties& chosenProperties = candidateProperties[chosen];
    description.name = chosenProperties.deviceName;
    description.type = toRenderDeviceType(chosenProperties.deviceType);
    description.vendor = chosenProperties.vendorID;
    description.driverVersion = chosenProperties.driverVersion;

    // Missing required extensions abort creation; check.enabled becomes the list passed to
    // vkCreateDevice.
    const VulkanExtensionCheck check =
        checkVulkanExtensions(deviceExtensions(physicalDevice), RequiredDeviceExtensions, OptionalDeviceExtensions);
    if (!check.missing.empty()) {
        for (const std::string& name : check.missing) {
            std::fprintf(stderr, "Missing required extension: %s.\n", name.c_str());
        }
        std::fprintf(stderr, "Unable to create device. Required extensions are missing.\n");
        return;
    }
    enabledExtensions = check.enabled;
    // Pruned before the enabled lambda reads it, so indexTypeUint8Extension below still holds when
    // only the EXT name is left.
    keepOneIndexTypeUint8Extension(enabledExtensions);
    auto enabled = [&](const char* name) {
        return std::find(enabledExtensions.begin(), enabledExtensions.end(), name) != enabledExtensions.end();
    };
    // Present id and present wait are queried and enabled only as a pair, as are the two
    // ray-tracing records.
    const bool presentIdAndWait = enabled("VK_KHR_present_id") && enabled("VK_KHR_present_wait");
    const bool rayTracingExtensions =
        enabled("VK_KHR_ray_tracing_pipeline") && enabled("VK_KHR_acceleration_structure");
    const bool sampleLocationsExtension = enabled("VK_EXT_sample_locations");
    const bool indexTypeUint8Extension = enabled("VK_EXT_index_type_uint8") || enabled("VK_KHR_index_type_uint8");

    // This member copy keeps the limits that getSampleCountsSupported reads.
    vkGetPhysicalDeviceProperties(physicalDevice, &physicalDeviceProperties);

    // Records left out of this query keep the values vulkanRecord gave them, and the flags read
    // further down come from these records either way.
    QueriedFeatures features;
    {
        FeatureChain chain(&features.core.pNext);
        if (enabled("VK_EXT_descriptor_indexing")) chain.add(features.descriptorIndexing);
        if (enabled("VK_EXT_scalar_block_layout")) chain.add(features.scalarBlockLayout);
        if (presentIdAndWait) {
            chain.add(features.presentId);
            chain.add(features.presentWait);
        }
        if (enabled("VK_EXT_robustness2")) chain.add(features.robustness2);
        if (enabled("VK_KHR_buffer_device_address")) chain.add(features.bufferDeviceAddress);
        if (enabled("VK_KHR_portability_subset")) chain.add(features.portabilitySubset);
        if (rayTracingExtensions) {
            chain.add(features.rtPipeline);
            chain.add(features.accelerationStructure);
        }
        if (indexTypeUint8Extension) chain.add(features.indexTypeUint8);
        // One call fills core.features and every record linked behind core.pNext.
        vkGetPhysicalDeviceFeatures2(physicalDevice, &features.core);
    }

    {
        VkPhysicalDeviceProperties2 properties =
            vulkanRecord<VkPhysicalDeviceProperties2>(VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PROPERTIES_2);
        FeatureChain chain(&properties.pNext);
        // sType is set directly because these members are value-initialised, not made by
        // vulkanRecord; a member left out of the chain stays zero, so without the sample-locations
        // extension sampleLocationSampleCounts is 0 and the capability below is false.
        rtPipelineProperties.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_RAY_TRACING_PIPELINE_PROPERTIES_KHR;
        sampleLocationProperties.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_SAMPLE_LOCATIONS_PROPERTIES_EXT;
        if (rayTracingExtensions) chain.add(rtPipelineProperties);
        if (sampleLocationsExtension) chain.add(sampleLocationProperties);
        vkGetPhysicalDeviceProperties2(physicalDevice, &properties);
        // Unlinked afterwards so neither member keeps pointing at the other once the query is
        // done.
        rtPipelineProperties.pNext = nullptr;
        sampleLocationProperties.pNext = nullptr;
    }

    // Only records whose key features are on go to device creation; a kept
    // record enables everything the device reported in it.
    const bool rayTracing =
        features.rtPipeline.rayTracingPipeline && features.accelerationStructure.accelerationStructure;
    // Descriptor indexing counts only when all three of these features are reported; the record's
    // other reported flags are then enabled with it.
    const bool descriptorIndexing = features.descriptorIndexing.descriptorBindingPartiallyBound &&
                                    features.descriptorIndexing.descriptorBindingVariableDescriptorCount &&
                                    features.descriptorIndexing.runtimeDescriptorArray;
    // Both must be reported; one alone enables neither record.
    const bool presentWait = features.presentId.presentId && features.presentWait.presentWait;
    nullDescriptorSupported = features.robustness2.nullDescriptor;
    // Rebuilt from the same records in a new order; each add rewrites pNext, so the query links no
    // longer matter. core is not linked here.
    void* creationChain = nullptr;
    {
        FeatureChain chain(&creationChain);
        if (rayTracing) {
            chain.add(features.rtPipeline);
            chain.add(features.accelerationStructure);
        }
        if (descriptorIndexing) chain.add(features.descriptorIndexing);
        if (features.scalarBlockLayout.scalarBlockLayout) chain.add(features.scalarBlockLayout);
        if (presentWait) {
            chain.add(features.presentId);
            chain.add(features.presentWait);
        }
        if (nullDescriptorSupported) chain.add(features.robustness2);
        if (features.bufferDeviceAddress.bufferDeviceAddress) chain.add(features.bufferDeviceAddress);
        // Chained whenever the extension is enabled, whatever its flags report, unlike the records
        // above.
        if (enabled("VK_KHR_portability_subset")) chain.add(features.portabilitySubset);
        if (features.indexTypeUint8.indexTypeUint8) chain.add(features.indexTypeUint8);
    }

    const std::vector<VkQueueFamilyProperties> familyProperties = queueFamilyProperties(physicalDevice);
    const VulkanQueueFamilyChoice familyChoice = chooseVulkanQueueFamilies(familyProperties);
    // Slots 0, 1 and 2 are direct, compute and copy; two or all three may name the same family.
    queueFamilyIndices[0] = familyChoice.direct;
    queueFamilyIndices[1] = familyChoice.compute;
    queueFamilyIndices[2] = familyChoice.copy;

    // Every request asks for at most four queues, all of equal priority.
    static constexpr float kPriorities[4] = {1.0f, 1.0f, 1.0f, 1.0f};
    std::vector<VkDeviceQueueCreateInfo> queueInfos;
    for (const VulkanQueueRequest& request : vulkanQueueRequests(familyProperties, familyChoice)) {
        VkDeviceQueueCreateInfo queueInfo =
            vulkanRecord<VkDeviceQueueCreateInfo>(VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO);
        queueInfo.queueFamilyIndex = request.family;
        queueInfo.queueCount = request.count;
        queueInfo.pQueuePriorities = kPriorities;
        queueInfos.push_back(queueInfo);
    }

    // These pointers reach into enabledExtensions' strings, so that vector must not change until
    // vkCreateDevice has returned.
    std::vector<const char*> extensionNames;
    for (const std::string& name : enabledExtensions)
        extensionNames.push_back(name.c_str());
    VkDeviceCreateInfo createInfo = vulkanRecord<VkDeviceCreateInfo>(VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO);
    createInfo.pNext = creationChain;
    createInfo.queueCreateInfoCount = static_cast<std::uint32_t>(queueInfos.size());
    createInfo.pQueueCreateInfos = queueInfos.data();
    createInfo.enabledExtensionCount = static_cast<std::uint32_t>(extensionNames.size());
    createInfo.ppEnabledExtensionNames = extensionNames.data();
    // Core features travel through pEnabledFeatures rather than the chain, as Vulkan does not
    // accept a non-null pEnabledFeatures together with a chained VkPhysicalDeviceFeatures2; every
    // core feature the device reported is enabled.
    createInfo.pEnabledFeatures = &features.core.features;
    const VkResult result = vkCreateDevice(physicalDevice, &createInfo, nullptr, &vk);
    if (result != VK_SUCCESS) {
        // Reset so isValid reports failure and the destructor skips vkDestroyDevice.
        vk = VK_NULL_HANDLE;
        printVulkanError("vkCreateDevice", result);
        return;
    }

    // Sized to every family of the physical device so family indices index it directly; families
    // with no request keep an empty list. With three families and requests {0: 4} and {2: 1},
    // family 1 stays empty.
    queueFamilies.resize(familyProperties.size());
    for (const VkDeviceQueueCreateInfo& queueInfo : queueInfos) {
        std::vector<VulkanQueue>& queues = queueFamilies[queueInfo.queueFamilyIndex].queues;
        queues.resize(queueInfo.queueCount);
        for (std::uint32_t i = 0; i < queueInfo.queueCount; i++) {
            vkGetDeviceQueue(vk, queueInfo.queueFamilyIndex, i, &queues[i].vk);
        }
    }

    VulkanMemoryAllocatorCreateInfo allocatorInfo;
    allocatorInfo.instance = renderInterface->instance;
    allocatorInfo.physicalDevice = physicalDevice;
    allocatorInfo.device = vk;
    allocatorInfo.vulkanApiVersion = VK_API_VERSION_1_2;
    // The allocator hears of buffer device addresses only when that feature was enabled above.
    allocatorInfo.bufferDeviceAddress = features.bufferDeviceAddress.bufferDeviceAddress;
    allocator = std::make_unique<VulkanMemoryAllocator>(allocatorInfo);

    const VkPhysicalDeviceMemoryProperties& memory = allocator->getMemoryProperties();
    // dedicatedVideoMemory becomes the largest device-local heap, not the sum: device-local heaps
    // of 8 GiB and 256 MiB give 8 GiB.
    for (std::uint32_t heap = 0; heap < memory.memoryHeapCount; heap++) {
        if (memory.memoryHeaps[heap].flags & VK_MEMORY_HEAP_DEVICE_LOCAL_BIT) {
            description.dedicatedVideoMemory =
                std::max(description.dedicatedVideoMemory, memory.memoryHeaps[heap].size);
        }
    }
    capabilities.geometryShader = features.core.features.geometryShader;
    // Structures, instances and tables are reached by device address.
    capabilities.raytracing = rayTracing && features.bufferDeviceAddress.bufferDeviceAddress;
    // Pipelines are never extended here: each is made whole.
    capabilities.raytracingStateUpdate = false;
    capabilities.sampleLocations = sampleLocationProperties.sampleLocationSampleCounts != 0;
    capabilities.resolveRegion = true;
    capabilities.descriptorIndexing = descriptorIndexing;
    capabilities.scalarBlockLayout = features.scalarBlockLayout.scalarBlockLayout;
    capabilities.bufferDeviceAddress = features.bufferDeviceAddress.bufferDeviceAddress;
    capabilities.samplerMirrorClampToEdge = enabled("VK_KHR_sampler_mirror_clamp_to_edge");
    capabilities.presentWait = presentWait;
    capabilities.displayTiming = enabled("VK_GOOGLE_display_timing");
    // Reads dedicatedVideoMemory, so it must follow the heap loop.
    capabilities.preferHDR = RenderPreferHDRFor(description.dedicatedVideoMemory);
    capabilities.indexTypeUint8 = features.indexTypeUint8.indexTypeUint8;

    loadStoreOpNoneSupported = enabled("VK_EXT_load_store_op_none");

    // Made only without robustness2's nullDescriptor; createBuffer runs on this device, which by
    // now has vk and the allocator set.
    if (!nullDescriptorSupported) {
        RenderBufferDescription nullBuffer;
        nullBuffer.size = 16;
        nullBuffer.heapType = RenderHeapType::DEFAULT;
        nullBuffer.flags = RenderBufferFlags::VERTEX;
        nullDescriptorBuffer = createBuffer(nullBuffer);
    }
}

VulkanDevice::~VulkanDevice() {
    // Released in reverse of creation: the buffer, then the allocator, then the device they were
    // made with.
    nullDescriptorBuffer.reset();
    allocator.reset();
    if (vk != VK_NULL_HANDLE) vkDestroyDevice(vk, nullptr);
}

const RenderDeviceCapabilities& VulkanDevice::getCapabilities() const { return capabilities; }

const RenderDeviceDescription& VulkanDevice::getDescription() const { return description; }

// Only the three depth formats named use the depth-sample limit; every other format gets the
// colour limit. The Vulkan bit mask is cast through unchanged.
RenderSampleCounts VulkanDevice::getSampleCountsSupported(RenderFormat format) const {
    const VkPhysicalDeviceLimits& limits = physicalDeviceProperties.limits;
    switch (format) {
    case RenderFormat::D32_FLOAT:
    case RenderFormat::D32_FLOAT_S8_UINT:
    case RenderFormat::D16_UNORM:
        return static_cast<RenderSampleCounts>(limits.framebufferDepthSampleCounts);
    default:
        return static_cast<RenderSampleCounts>(limits.framebufferColorSampleCounts);
    }
}

bool VulkanDevice::optionalQueryA() const { return false; }

bool VulkanDevice::optionalQueryB() const { return false; }

} // namespace Tarvis
