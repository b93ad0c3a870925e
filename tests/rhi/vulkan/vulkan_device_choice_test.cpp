// The device's choices of physical device and queue families, over layouts
// that no machine here has.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>

#include "vulkan_device_choice.h"
#include "vulkan_interface.h"

namespace {

using namespace Tarvis;

// Aliases for the physical device types so each case below reads as a name and a type.
constexpr VkPhysicalDeviceType DISCRETE = VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU;
constexpr VkPhysicalDeviceType INTEGRATED = VK_PHYSICAL_DEVICE_TYPE_INTEGRATED_GPU;
constexpr VkPhysicalDeviceType VIRTUAL = VK_PHYSICAL_DEVICE_TYPE_VIRTUAL_GPU;
constexpr VkPhysicalDeviceType CPU = VK_PHYSICAL_DEVICE_TYPE_CPU;
constexpr VkPhysicalDeviceType OTHER = VK_PHYSICAL_DEVICE_TYPE_OTHER;
// Vulkan numbers the types OTHER 0 to CPU 4, so 5 is one past the last type the cases name.
constexpr auto BEYOND = static_cast<VkPhysicalDeviceType>(5);

// One choice to make: `expected` is an index into `devices`, or -1 when none may be taken, and an
// empty `preferred` names no device.
struct DeviceCase {
    const char* what;
    std::vector<VulkanPhysicalDeviceCandidate> devices;
    std::string preferred;
    int expected;
};

// The cases fix the rules. Discrete beats integrated, and virtual beats CPU. Between equal types
// the first listed wins. An exact name match overrides the type order, but a partial match does
// not. An unmatched name falls back to the type order. OTHER is taken only by name, and a type
// past CPU is never taken.
TEST(vulkan_device_choice, takes_the_best_type_or_the_named_device) {
    const std::vector<DeviceCase> cases = {
        {"discrete beats an earlier integrated", {{"Intel", INTEGRATED}, {"Radeon", DISCRETE}}, "", 1},
        {"the integrated one when named", {{"Intel", INTEGRATED}, {"Radeon", DISCRETE}}, "Intel", 0},
        {"first of two discrete", {{"GeForce A", DISCRETE}, {"GeForce B", DISCRETE}}, "", 0},
        {"the second discrete when named", {{"GeForce A", DISCRETE}, {"GeForce B", DISCRETE}}, "GeForce B", 1},
        {"an unmatched name is ignored", {{"llvmpipe", CPU}, {"Radeon", DISCRETE}}, "Nothing", 1},
        {"a name must match exactly", {{"Radeon", DISCRETE}, {"Radeon RX", DISCRETE}}, "Radeon R", 0},
        {"virtual beats cpu", {{"llvmpipe", CPU}, {"virgl", VIRTUAL}}, "", 1},
        {"cpu alone", {{"llvmpipe", CPU}}, "", 0},
        {"type other only by name", {{"odd", OTHER}}, "", -1},
        {"type other when named", {{"odd", OTHER}, {"llvmpipe", CPU}}, "odd", 0},
        {"a type beyond cpu never, even named", {{"future", BEYOND}}, "future", -1},
        {"no devices", {}, "", -1},
    };
    for (const DeviceCase& c : cases) {
        EXPECT_EQ(chooseVulkanPhysicalDevice(c.devices, c.preferred), c.expected) << c.what;
    }
}

// One letter per queue capability, so each family's flags read like G | C | T.
constexpr VkQueueFlags G = VK_QUEUE_GRAPHICS_BIT;
constexpr VkQueueFlags C = VK_QUEUE_COMPUTE_BIT;
constexpr VkQueueFlags T = VK_QUEUE_TRANSFER_BIT;
constexpr VkQueueFlags S = VK_QUEUE_SPARSE_BINDING_BIT;

// Only the flags and the queue count are set; every other field stays zero.
VkQueueFamilyProperties family(VkQueueFlags flags, std::uint32_t count) {
    VkQueueFamilyProperties properties{};
    properties.queueFlags = flags;
    properties.queueCount = count;
    return properties;
}

// `direct`, `compute` and `copy` are the family indices expected for each role. `requests` is the
// expected family and queue count per family, in order.
struct FamilyCase {
    const char* what;
    std::vector<VkQueueFamilyProperties> families;
    std::uint32_t direct, compute, copy;
    std::vector<VulkanQueueRequest> requests;
};

// Per the cases, each role takes the family with the fewest extra capabilities, and more queues
// break ties. An unused identical family is preferred to one already taken. Requests go out in
// family order, only for families in use, each asking for at most 4 queues: 16 gives 4, 3 gives 3.
TEST(vulkan_device_queue_families, choose_the_most_specialised_families) {
    const std::vector<FamilyCase> cases = {
        {"one universal family of 16 queues", {family(G | C | T, 16)}, 0, 0, 0, {{0, 4}}},
        {"lavapipe's one family with sparse binding", {family(G | C | T | S, 1)}, 0, 0, 0, {{0, 1}}},
        {"graphics, compute-only and transfer-only",
         {family(G | C | T | S, 16), family(C | T, 8), family(T | S, 2)},
         0,
         1,
         2,
         {{0, 4}, {1, 4}, {2, 2}}},
        {"specialised families listed first",
         {family(T, 1), family(C | T, 2), family(G | C | T, 1)},
         2,
         1,
         0,
         {{0, 1}, {1, 2}, {2, 1}}},
        {"more queues win at equal specialisation",
         {family(G | C | T, 1), family(C | T, 1), family(C | T, 3)},
         0,
         2,
         2,
         {{0, 1}, {2, 3}}},
        {"an unused twin replaces a used family",
         {family(G | C | T, 2), family(G | C | T, 2)},
         0,
         1,
         0,
         {{0, 2}, {1, 2}}},
        {"no family qualifies for direct work", {family(C | T, 1)}, 0, 0, 0, {{0, 1}}},
    };
    for (const FamilyCase& c : cases) {
        const VulkanQueueFamilyChoice choice = chooseVulkanQueueFamilies(c.families);
        EXPECT_EQ(choice.direct, c.direct) << c.what;
        EXPECT_EQ(choice.compute, c.compute) << c.what;
        EXPECT_EQ(choice.copy, c.copy) << c.what;
        // Requests are compared element by element, so their order is part of what is checked.
        const std::vector<VulkanQueueRequest> requests = vulkanQueueRequests(c.families, choice);
        ASSERT_EQ(requests.size(), c.requests.size()) << c.what;
        for (std::size_t i = 0; i < requests.size(); i++) {
            EXPECT_EQ(requests[i].family, c.requests[i].family) << c.what;
            EXPECT_EQ(requests[i].count, c.requests[i].count) << c.what;
        }
    }
}

// snprintf truncates to the fixed-size extensionName and always terminates it.
VkExtensionProperties extension(const char* name) {
    VkExtensionProperties properties{};
    std::snprintf(properties.extensionName, sizeof properties.extensionName, "%s", name);
    return properties;
}

// VK_KHR_present_wait is optional and absent, so it appears in neither list. The enabled list is
// sorted before comparing, so its order is not checked.
TEST(vulkan_device_extensions, missing_required_and_present_optional) {
    const std::vector<VkExtensionProperties> available = {extension("VK_KHR_present_id"),
                                                          extension("VK_EXT_robustness2"), extension("VK_other")};
    const VulkanExtensionCheck check = checkVulkanExtensions(
        available, {"VK_KHR_swapchain"}, {"VK_EXT_robustness2", "VK_KHR_present_id", "VK_KHR_present_wait"});
    EXPECT_EQ(check.missing, std::vector<std::string>{"VK_KHR_swapchain"});
    std::vector<std::string> enabled = check.enabled;
    std::sort(enabled.begin(), enabled.end());
    EXPECT_EQ(enabled, (std::vector<std::string>{"VK_EXT_robustness2", "VK_KHR_present_id"}));
}

} // namespace
