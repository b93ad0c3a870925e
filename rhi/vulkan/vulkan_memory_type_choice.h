#pragma once
// Which memory type an allocation goes to, as a pure function over the
// device's memory properties so that layouts no machine here has (discrete,
// integrated, resizable BAR) can be tested.

#include <cstdint>
#include <optional>

#include "vulkan_api.h"
#include "vulkan_memory_allocator.h"

namespace Tarvis {

// The type among memoryTypeBits with every required flag whose cost is
// lowest: one point for each preferred flag it lacks and one for each flag it
// should not have, ties to the lowest index. Host access flags require
// HOST_VISIBLE. Protected, lazily allocated and the AMD coherence types are
// taken only when those flags are required. None when no type qualifies.
std::optional<std::uint32_t> chooseVulkanMemoryType(const VkPhysicalDeviceMemoryProperties& properties,
                                                    std::uint32_t memoryTypeBits,
                                                    const VulkanAllocationCreateInfo& allocationInfo);

} // namespace Tarvis
