#pragma once
// Objects this back end does not build yet (ray tracing): their creations
// say so and hand out these stand-ins, which hold nothing.

#include <cstdint>
#include <memory>

#include "d3d12_api.h"
#include "rhi/render_objects.h"

namespace Tarvis {

struct D3D12UnavailableAccelerationStructure : RenderAccelerationStructure {
    bool isValid() const override { return false; }
};

struct D3D12UnavailablePipeline : RenderPipeline {
    void setName(const std::string&) override {}
    std::uint32_t getProgram(const std::string&) const override { return 0; }
    bool isValid() const override { return false; }
};

} // namespace Tarvis
