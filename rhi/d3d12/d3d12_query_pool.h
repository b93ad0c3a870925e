#pragma once
// D3D12QueryPool: a timestamp query heap whose queries each list resolves
// into a read-back buffer as it writes them, read back as nanoseconds at the
// device's timestamp frequency.

#include <cstdint>
#include <memory>
#include <vector>

#include "d3d12_api.h"
#include "rhi/render_objects.h"

namespace Tarvis {

struct D3D12Device;

struct D3D12QueryPool : RenderQueryPool {
    D3D12Device* device = nullptr;
    D3D12Ref<ID3D12QueryHeap> queryHeap;          // null when creation failed
    std::unique_ptr<RenderBuffer> readbackBuffer; // count x 8 bytes
    std::vector<std::uint64_t> results;

    D3D12QueryPool(D3D12Device* device, std::uint32_t queryCount);

    void queryResults() override;
    const std::uint64_t* getResults() const override { return results.data(); }
    std::uint32_t getCount() const override { return static_cast<std::uint32_t>(results.size()); }
    bool isValid() const override {
        return static_cast<bool>(queryHeap) && readbackBuffer && readbackBuffer->isValid();
    }
};

} // namespace Tarvis
