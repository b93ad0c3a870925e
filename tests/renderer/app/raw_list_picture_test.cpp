// A raw RDP list walked by the interpreter, closed by its full sync into a
// workload the workload thread draws, then shown by a VI update through the
// screen update: the whole way from RDRAM to a 1280 x 720 window of a private
// Xvfb on lavapipe. ImageMagick draws the expected window from the same
// rectangles (sampled to three times the size, centred on black).

#include <gtest/gtest.h>
#include <stdlib.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "app/buffer_uploader.h"
#include "app/emulator_configuration.h"
#include "app/enhancement_configuration.h"
#include "app/present_queue.h"
#include "app/queue_outlet.h"
#include "app/render_worker.h"
#include "app/shared_resources.h"
#include "app/state_links.h"
#include "app/workload_queue.h"
#include "interpret/interpreter.h"
#include "interpret/state.h"
#include "rhi/render_swap_chain.h"
#include "rhi/render_vulkan.h"
#include "shell_run.h"
#include "targets/framebuffer_renderer.h"
#include "targets/raster_shader_cache.h"
#include "targets/shader_library.h"
#include "textures/texture_cache.h"
#include "vulkan_device_fixture.h"
#include "x_screenshot.h"
#include "x_server.h"

// Last: it brings Xlib, whose macros would otherwise reach the headers above.
#include "frame_picture_rig.h"
#include "raw_fill_list.h"

namespace {

using namespace raw_fill_list;

class raw_list_picture : public FramePictureRig {
protected:
    void TearDown() override {
        // The state's GPU objects go while the device lives; the queues stop
        // first, as their threads may still draw.
        if (presents != nullptr) presents->stop();
        if (workloads != nullptr) workloads->stop();
        state.reset();
        FramePictureRig::TearDown();
    }

    std::uint32_t writeList() { return raw_fill_list::write(rdram); }

    std::vector<std::uint8_t> rdram = std::vector<std::uint8_t>(0x200000);
    Plix::EmulatorConfiguration emulator;
    Plix::EnhancementConfiguration enhancement;
    Plix::Interpreter interpreter;
    std::unique_ptr<Plix::QueueOutlet> outlet;
    std::unique_ptr<Plix::State> state;
};

TEST_F(raw_list_picture, a_raw_list_and_a_vi_update_show_its_rectangles) {
    startQueues(Plix::UserConfiguration::Filtering::Nearest);
    uploaders[4] = std::make_unique<Plix::BufferUploader>(device.get());
    state = std::make_unique<Plix::State>(Plix::GuestMemoryView(rdram.data(), rdram.size()));
    outlet = std::make_unique<Plix::QueueOutlet>(*workloads, *presents);
    interpreter.state = state.get();
    Plix::StateSetup setup;
    setup.interpreter = &interpreter;
    setup.device = device.get();
    setup.framebufferWorker = framebufferWorker.get();
    setup.shaderLibrary = library.get();
    setup.bufferUploaders = {uploaders[0].get(), uploaders[1].get(), uploaders[4].get()};
    setup.frameQueues = outlet.get();
    setup.rasterShaderCache = shaderCache.get();
    setup.textureCache = textureCache.get();
    setup.emulatorConfiguration = &emulator;
    setup.enhancementConfiguration = &enhancement;
    setup.userConfiguration = &shared->userConfig;
    Plix::linkStateToQueues(*state, setup, *workloads, *presents, *shared);
    state->rdp.setGBI(); // the raw command table, as the application picks it

    const std::uint32_t bytes = writeList();
    auto* first = reinterpret_cast<Plix::DisplayList*>(rdram.data() + kList);
    interpreter.processRDPLists(kList, first, first + bytes / sizeof(Plix::DisplayList));
    ASSERT_EQ(state->workloadCounter, 1u) << "the full sync published the frame";

    Plix::VI vi;
    vi.status = 0x2;
    vi.origin = kFramebuffer + kWidth * 2;
    vi.width = kWidth;
    vi.hStart = 0x006C02EC;
    vi.vStart = 0x002501FF;
    vi.xScale = 0x200;
    vi.yScale = 0x400;
    state->updateScreen(vi, false);
    ASSERT_EQ(state->presentCounter, 1u);

    const std::string native = path("native.png");
    magick(magickFills() + " " + native);
    const std::string expected = path("expected.png");
    expectWindowFrom(native, expected);
    EXPECT_TRUE(windowShows(expected));
}

} // namespace
