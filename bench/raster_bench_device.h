#pragma once
// The first Vulkan device the loader offers, with the samplers the raster
// pipeline layout holds, made once per bench program for every benchmark
// that draws or builds raster pipelines.

#include <memory>

#include "rhi/render_interface.h"
#include "rhi/render_vulkan.h"
#include "targets/shader_library.h"

namespace bench {

struct RasterBenchDevice {
    std::unique_ptr<Tarvis::RenderInterface> renderInterface;
    std::unique_ptr<Tarvis::RenderDevice> device;
    std::unique_ptr<Plix::ShaderLibrary> library;
};

// Null when there is no Vulkan device.
inline const RasterBenchDevice* rasterBenchDevice() {
    static const RasterBenchDevice made = [] {
        RasterBenchDevice made;
        made.renderInterface = Tarvis::CreateVulkanInterface();
        if (made.renderInterface == nullptr) return made;
        made.device = made.renderInterface->createDevice("");
        if (made.device == nullptr) return made;
        made.library = std::make_unique<Plix::ShaderLibrary>(false, false);
        made.library->linearSamplers.setupLinear(*made.device);
        made.library->nearestSamplers.setupNearest(*made.device);
        return made;
    }();
    return made.library != nullptr ? &made : nullptr;
}

} // namespace bench
