#pragma once
// A buffer that is only a GPU address, for records that read buffers'
// addresses and nothing else.

#include <cstdint>
#include <memory>
#include <string>

#include "rhi/render_objects.h"

namespace test_rhi {

class FixedAddressBuffer final : public Tarvis::RenderBuffer {
public:
    explicit FixedAddressBuffer(std::uint64_t address) : address(address) {}

    void* map(std::uint32_t, const Tarvis::RenderRange*) override { return nullptr; }
    void unmap(std::uint32_t, const Tarvis::RenderRange*) override {}
    std::unique_ptr<Tarvis::RenderBufferFormattedView> createBufferFormattedView(Tarvis::RenderFormat) override {
        return nullptr;
    }
    void setName(const std::string&) override {}
    std::uint64_t getDeviceAddress() const override { return address; }
    bool isValid() const override { return true; }

private:
    std::uint64_t address;
};

} // namespace test_rhi
