#pragma once
// Objects this back end does not build yet (command queues and lists,
// framebuffers, query pools, ray tracing): their creations say so and hand
// out these stand-ins, which hold nothing.

#include <cstdint>
#include <memory>

#include "d3d12_api.h"
#include "rhi/render_command_list.h"
#include "rhi/render_command_queue.h"
#include "rhi/render_objects.h"
#include "rhi/render_swap_chain.h"

namespace Tarvis {

struct D3D12UnavailableCommandQueue : RenderCommandQueue {
    std::unique_ptr<RenderCommandList> createCommandList() override {
        printD3D12Unavailable("createCommandList");
        return nullptr;
    }
    std::unique_ptr<RenderSwapChain> createSwapChain(const RenderSwapChainDescription&) override {
        printD3D12Unavailable("createSwapChain");
        return nullptr;
    }
    void executeCommandLists(const RenderCommandList* const*, std::uint32_t, RenderCommandSemaphore* const*,
                             std::uint32_t, RenderCommandSemaphore* const*, std::uint32_t,
                             RenderCommandFence*) override {
        printD3D12Unavailable("executeCommandLists");
    }
    void waitForCommandFence(RenderCommandFence*) override { printD3D12Unavailable("waitForCommandFence"); }
    bool isValid() const override { return false; }
};

struct D3D12UnavailableFramebuffer : RenderFramebuffer {
    std::uint32_t getWidth() const override { return 0; }
    std::uint32_t getHeight() const override { return 0; }
    bool isValid() const override { return false; }
};

struct D3D12UnavailableQueryPool : RenderQueryPool {
    void queryResults() override { printD3D12Unavailable("queryResults"); }
    const std::uint64_t* getResults() const override { return nullptr; }
    std::uint32_t getCount() const override { return 0; }
    bool isValid() const override { return false; }
};

struct D3D12UnavailableAccelerationStructure : RenderAccelerationStructure {
    bool isValid() const override { return false; }
};

struct D3D12UnavailablePipeline : RenderPipeline {
    void setName(const std::string&) override {}
    std::uint32_t getProgram(const std::string&) const override { return 0; }
    bool isValid() const override { return false; }
};

} // namespace Tarvis
