#pragma once
// A lavapipe queue with a render worker, a shader library and a guest RDRAM
// buffer, for tests that move framebuffer RAM to and from the GPU. The RAM
// images come from fixtures/framebuffer_ram (gen.sh): the console's bytes,
// and the same bytes in host words as objcopy turned them.

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "app/render_worker.h"
#include "interpret/guest_memory_view.h"
#include "targets/shader_library.h"
#include "vulkan_readback.h"

namespace framebuffer_gpu {

inline std::vector<std::uint8_t> readFixture(const std::string& name) {
    std::ifstream file(std::string(FRAMEBUFFER_RAM_FIXTURES) + "/" + name, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// Four 8-bit channels as one R8G8B8A8 texel, red in the low byte.
constexpr std::uint32_t rgba8(std::uint32_t r, std::uint32_t g, std::uint32_t b, std::uint32_t a) {
    return r | (g << 8) | (b << 16) | (a << 24);
}

// The R8G8B8A8 texel of an RGBA16 console pixel: each 5-bit channel widened
// to (v << 3) | (v >> 2), alpha from bit 0.
constexpr std::uint32_t rgba16Texel(std::uint32_t pixel) {
    const auto expand = [](std::uint32_t v) { return (v << 3) | (v >> 2); };
    return rgba8(expand((pixel >> 11) & 31), expand((pixel >> 6) & 31), expand((pixel >> 1) & 31),
                 (pixel & 1) != 0 ? 255 : 0);
}

class FramebufferGPUTest : public vulkan_test::ReadbackTest {
protected:
    static constexpr std::uint32_t kImageBytes = 320 * 240 * 2;

    void SetUp() override {
        ReadbackTest::SetUp();
        if (HasFatalFailure()) return;
        consoleImage = readFixture("image.be");
        hostImage = readFixture("image.rdram");
        ASSERT_EQ(consoleImage.size(), 2 * kImageBytes);
        ASSERT_EQ(hostImage.size(), consoleImage.size());
        worker = Plix::createRenderWorker(device.get(), "Framebuffers", Tarvis::RenderCommandListType::DIRECT);
        library = std::make_unique<Plix::ShaderLibrary>(false, false);
        library->setupCommonShaders(*renderInterface, *device);
        library->setupMultisamplingShaders(*renderInterface, *device, Tarvis::RenderMultisampling());
        rdram.assign(kRDRAMSize, 0);
        memory = Plix::GuestMemoryView(rdram.data(), kRDRAMSize);
    }

    // The GPU objects of a case go before the library, the worker and the
    // device; a case that keeps more releases them in its own TearDown.
    void TearDown() override {
        library.reset();
        worker.reset();
        ReadbackTest::TearDown();
    }

    // The console's big-endian 16-bit pixel `index` of image `image` (0 or 1).
    std::uint32_t pixel16(std::uint32_t image, std::uint32_t index) const {
        const std::size_t at = std::size_t{image} * kImageBytes + std::size_t{index} * 2;
        return (std::uint32_t{consoleImage[at]} << 8) | consoleImage[at + 1];
    }

    // Copies `bytes` host-order bytes of the fixture from `offset` into RDRAM.
    void placeImage(std::uint32_t address, std::size_t offset, std::size_t bytes) {
        std::copy_n(hostImage.begin() + static_cast<std::ptrdiff_t>(offset), bytes, rdram.begin() + address);
    }

    static constexpr std::size_t kRDRAMSize = 0x100000;
    std::vector<std::uint8_t> consoleImage;
    std::vector<std::uint8_t> hostImage;
    std::vector<std::uint8_t> rdram;
    Plix::GuestMemoryView memory;
    std::unique_ptr<Plix::RenderWorker> worker;
    std::unique_ptr<Plix::ShaderLibrary> library;
};

} // namespace framebuffer_gpu
