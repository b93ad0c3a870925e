// The pure rules of Vulkan descriptor sets: the type and layout tables, the
// descriptor counts a set's pool is sized from, and the binding each
// descriptor index reaches. Expected values are the Vulkan
// enumerations' numbers, written out rather than taken from the headers'
// names, so a swapped name shows up.

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <optional>
#include <vector>

#include "vulkan_descriptor_types.h"
#include "vulkan_translate.h"

namespace {

using namespace Tarvis;
using Type = RenderDescriptorRangeType;

TEST(VulkanResourcesDescriptorTablesTest, vulkan_resources_descriptor_type_table) {
    const struct {
        std::uint32_t rangeType;
        std::uint32_t vulkanType;
    } cases[] = {
        {1, 6},
        {2, 4},
        {3, 5},
        {4, 2},
        {5, 3},
        {6, 0},
        {7, 7},
        {8, 7},
        {9, 7},
        {10, 7},
        {11, 1000150000},
        // Outside the enumeration: the maximum, which no Vulkan call accepts.
        {0, 0x7FFFFFFF},
        {12, 0x7FFFFFFF},
        {0xFFFFFFFF, 0x7FFFFFFF},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(static_cast<std::uint32_t>(toVulkanDescriptorType(static_cast<Type>(c.rangeType))), c.vulkanType)
            << "range type " << c.rangeType;
    }
}

TEST(VulkanResourcesDescriptorTablesTest, vulkan_resources_descriptor_texture_layout_table) {
    const struct {
        std::uint32_t textureLayout;
        std::uint32_t imageLayout;
    } cases[] = {
        {0, 0}, {1, 1}, {2, 5}, {3, 2},           {4, 3},  {5, 4},          {6, 6},
        {7, 7}, {8, 6}, {9, 7}, {10, 1000001002}, {11, 0}, {0xFFFFFFFF, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(static_cast<std::uint32_t>(toVkImageLayout(static_cast<RenderTextureLayout>(c.textureLayout))),
                  c.imageLayout)
            << "texture layout " << c.textureLayout;
    }
}

// The map as plain numbers, so comparisons print readably.
std::map<std::uint32_t, std::uint32_t> countsOf(const RenderDescriptorSetDescription& desc) {
    VulkanDescriptorTypeCounts typeCounts;
    // Left from an earlier creation on the same thread: must not survive.
    typeCounts[VK_DESCRIPTOR_TYPE_INPUT_ATTACHMENT] = 99;
    typeCounts[VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE] = 99;
    countVulkanDescriptorTypes(desc, typeCounts);
    std::map<std::uint32_t, std::uint32_t> counts;
    for (const auto& [type, count] : typeCounts)
        counts[static_cast<std::uint32_t>(type)] = count;
    return counts;
}

TEST(VulkanResourcesDescriptorTablesTest, vulkan_resources_descriptor_pool_counts) {
    const RenderSampler* const samplers[2] = {};
    const RenderDescriptorRange mixed[] = {
        {Type::STRUCTURED_BUFFER, 3, 0, nullptr},
        {Type::CONSTANT_BUFFER, 2, 1, nullptr},
        {Type::BYTE_ADDRESS_BUFFER, 5, 2, nullptr},
        {Type::SAMPLER, 2, 3, samplers}, // immutable samplers count like the rest
        {Type::READ_WRITE_TEXTURE, 4, 4, nullptr},
    };
    // STORAGE_BUFFER 7 gathers the structured and byte-address ranges.
    EXPECT_EQ(countsOf({mixed, 5, false, 0}), (std::map<std::uint32_t, std::uint32_t>{{7, 8}, {6, 2}, {0, 2}, {3, 4}}));

    const RenderDescriptorRange textures[] = {
        {Type::SAMPLER, 1, 0, nullptr},
        {Type::TEXTURE, 8192, 1, nullptr},
    };
    // The boundless range counts what the set allocates, never its bound.
    EXPECT_EQ(countsOf({textures, 2, true, 0}), (std::map<std::uint32_t, std::uint32_t>{{0, 1}, {2, 1}}));
    EXPECT_EQ(countsOf({textures, 2, true, 300}), (std::map<std::uint32_t, std::uint32_t>{{0, 1}, {2, 300}}));
    // Without the boundless flag the bound is the count.
    EXPECT_EQ(countsOf({textures, 2, false, 300}), (std::map<std::uint32_t, std::uint32_t>{{0, 1}, {2, 8192}}));

    // A boundless range of the same type as an earlier range adds to it.
    const RenderDescriptorRange twoTextureRanges[] = {
        {Type::TEXTURE, 3, 0, nullptr},
        {Type::TEXTURE, 8192, 1, nullptr},
    };
    EXPECT_EQ(countsOf({twoTextureRanges, 2, true, 10}), (std::map<std::uint32_t, std::uint32_t>{{2, 13}}));

    EXPECT_TRUE(countsOf({nullptr, 0, false, 0}).empty());
    EXPECT_TRUE(countsOf({nullptr, 0, true, 300}).empty());
}

// The bindings of one description, and where its descriptor indices land.
struct Tables {
    RenderDescriptorSetDescription desc;
    std::vector<VkDescriptorSetLayoutBinding> setBindings;

    Tables(const RenderDescriptorSetDescription& desc, const VkSampler* immutableSamplers = nullptr) : desc(desc) {
        // Stale entries from an earlier build must go.
        setBindings.resize(3);
        fillVulkanDescriptorBindings(desc, immutableSamplers, setBindings);
    }

    std::optional<VulkanDescriptorTarget> locate(std::uint32_t index) const {
        return locateVulkanDescriptor(desc, setBindings, index);
    }
};

// The index rule itself is the API-neutral one; here each index reaches its
// range's binding number and Vulkan descriptor type.
TEST(VulkanResourcesDescriptorTablesTest, vulkan_resources_descriptor_index_reaches_binding_and_type) {
    // Binding numbers out of order and with gaps: indices follow the
    // description order, never the binding numbers.
    const RenderSampler* const samplers[3] = {};
    const RenderDescriptorRange ranges[] = {
        {Type::CONSTANT_BUFFER, 2, 5, nullptr},   // indices 0-1
        {Type::SAMPLER, 2, 0, samplers},          // indices 2-3, immutable
        {Type::STRUCTURED_BUFFER, 3, 9, nullptr}, // indices 4-6
        {Type::SAMPLER, 1, 3, samplers},          // index 7, immutable
        {Type::TEXTURE, 4, 2, nullptr},           // indices 8-11, boundless, 2 allocated
    };
    const VkSampler handles[3] = {reinterpret_cast<VkSampler>(0x10), reinterpret_cast<VkSampler>(0x20),
                                  reinterpret_cast<VkSampler>(0x30)};
    const Tables tables({ranges, 5, true, 2}, handles);

    const struct {
        std::uint32_t index;
        std::uint32_t binding;
        std::uint32_t arrayElement;
        VkDescriptorType type;
    } cases[] = {
        {0, 5, 0, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER}, {1, 5, 1, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER},
        {2, 0, 0, VK_DESCRIPTOR_TYPE_SAMPLER},        {3, 0, 1, VK_DESCRIPTOR_TYPE_SAMPLER},
        {4, 9, 0, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER}, {6, 9, 2, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER},
        {7, 3, 0, VK_DESCRIPTOR_TYPE_SAMPLER},        {8, 2, 0, VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE},
        {11, 2, 3, VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(tables.locate(c.index), (VulkanDescriptorTarget{c.binding, c.arrayElement, c.type}))
            << "index " << c.index;
    }
    // The boundless range is located up to its bound, as the layout has it.
    EXPECT_EQ(tables.locate(12), std::nullopt);

    ASSERT_EQ(tables.setBindings.size(), 5u);
    const std::uint32_t counts[] = {2, 2, 3, 1, 4};
    for (std::uint32_t i = 0; i < 5; i++) {
        EXPECT_EQ(tables.setBindings[i].descriptorCount, counts[i]);
        EXPECT_EQ(tables.setBindings[i].stageFlags, 0x7FFFFFFFu);
    }
    // Each immutable range points at its own first handle in the list.
    EXPECT_EQ(tables.setBindings[0].pImmutableSamplers, nullptr);
    EXPECT_EQ(tables.setBindings[1].pImmutableSamplers, &handles[0]);
    EXPECT_EQ(tables.setBindings[2].pImmutableSamplers, nullptr);
    EXPECT_EQ(tables.setBindings[3].pImmutableSamplers, &handles[2]);
    EXPECT_EQ(tables.setBindings[4].pImmutableSamplers, nullptr);
}

TEST(VulkanResourcesDescriptorTablesTest, vulkan_resources_descriptor_index_of_an_empty_description) {
    const Tables tables({nullptr, 0, false, 0});
    EXPECT_TRUE(tables.setBindings.empty());
    EXPECT_EQ(tables.locate(0), std::nullopt);
}

} // namespace
