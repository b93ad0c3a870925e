// The screen update: which VI updates become present requests, the VI
// history they feed, and the paused debugger's repeats; on the queue double,
// no GPU needed.

#include <gtest/gtest.h>

#include <memory>

#include "frame_queues_double.h"
#include "interpret/interpreter.h"
#include "rdp_harness.h"
#include "recording_render_device.h"
#include "app/render_worker.h"
#include "targets/shader_library.h"

namespace {

using namespace Plix;
using rdp_harness::Harness;

constexpr std::uint32_t picture16 = 0x100000; // a 320 x 240 16-bit picture

// An NTSC picture: 640 screen pixels from 108, 474 half-lines from 37, 320
// pixels a line; the origin points at the second line.
VI ntsc(std::uint32_t colorType, std::uint32_t address = picture16) {
    VI vi;
    vi.status = colorType;
    vi.width = 320;
    // For colour types 2 and up, the origin skips one line of 320 pixels: 320 << 1 = 640 bytes at
    // 16 bits and 320 << 2 = 1280 bytes at 32 bits. Types 0 and 1 keep the address as given.
    vi.origin = address + (colorType >= 2 ? 320u << (colorType - 1) : 0);
    // In each register the high half starts the range and the low half ends it: 0x6C = 108 to
    // 0x2EC = 748 pixels, and 0x25 = 37 to 0x1FF = 511 half-lines.
    vi.hStart = 0x006C02EC;
    vi.vStart = 0x002501FF;
    vi.xScale = 0x200;
    vi.yScale = 0x400;
    return vi;
}

// The harness hooks the queue double into the state, uses the double's slot 0 as the workload, and
// links state and interpreter both ways, so screen updates publish into the double.
struct ScreenHarness : Harness {
    ScreenHarness() {
        state->links.frameQueues = queues.get();
        state->workload = &queues->slots[0];
        state->interpreter = &interpreter;
        interpreter.state = state.get();
    }
    void presentEarly() { enhancement.presentationMode = EnhancementConfiguration::PresentationMode::PresentEarly; }
    std::size_t presents() const { return queues->presents.size(); }

