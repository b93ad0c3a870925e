#pragma once
// The Vulkan API as the back end sees it: every entry point is a pointer that
// volk fills from the loader opened at run time, never a link-time symbol.

#ifndef VK_NO_PROTOTYPES
#define VK_NO_PROTOTYPES
#endif
#include <volk.h>

#include <cstdio>

namespace Tarvis {

// A Vulkan record zeroed but for its structure type, so that records are
// made without listing every member.
template <typename Record> Record vulkanRecord(VkStructureType type) {
    Record record{};
    record.sType = type;
    return record;
}

// The one line every failing Vulkan call prints; the result shows as an
// unsigned 32-bit number, so VK_ERROR_INITIALIZATION_FAILED prints 0xFFFFFFFD.
inline void printVulkanError(const char* call, VkResult result) {
    std::fprintf(stderr, "%s failed with error code 0x%X.\n", call, static_cast<unsigned>(result));
}

} // namespace Tarvis
