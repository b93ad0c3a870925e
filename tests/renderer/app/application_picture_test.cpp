// The renderer application as the game's renderer context drives it: set up
// on a window of its own on a private Xvfb with a "plix.json" that asks for
// "Nearest" filtering, given a raw RDP list through processDisplayLists and a
// VI update through updateScreen (the core's VI pointers into the test's
// registers). ImageMagick draws the expected window from the same
// rectangles (sampled to three times the size, centred on black).

#include <gtest/gtest.h>
#include <stdlib.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "app/application.h"
#include "app/present_queue.h"
#include "app/shared_resources.h"
#include "app/workload_queue.h"
#include "interpret/state.h"
#include "rhi/render_swap_chain.h"
#include "rhi/render_vulkan.h"
#include "shell_run.h"
#include "targets/raster_shader_cache.h"
#include "targets/shader_library.h"
#include "temp_folder.h"
#include "textures/texture_cache.h"
#include "vulkan_device_fixture.h"
#include "x_screenshot.h"
#include "x_server.h"

// Last: it brings Xlib, whose macros would otherwise reach the headers above.
#include "application_picture_rig.h"
#include "raw_fill_list.h"

namespace {

using namespace raw_fill_list;

class application_picture : public ApplicationPictureRig {
protected:
    std::uint32_t writeList() { return raw_fill_list::write(rdram); }
};

TEST_F(application_picture, application_picture_raw_list_and_vi_update) {
    ASSERT_EQ(setUpApplication("{\"configuration\": {\"filtering\": \"Nearest\", \"resolution\": \"Original\", "
                               "\"idleWorkActive\": false}}\n"),
              0u)
        << errors.str();
    ASSERT_EQ(application->userConfig.filtering, Plix::UserConfiguration::Filtering::Nearest);

    const std::uint32_t bytes = writeList();
    application->processDisplayLists(rdram.data(), kList, kList + bytes, false);
    ASSERT_EQ(application->state->workloadCounter, 1u) << "the full sync published the frame";

    // Status, origin, width, then horizontal start, vertical start, scales;
    // the upper bits of origin and width are not the VI's.
    updateScreen(0xAB000000u | (kFramebuffer + kWidth * 2), 0xF000u | kWidth);
    ASSERT_EQ(application->state->presentCounter, 1u);

    const std::string native = path("native.png");
    magick(magickFills() + " " + native);
    const std::string expected = path("expected.png");
    expectWindowFrom(native, expected);
    EXPECT_TRUE(windowShows(expected));
}

} // namespace
