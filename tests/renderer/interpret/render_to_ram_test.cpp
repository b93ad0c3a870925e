// Frames drawn back into RDRAM at their full sync, on lavapipe with
// synchronization validation: the drawn pixels land in the console's byte
// order and nothing else changes, pairs are drawn in batches, and the depth
// stand-in only grows.

#include <gtest/gtest.h>

#include <algorithm>

#include <array>
#include <memory>
#include <vector>

#include "app/buffer_uploader.h"
#include "app/emulator_configuration.h"
#include "app/enhancement_configuration.h"
#include "app/render_worker.h"
#include "app/user_configuration.h"
#include "app/workload.h"
#include "interpret/interpreter.h"
#include "interpret/state.h"
#include "targets/raster_shader_cache.h"
#include "targets/render_target.h"
#include "targets/shader_library.h"
#include "textures/texture_cache.h"
#include "vulkan_device_fixture.h"

namespace {

using namespace Plix;

constexpr std::uint32_t fillCycle = 3u << 20;
constexpr std::uint32_t copyCycle = 2u << 20;
constexpr std::uint32_t noDither = (3u << 6) | (3u << 4); // RGB and alpha dither off
constexpr std::uint16_t magenta = (31u << 11) | (0u << 6) | (31u << 1) | 1u; // 5-5-5-1
constexpr std::uint16_t green = (0u << 11) | (31u << 6) | (0u << 1) | 1u;
constexpr std::uint32_t image0 = 0x100000;
constexpr std::uint32_t rdramSize = 0x200000;

class render_to_ram : public vulkan_test::QueueTest {
protected:
    void SetUp() override {
        QueueTest::SetUp();
        if (HasFatalFailure()) return;
        library = std::make_unique<ShaderLibrary>(false, false);
        library->setupCommonShaders(*renderInterface, *device);
        library->setupMultisamplingShaders(*renderInterface, *device, Tarvis::RenderMultisampling{});
        shaderCache = std::make_unique<RasterShaderCache>(1, 2);
        shaderCache->setup(*device, Tarvis::RenderShaderFormat::SPIRV, *library, Tarvis::RenderMultisampling{});
        shaderCache->getUbershader()->waitForPipelineCreation();
        framebufferWorker =
            createRenderWorker(device.get(), "Framebuffer Graphics", Tarvis::RenderCommandListType::DIRECT);
        textureWorker = createRenderWorker(device.get(), "Texture Direct", Tarvis::RenderCommandListType::DIRECT);
        copyWorker = createRenderWorker(device.get(), "Texture Copy", Tarvis::RenderCommandListType::COPY);
        textureCache = std::make_unique<TextureCache>(textureWorker.get(), copyWorker.get(), library.get());
        for (auto& uploader : uploaders) uploader = std::make_unique<BufferUploader>(device.get());

        // A pattern that every byte outside the drawn pixels must keep.
        for (std::uint32_t i = 0; i < rdram.size(); i++) rdram[i] = static_cast<std::uint8_t>(i * 7 + (i >> 9));
        state = std::make_unique<State>(GuestMemoryView(rdram.data(), rdram.size()));
        StateSetup links;
        links.device = device.get();
        links.framebufferWorker = framebufferWorker.get();
        links.shaderLibrary = library.get();
        links.bufferUploaders = {uploaders[0].get(), uploaders[1].get(), uploaders[2].get()};
        links.rasterShaderCache = shaderCache.get();
        links.textureCache = textureCache.get();
        links.emulatorConfiguration = &emulator;
        links.enhancementConfiguration = &enhancement;
        links.userConfiguration = &user;
        links.interpreter = &interpreter;
        state->setup(links);
        interpreter.state = state.get();
        state->workload = workloads[0].get();
        state->nextWorkload = workloads[1].get();
        emulator.renderToRAM = true;
    }

    void TearDown() override {
        state.reset();
        // The frame records hold GPU buffers of the device.
        for (auto& workload : workloads) workload.reset();
        for (auto& uploader : uploaders) uploader.reset();
        textureCache.reset();
        copyWorker.reset();
        textureWorker.reset();
        framebufferWorker.reset();
        shaderCache.reset();
        library.reset();
        QueueTest::TearDown();
    }

    void fill(std::uint32_t image, std::uint16_t colour, std::uint32_t left, std::uint32_t top, std::uint32_t right,
              std::uint32_t bottom) {
        RDP& rdp = state->rdp;
        rdp.setColorImage(0, 2, 320, image);
        rdp.setScissor(0, 0, 0, 320 << 2, 240 << 2);
        rdp.setOtherMode(fillCycle | noDither, 0);
        rdp.setFillColor(std::uint32_t(colour) << 16 | colour);
        rdp.fillRect(left << 2, top << 2, right << 2, bottom << 2);
    }

