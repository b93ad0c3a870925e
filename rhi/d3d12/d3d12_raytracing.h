#pragma once
// Acceleration structures and ray-tracing pipelines (state objects). Both
// need the ray-tracing interfaces of d3d12_raytracing_api.h, which the
// device reaches by QueryInterface; without them every ray-tracing
// operation is refused with one line.

#include <cstdint>
#include <string>
#include <vector>

#include "d3d12_pipeline.h"
#include "d3d12_raytracing_api.h"
#include "rhi/render_objects.h"
#include "rhi/render_raytracing_records.h"

namespace Tarvis {

struct D3D12Device;

// Only records the description: Direct3D 12 has no structure object.
struct D3D12AccelerationStructure : RenderAccelerationStructure {
    D3D12Device* device = nullptr;
    const RenderBuffer* buffer = nullptr;
    std::uint64_t offset = 0;
    std::uint64_t size = 0;
    RenderAccelerationStructureType type = RenderAccelerationStructureType::UNKNOWN;
    bool created = false;

    D3D12AccelerationStructure(D3D12Device* device, const RenderAccelerationStructureDescription& desc);
    bool isValid() const override { return created; }
};

struct D3D12RaytracingPipeline : D3D12Pipeline {
    D3D12Ref<ID3D12StateObject> stateObject;
    D3D12Ref<ID3D12StateObjectProperties> properties;
    std::vector<const void*> identifiers; // one per program index
    RenderRaytracingProgramMap programMap;
    const RenderPipelineLayout* pipelineLayout = nullptr;

    D3D12RaytracingPipeline(D3D12Device* device, const RenderRaytracingPipelineDescription& desc,
                            const RenderPipeline* previousPipeline);
    ~D3D12RaytracingPipeline() override;
    D3D12RaytracingPipeline(const D3D12RaytracingPipeline&) = delete;
    D3D12RaytracingPipeline& operator=(const D3D12RaytracingPipeline&) = delete;

    void setName(const std::string& name) override;
    std::uint32_t getProgram(const std::string& name) const override { return programMap.find(name); }
    bool isValid() const override { return static_cast<bool>(stateObject); }
};

// The line of an operation on a device without the ray-tracing interfaces:
// true after printing it.
bool d3d12RefusedWithoutRaytracing(const D3D12Device& device, const char* operation);

} // namespace Tarvis
