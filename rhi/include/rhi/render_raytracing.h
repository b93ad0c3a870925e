#pragma once
// Ray-tracing records: acceleration-structure descriptions and build records,
// ray-tracing pipeline descriptions and shader binding tables.
//
// Building is two-step: a RenderDevice operation fills a build record on the
// CPU, the caller allocates and uploads what it asks for, and a
// RenderCommandList operation records the GPU work from it. Usable only when
// the device reports `raytracing`.

#include <array>
#include <cstdint>
#include <vector>

#include "rhi/render_command_list.h"
#include "rhi/render_descriptions.h"
#include "rhi/render_format.h"
#include "rhi/render_objects_fwd.h"

namespace Tarvis {

enum class RenderAccelerationStructureType : std::uint32_t { UNKNOWN = 0, TOP_LEVEL = 1, BOTTOM_LEVEL = 2 };

struct RenderAccelerationStructureDescription {
    RenderAccelerationStructureType type = RenderAccelerationStructureType::UNKNOWN;
    RenderBufferReference buffer; // made with RenderBufferFlags::ACCELERATION_STRUCTURE
    std::uint64_t size = 0;       // bytes of the region
    bool operator==(const RenderAccelerationStructureDescription&) const = default;
};

struct RenderBottomLevelASMesh {
    RenderBufferReference indexBuffer; // no buffer: the mesh has no indices
    RenderBufferReference vertexBuffer;
    RenderFormat indexFormat = RenderFormat::UNKNOWN; // R32_UINT, R16_UINT or R8_UINT
    RenderFormat vertexFormat = RenderFormat::UNKNOWN;
    std::uint32_t indexCount = 0;
    std::uint32_t vertexCount = 0;
    std::uint32_t vertexStride = 0; // bytes
    bool isOpaque = false;
    bool operator==(const RenderBottomLevelASMesh&) const = default;
};

// Filled by RenderDevice::setBottomLevelASBuildInfo; owns its arrays.
struct RenderBottomLevelASBuildInfo {
    std::uint32_t meshCount = 0;
    std::vector<std::uint32_t> primitiveCounts; // triangles per mesh
    bool preferFastBuild = false;
    bool preferFastTrace = false;
    std::uint64_t scratchSize = 0;               // multiple of 256
    std::uint64_t accelerationStructureSize = 0; // multiple of 256
    std::vector<std::uint8_t> buildData;         // one native geometry record per mesh
};

struct RenderTopLevelASInstance {
    RenderBufferReference bottomLevelAS;
    std::uint32_t instanceID = 0;                          // low 24 bits
    std::uint32_t instanceMask = 0;                        // low 8 bits
    std::uint32_t instanceContributionToHitGroupIndex = 0; // low 24 bits
    std::uint32_t flags = 0;                               // low 8 bits, the API's instance flags
    std::array<float, 12> transform{};                     // 3 rows of 4, row-major
    bool operator==(const RenderTopLevelASInstance&) const = default;
};

// Filled by RenderDevice::setTopLevelASBuildInfo; owns its array.
struct RenderTopLevelASBuildInfo {
    std::vector<std::uint8_t> instanceData; // 64 bytes per instance
    std::uint32_t instanceCount = 0;
    bool preferFastBuild = false;
    bool preferFastTrace = false;
    std::uint64_t scratchSize = 0;               // multiple of 256
    std::uint64_t accelerationStructureSize = 0; // multiple of 256
};

enum class RenderRaytracingShaderStage : std::uint32_t {
    UNKNOWN = 0,
    RAYGEN = 1,
    MISS = 2,
    CLOSEST_HIT = 3,
    ANY_HIT = 4,
    INTERSECTION = 5,
    CALLABLE = 6,
};

struct RenderRaytracingPipelineLibrarySymbol {
    const char* functionName = nullptr;
    RenderRaytracingShaderStage stage = RenderRaytracingShaderStage::UNKNOWN;
    const char* exportName = nullptr; // null: functionName
    const RenderSpecConstant* specConstants = nullptr;
    std::uint32_t specConstantsCount = 0;
};

struct RenderRaytracingPipelineLibrary {
    const RenderShader* shader = nullptr; // DXIL library or SPIR-V module
    const RenderRaytracingPipelineLibrarySymbol* symbols = nullptr;
    std::uint32_t symbolCount = 0;
};

// Names are export names of library symbols; the three shaders are optional.
struct RenderRaytracingPipelineHitGroup {
    const char* name = nullptr;
    const char* closestHitName = nullptr;
    const char* anyHitName = nullptr;
    const char* intersectionName = nullptr;
};

struct RenderRaytracingPipelineDescription {
    const RenderRaytracingPipelineLibrary* libraries = nullptr;
    std::uint32_t libraryCount = 0;
    const RenderRaytracingPipelineHitGroup* hitGroups = nullptr;
    std::uint32_t hitGroupCount = 0;
    const RenderPipelineLayout* pipelineLayout = nullptr;
    std::uint32_t maxPayloadSize = 0;   // bytes, Direct3D 12 only
    std::uint32_t maxAttributeSize = 0; // bytes, Direct3D 12 only
    std::uint32_t maxRecursionDepth = 0;
    bool stateUpdateEnabled = false; // Direct3D 12 only
};

// Program indices come from RenderPipeline::getProgram.
struct RenderShaderBindingGroup {
    const std::uint32_t* programs = nullptr;
    std::uint32_t programCount = 0;
};

struct RenderShaderBindingGroups {
    RenderShaderBindingGroup rayGen;
    RenderShaderBindingGroup miss;
    RenderShaderBindingGroup hitGroup;
    RenderShaderBindingGroup callable;
};

struct RenderShaderBindingGroupInfo {
    std::uint64_t offset = 0; // bytes into the table
    std::uint64_t size = 0;   // bytes
    std::uint32_t stride = 0; // bytes per record
    std::uint32_t startIndex = 0;
    bool operator==(const RenderShaderBindingGroupInfo&) const = default;
};

struct RenderShaderBindingGroupsInfo {
    RenderShaderBindingGroupInfo rayGen;
    RenderShaderBindingGroupInfo miss;
    RenderShaderBindingGroupInfo hitGroup;
    RenderShaderBindingGroupInfo callable;
    bool operator==(const RenderShaderBindingGroupsInfo&) const = default;
};

// Filled by RenderDevice::setShaderBindingTableInfo; owns the table bytes.
struct RenderShaderBindingTableInfo {
    std::vector<std::uint8_t> tableBufferData;
    RenderShaderBindingGroupsInfo groups;
};

} // namespace Tarvis