    // Every pixel inside the rectangle is `colour`; every other byte of the
    // image (and around it) is as it was.
    void expectOnly(const std::vector<std::uint8_t>& before, std::uint32_t image, std::uint16_t colour,
                    std::uint32_t left, std::uint32_t top, std::uint32_t right, std::uint32_t bottom) {
        const GuestMemoryView view(rdram.data(), rdram.size());
        std::uint32_t wrong = 0;
        for (std::uint32_t y = 0; y < 240; y++) {
            for (std::uint32_t x = 0; x < 320; x++) {
                const std::uint32_t address = image + (y * 320 + x) * 2;
                const bool inside = x >= left && x <= right && y >= top && y <= bottom;
                const std::uint16_t expected =
                    inside ? colour : GuestMemoryView(const_cast<std::uint8_t*>(before.data()), before.size())
                                          .halfword(address)
                                          .value();
                if (view.halfword(address).value() != expected && wrong++ < 5) {
                    ADD_FAILURE() << "pixel " << x << ", " << y << ": " << std::hex << view.halfword(address).value()
                                  << " instead of " << expected;
                }
            }
        }
        EXPECT_EQ(wrong, 0u);
    }

    std::vector<std::uint8_t> rdram = std::vector<std::uint8_t>(rdramSize);
    std::unique_ptr<ShaderLibrary> library;
    std::unique_ptr<RasterShaderCache> shaderCache;
    std::unique_ptr<RenderWorker> framebufferWorker;
    std::unique_ptr<RenderWorker> textureWorker;
    std::unique_ptr<RenderWorker> copyWorker;
    std::unique_ptr<TextureCache> textureCache;
    std::array<std::unique_ptr<BufferUploader>, 3> uploaders;
    EmulatorConfiguration emulator;
    EnhancementConfiguration enhancement;
    UserConfiguration user;
    Interpreter interpreter;
    std::array<std::unique_ptr<Workload>, 2> workloads{std::make_unique<Workload>(), std::make_unique<Workload>()};
    std::unique_ptr<State> state;
};

TEST_F(render_to_ram, one_fill_rectangle_leaves_exactly_its_pixels_in_rdram) {
    const std::vector<std::uint8_t> before = rdram;
    fill(image0, magenta, 10, 20, 50, 60);
    state->fullSync();
    expectOnly(before, image0, magenta, 10, 20, 50, 60);
    for (std::uint32_t i = 0; i < image0; i++) {
        if (rdram[i] != before[i]) {
            ADD_FAILURE() << "byte " << i << " below the image changed";
            break;
        }
    }
    EXPECT_EQ(state->renderedPairCount, 1u);
    EXPECT_TRUE(state->checkFramebufferRAMPending);
}

TEST_F(render_to_ram, without_copy_with_gpu_each_pair_is_drawn_and_read_back_in_order) {
    emulator.copyWithGPU = false;
    const std::vector<std::uint8_t> before = rdram;
    const std::array<std::uint32_t, 3> images = {image0, image0 + 0x40000, image0 + 0x80000};
    for (std::uint32_t i = 0; i < 3; i++) fill(images[i], i == 1 ? green : magenta, 4 * i, 8, 4 * i + 30, 40);
    state->fullSync();
    const Workload& frame = *state->nextWorkload;
    ASSERT_EQ(frame.framebufferPairCount, 3u);
    EXPECT_EQ(frame.framebufferPairs[0].needsEarlierPairs, 0);
    EXPECT_EQ(frame.framebufferPairs[1].needsEarlierPairs, 1);
    EXPECT_EQ(frame.framebufferPairs[2].needsEarlierPairs, 1);
    EXPECT_EQ(state->renderedPairCount, 3u);
    for (std::uint32_t i = 0; i < 3; i++) {
        SCOPED_TRACE(i);
        expectOnly(before, images[i], i == 1 ? green : magenta, 4 * i, 8, 4 * i + 30, 40);
    }
}

// The second pair's texture comes from the first pair's framebuffer: its
// load is hashed only after the first pair's pixels are back in RDRAM. The
// same load in a later frame, when RDRAM already holds those pixels, gives
// the same hash; over a cleared image, another.
TEST_F(render_to_ram, without_copy_with_gpu_a_later_pair_loads_what_an_earlier_one_drew) {
    emulator.copyWithGPU = false;
    const auto frame = [&](bool drawFirst) {
        RDP& rdp = state->rdp;
        if (drawFirst) fill(image0, magenta, 0, 0, 15, 0);
        rdp.setColorImage(0, 2, 320, image0 + 0x40000);
        rdp.setScissor(0, 0, 0, 320 << 2, 240 << 2);
        rdp.setOtherMode(copyCycle | noDither, 0);
        rdp.setTextureImage(0, 2, 320, image0);
        rdp.setTile(7, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0);
        rdp.loadBlock(7, 0, 0, 15, 0);
        rdp.setTile(0, 0, 2, 4, 0, 0, 0, 0, 0, 0, 0, 0);
        rdp.setTileSize(0, 0, 0, 15 << 2, 0);
        rdp.texRect(0, 0, 15 << 2, 0, 0, 0, 0, 4 << 10, 1 << 10, false);
        state->fullSync();
        std::uint64_t hash = 0;
        for (const DrawCallTile& tile : state->nextWorkload->drawData.tiles) {
            if (tile.valid != 0 && tile.fromTileCopy == 0) hash = tile.hash;
        }
        return hash;
    };
    const std::uint64_t drawnThisFrame = frame(true);
    const std::uint64_t alreadyInRAM = frame(false);
    std::fill(rdram.begin() + image0, rdram.begin() + image0 + 64, 0);
    const std::uint64_t cleared = frame(false);
    EXPECT_NE(drawnThisFrame, 0u);
    EXPECT_EQ(drawnThisFrame, alreadyInRAM);
    EXPECT_NE(alreadyInRAM, cleared);
}

TEST_F(render_to_ram, a_pair_that_draws_nothing_still_records_its_operations) {
    fill(image0, magenta, 10, 20, 50, 60);
    state->fullSync();
    // The CPU writes a pixel beside the rectangle, in one of its rows.
    const GuestMemoryView view(rdram.data(), rdram.size());
    const std::uint32_t written = image0 + (30 * 320 + 100) * 2;
    ASSERT_TRUE(view.writeHalfword(written, green));
    state->checkFramebufferRAM();
    ASSERT_FALSE(state->pendingFramebufferOperations.empty());

    // A frame of no drawing: its one pair carries the upload of that write.
    state->fullSync();
    const Workload& empty = *state->nextWorkload;
    ASSERT_EQ(empty.framebufferPairCount, 1u);
    EXPECT_TRUE(empty.framebufferPairs[0].colorDrawArea.isEmpty());
    EXPECT_EQ(view.halfword(written).value(), green);

    // The next frame reads the rectangle's rows back from the target: the
    // written pixel is there only when the empty pair's upload was recorded.
    fill(image0, magenta, 10, 20, 50, 60);
    state->fullSync();
    EXPECT_EQ(view.halfword(written).value(), green);
    EXPECT_EQ(view.halfword(image0 + (30 * 320 + 10) * 2).value(), magenta);
}

// A framebuffer that grows back to a height it had keeps its target, whose
// rows below the ones loaded this time must come from RDRAM: the pixels a
// pair reads back beside its drawing are what the CPU wrote there.
TEST_F(render_to_ram, ram_rows_below_the_loaded_ones_come_from_rdram) {
    const GuestMemoryView view(rdram.data(), rdram.size());
    fill(image0, magenta, 0, 0, 319, 39);
    state->fullSync();
    // Another framebuffer drawn into its rows makes the next pair start
    // over: a cleared target that loads only the 20 rows that pair covers.
    fill(image0 + 30 * 640, magenta, 0, 0, 3, 0);
    fill(image0, magenta, 0, 0, 319, 19);
    state->fullSync();
    ASSERT_NE(state->nextWorkload->framebufferPairs[1].colorChanged, 0);

    for (std::uint32_t y = 20; y < 40; y++) {
        for (std::uint32_t x = 0; x < 320; x++)
            ASSERT_TRUE(view.writeHalfword(image0 + (y * 320 + x) * 2, green));
    }
    state->checkFramebufferRAM();
    fill(image0, magenta, 0, 30, 9, 39);
    state->fullSync();
    std::uint32_t wrong = 0;
    for (std::uint32_t y = 30; y < 40; y++) {
        for (std::uint32_t x = 0; x < 320; x++) {
            const std::uint16_t expected = x < 10 ? magenta : green;
            const std::uint16_t pixel = view.halfword(image0 + (y * 320 + x) * 2).value();
            if (pixel != expected && wrong++ < 5)
                ADD_FAILURE() << "pixel " << x << ", " << y << ": " << std::hex << pixel << " instead of " << expected;
        }
    }
    EXPECT_EQ(wrong, 0u);
}

TEST_F(render_to_ram, the_depth_stand_in_only_grows) {
    fill(image0, magenta, 0, 0, 100, 200);
    state->fullSync();
    ASSERT_NE(state->depthStandIn, nullptr);
    const std::uint32_t width = state->depthStandIn->width;
    const std::uint32_t height = state->depthStandIn->height;
    EXPECT_GE(height, 201u);
    // A shorter, narrower image keeps the stand-in as it is.
    state->rdp.setColorImage(0, 2, 160, image0 + 0x80000);
    state->rdp.setScissor(0, 0, 0, 160 << 2, 120 << 2);
    state->rdp.fillRect(0, 0, 10 << 2, 10 << 2);
    state->fullSync();
    EXPECT_EQ(state->depthStandIn->width, width);
    EXPECT_EQ(state->depthStandIn->height, height);
}

} // namespace