    std::unique_ptr<frame_queues_double::Queues> queues = std::make_unique<frame_queues_double::Queues>();
    Interpreter interpreter;
};

// The first call publishes because the registers differ from the starting ones, carrying a copy of
// all 320 × 240 × 2 picture bytes. Identical updates then publish nothing and only raise the count
// since the last picture change.
TEST(screen_update, an_unchanged_update_publishes_nothing_but_counts) {
    ScreenHarness h;
    const VI vi = ntsc(2);
    h.state->updateScreen(vi, false);
    ASSERT_EQ(h.presents(), 1u) << "the registers changed";
    const frame_queues_double::PublishedPresent& first = h.queues->presents[0];
    EXPECT_EQ(first.stamp.presentId, 1u);
    EXPECT_FALSE(first.stamp.repeated);
    EXPECT_EQ(first.ramContent.size(), 320u * 240 * 2);
    EXPECT_EQ(h.state->screenUpdatesSincePictureChange, 0u);

    h.state->updateScreen(vi, false);
    h.state->updateScreen(vi, false);
    EXPECT_EQ(h.presents(), 1u);
    EXPECT_EQ(h.state->screenUpdatesSincePictureChange, 2u);

    // The game draws into the shown picture with the CPU.
    h.memory[picture16 + 1000] = 0x5A;
    h.state->updateScreen(vi, false);
    ASSERT_EQ(h.presents(), 2u);
    EXPECT_EQ(h.queues->presents[1].stamp.presentId, 2u);
    EXPECT_EQ(h.queues->presents[1].ramContent[1000], 0x5A);
    EXPECT_EQ(h.state->viHistory.counts[h.state->viHistory.countIndex], 3u) << "the picture lasted three updates";
    EXPECT_EQ(h.state->screenUpdatesSincePictureChange, 0u);
}

// In present-early mode, updates without the full-sync flag only feed the history. With the second
// argument true, every call publishes, even when nothing changed.
TEST(screen_update, with_present_early_vi_updates_only_feed_the_history) {
    ScreenHarness h;
    h.presentEarly();
    const VI first = ntsc(2);
    const VI second = ntsc(2, 0x140000);
    h.state->updateScreen(first, false);
    h.state->updateScreen(first, false);
    h.state->updateScreen(second, false);
    EXPECT_EQ(h.presents(), 0u);
    EXPECT_EQ(h.state->viHistory.current().vi, second);
    EXPECT_EQ(h.state->viHistory.current().value, 320u);
    EXPECT_EQ(h.state->viHistory.counts[h.state->viHistory.countIndex], 2u) << "first lasted two updates";

    h.state->updateScreen(second, true);
    h.state->updateScreen(second, true);
    ASSERT_EQ(h.presents(), 2u) << "the full sync's calls always publish";
    EXPECT_EQ(h.queues->presents[1].stamp.vi, second);
}

// Colour type 0 is not visible, so its bytes are not compared: a write publishes nothing and no
// update is counted. A change of hStart alone publishes, with no picture bytes.
TEST(screen_update, an_invisible_vi_publishes_only_when_its_registers_change) {
    ScreenHarness h;
    VI invisible = ntsc(0);
    h.state->updateScreen(invisible, false);
    EXPECT_EQ(h.presents(), 1u);
    h.memory[picture16] = 0x77; // not shown: not looked at
    h.state->updateScreen(invisible, false);
    EXPECT_EQ(h.presents(), 1u);
    EXPECT_EQ(h.state->screenUpdatesSincePictureChange, 0u) << "only visible pictures count";
    invisible.hStart = 0; // still invisible, but another register value
    h.state->updateScreen(invisible, false);
    EXPECT_EQ(h.presents(), 2u);
    EXPECT_TRUE(h.queues->presents[1].ramContent.empty());
}

// Colour type 1 is visible but has pixel size 0, so no bytes are copied and a later write into the
// picture publishes nothing.
TEST(screen_update, pictures_of_pixel_size_0_and_1_are_never_copied) {
    ScreenHarness h;
    const VI vi = ntsc(1); // visible, reserved colour type: pixel size 0
    ASSERT_TRUE(vi.visible());
    ASSERT_EQ(vi.fbSiz(), 0);
    h.state->updateScreen(vi, false);
    h.memory[picture16] = 0x11;
    h.state->updateScreen(vi, false);
    ASSERT_EQ(h.presents(), 1u) << "only the register change";
    EXPECT_TRUE(h.queues->presents[0].ramContent.empty());
}

// After fullSync publishes workload 1, a paused debugger viewing picture16 makes each update wait
// for the last ids. It then resubmits the same workload with its present and workload ids raised
// by one, marked as repeated and pointed at the viewed framebuffer.
TEST(screen_update, a_paused_debugger_resubmits_the_last_frame_with_fresh_ids) {
    ScreenHarness h;
    const VI vi = ntsc(2);
    h.state->updateScreen(vi, false);
    h.state->fullSync();
    Workload& last = *h.queues->published.back();
    ASSERT_EQ(last.id, 1u);
    h.state->drawCallPicker.paused = true;
    h.state->drawCallPicker.viewedImageAddress = picture16;
    h.state->drawCallPicker.viewFramebuffer = 0;

    for (std::uint64_t repeat = 1; repeat <= 2; repeat++) {
        SCOPED_TRACE(repeat);
        h.state->updateScreen(vi, false);
        ASSERT_EQ(h.queues->waits.size(), repeat);
        EXPECT_EQ(h.queues->waits.back(), (std::array<std::uint64_t, 2>{repeat, repeat}))
            << "waits for the ids last given";
        ASSERT_EQ(h.queues->repeats.size(), repeat);
        const PresentStamp& stamp = h.queues->repeats.back();
        EXPECT_TRUE(stamp.repeated);
        EXPECT_EQ(stamp.presentId, repeat + 1);
        EXPECT_EQ(stamp.workloadId, repeat + 1);
        EXPECT_TRUE(stamp.presentFramebufferSet);
        EXPECT_EQ(stamp.presentFramebufferAddress, picture16);
        EXPECT_EQ(last.id, repeat + 1);
        EXPECT_EQ(last.repeated, 1);
        EXPECT_EQ(h.presents(), 1u) << "nothing new is published";
    }
}

TEST(screen_update, a_cpu_write_into_the_shown_framebuffer_is_uploaded_once) {
    // The recording device, interface and shader library give the framebuffer worker a device and
    // shaders without a GPU.
    render_double::RecordingRenderDevice device;
    render_double::RecordingRenderInterface renderInterface;
    ShaderLibrary library(false, false);
    library.setupCommonShaders(renderInterface, device);
    std::unique_ptr<RenderWorker> worker =
        createRenderWorker(&device, "Framebuffer Graphics", Tarvis::RenderCommandListType::DIRECT);
    ScreenHarness h;
    h.state->links.framebufferWorker = worker.get();
    h.state->links.shaderLibrary = &library;
    const VI vi = ntsc(2);
    h.state->updateScreen(vi, false);
    ASSERT_EQ(h.presents(), 1u);

    // The renderer draws into the shown framebuffer; the CPU's bytes differ
    // from what it knows of them.
    h.state->framebufferManager.get(picture16, 2, 320, 240);
    // The framebuffer just created at the shown address makes the renderer's idea of those bytes
    // differ from memory. This update therefore publishes with one WriteChanges operation, and the
    // next one finds nothing new.
    h.state->updateScreen(vi, false);
    ASSERT_EQ(h.presents(), 2u) << "the CPU's write is shown";
    EXPECT_EQ(h.queues->presents[1].operationCount, 1u);
    EXPECT_EQ(h.queues->operations.front().type, FramebufferOperation::Type::WriteChanges);

    h.state->updateScreen(vi, false);
    EXPECT_EQ(h.presents(), 2u) << "nothing changed since";
}

// After three VI updates, picture16 is filled as the colour image and fullSync runs. Present-early
// publishes a present, stamped with workload 1, only when one of those updates showed picture16.
TEST(full_sync, present_early_presents_a_frame_only_when_a_recent_vi_showed_its_colour_image) {
    struct Row {
        const char* name;
        std::uint32_t shownAddress;
        std::size_t presents;
    };
    for (const Row& row : {Row{"shown", picture16, 1}, Row{"never shown", 0x140000, 0}}) {
        SCOPED_TRACE(row.name);
        ScreenHarness h;
        h.presentEarly();
        for (const std::uint32_t address : {0x180000u, row.shownAddress, 0x1C0000u}) {
            h.state->updateScreen(ntsc(2, address), false);
        }
        h.rdp().setColorImage(0, 2, 320, picture16);
        h.rdp().setScissor(0, 0, 0, 320 << 2, 240 << 2);
        h.rdp().setOtherMode(3u << 20, 0);
        h.rdp().fillRect(0, 0, 40, 40);
        h.state->fullSync();
        ASSERT_EQ(h.presents(), row.presents);
        if (row.presents == 1) {
            EXPECT_EQ(h.queues->presents[0].stamp.vi.fbAddress(), picture16);
            EXPECT_EQ(h.queues->presents[0].stamp.workloadId, 1u);
        }
    }
}

} // namespace
