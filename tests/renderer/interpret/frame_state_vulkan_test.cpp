// The recording state's GPU objects on lavapipe: made by setup, replaced by
// a second setup, and the render targets dropped when the sample count
// changes, all without a validation message.

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "app/user_configuration.h"
#include "interpret/state.h"
#include "targets/framebuffer_renderer.h"
#include "targets/render_framebuffer_cache.h"
#include "targets/shader_library.h"
#include "targets/vertex_passes.h"
#include "vulkan_device_fixture.h"

namespace {

using Plix::State;
using Plix::UserConfiguration;

class frame_state_vulkan : public vulkan_test::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        if (HasFatalFailure()) return;
        library = libraryFor(*device, false);
        state = std::make_unique<State>(Plix::GuestMemoryView(memory.data(), memory.size()));
        links.device = device.get();
        links.shaderLibrary = library.get();
        links.userConfiguration = &user;
    }

    void TearDown() override {
        state.reset();
        library.reset();
        DeviceTest::TearDown();
    }

    std::unique_ptr<Plix::ShaderLibrary> libraryFor(Tarvis::RenderDevice& target, bool usesHDR) {
        auto made = std::make_unique<Plix::ShaderLibrary>(usesHDR, false);
        made->setupCommonShaders(*renderInterface, target);
        return made;
    }

    // The sample count a setting gives on this device: without sample
    // locations the render targets take one sample.
    std::uint32_t samplesOn(std::uint32_t wanted) const {
        return device->getCapabilities().sampleLocations ? wanted : 1;
    }

    std::vector<std::uint8_t> memory = std::vector<std::uint8_t>(0x10000);
    UserConfiguration user;
    std::unique_ptr<Plix::ShaderLibrary> library;
    std::unique_ptr<State> state;
    Plix::StateSetup links;
};

TEST_F(frame_state_vulkan, setup_makes_its_objects_and_a_second_setup_replaces_them) {
    user.antialiasing = UserConfiguration::Antialiasing::MSAA4X;
    state->setup(links);
    ASSERT_NE(state->framebufferRenderer, nullptr);
    ASSERT_NE(state->drawBufferDescriptors, nullptr);
    ASSERT_NE(state->framebufferCache, nullptr);
    EXPECT_EQ(state->framebufferCache->device, device.get());
    EXPECT_EQ(state->links.device, device.get());
    EXPECT_EQ(state->renderTargetManager.multisampling.sampleCount, samplesOn(4));
    EXPECT_EQ(state->msaaIndex, samplesOn(4) == 4 ? 2u : 0u);
    EXPECT_FALSE(state->renderTargetManager.usesHDR);

    // On another device, with a high-precision library.
    std::unique_ptr<Tarvis::RenderDevice> other = renderInterface->createDevice("");
    ASSERT_NE(other, nullptr);
    std::unique_ptr<Plix::ShaderLibrary> otherLibrary = libraryFor(*other, true);
    links.device = other.get();
    links.shaderLibrary = otherLibrary.get();
    state->setup(links);
    EXPECT_EQ(state->framebufferCache->device, other.get());
    EXPECT_TRUE(state->renderTargetManager.usesHDR);

    // Nothing of the first device is left: the validation layer reports any
    // object still alive when its device goes.
    library.reset();
    device.reset();
    state.reset();
    otherLibrary.reset();
    other.reset();
}

TEST_F(frame_state_vulkan, a_new_sample_count_drops_every_target) {
    state->setup(links);
    EXPECT_EQ(state->msaaIndex, 0u);
    state->renderTargetManager.get(Plix::RenderTargetKey(0x100000, 320, 2, Plix::RenderTargetKey::kColor));
    state->depthStandIn = std::make_unique<Plix::RenderTarget>(0, Plix::RenderTargetKey::kDepth,
                                                               state->renderTargetManager.multisampling, false);

    user.antialiasing = UserConfiguration::Antialiasing::MSAA8X;
    state->updateMultisampling();
    EXPECT_TRUE(state->renderTargetManager.targets.empty());
    EXPECT_EQ(state->depthStandIn, nullptr);
    EXPECT_TRUE(state->framebufferCache->entries.empty());
    EXPECT_EQ(state->renderTargetManager.multisampling.sampleCount, samplesOn(8));
    EXPECT_EQ(state->msaaIndex, samplesOn(8) == 8 ? 3u : 0u);
}

} // namespace
