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

// A recording call whose arguments break the contract: one line, and the
// call records nothing. The reason reads "<subject> <problem>"; without a
// subject it is the problem alone.
inline void printVulkanRefusal(const char* operation, const char* subject, const char* problem) {
    if (subject != nullptr) {
        std::fprintf(stderr, "%s refused: %s %s.\n", operation, subject, problem);
    } else {
        std::fprintf(stderr, "%s refused: %s.\n", operation, problem);
    }
}

// A creation refused before any Vulkan call, because its description names
// something it cannot use: one line, and the object holds no native object.
inline void printVulkanUnableToCreate(const char* object, const char* subject, const char* problem) {
    std::fprintf(stderr, "Unable to create %s: %s %s.\n", object, subject, problem);
}

} // namespace Tarvis
