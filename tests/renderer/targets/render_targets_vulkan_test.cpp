// Render targets driven through their own passes on lavapipe, with
// synchronization validation on: the textures they make, the RAM-change
// draws, the copies between colour and depth, the resolve and the
// downsample, judged by the pixels read back.

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "app/render_worker.h"
#include "program_test_textures.h"
#include "targets/framebuffer_descriptor_sets.h"
#include "targets/render_target.h"
#include "targets/shader_library.h"

namespace {

using Plix::RenderTarget;
using Tarvis::RenderFormat;
using Tarvis::RenderTextureFlags;
using Tarvis::RenderTextureLayout;

// Base address of the first target; the other targets in a test sit 0x10000 and 0x20000 above it,
// so each has its own address.
constexpr std::uint32_t kAddress = 0x00100000;
// In the byte order `unorm` reads, this is red, green and blue 0 with alpha 255. It is the colour
// every cleared pixel is expected to read back as.
constexpr std::uint32_t kOpaqueBlack = 0xFF000000;

using program_test::rgba16AsBytes;
using program_test::rgba8;

// Splits a packed texel into four floats in [0, 1], taking the lowest byte as the first channel.
// For example, 0xFF000000 gives {0, 0, 0, 1} and 0x000000FF gives {1, 0, 0, 0}.
constexpr std::array<float, 4> unorm(std::uint32_t texel) {
    return {(texel & 0xFF) / 255.0f, ((texel >> 8) & 0xFF) / 255.0f, ((texel >> 16) & 0xFF) / 255.0f,
            (texel >> 24) / 255.0f};
}

class RenderTargetsVulkanTest : public program_test::ProgramTextureTest {
protected:
    void SetUp() override {
        ProgramTextureTest::SetUp();
        // Stops here if the base setup failed fatally, so no worker is made on a device that was
        // not set up.
        if (HasFatalFailure()) return;
        worker = Plix::createRenderWorker(device.get(), "Targets", Tarvis::RenderCommandListType::DIRECT);
    }

    void TearDown() override {
        // Descriptor sets, libraries and the worker are all made from the device, so they are
        // released before the base teardown runs.
        changeSets.clear();
        libraries.clear();
        worker.reset();
        ProgramTextureTest::TearDown();
    }

    // Lavapipe reports no sample locations, so the multisampling rule would
    // give it one sample: four samples are asked for by hand.
    static Tarvis::RenderMultisampling fourSamples() {
        Tarvis::RenderMultisampling multisampling;
        multisampling.sampleCount = 4;
        return multisampling;
    }

    // Each library is held through a `unique_ptr` in `libraries`. The reference returned here
    // therefore stays valid when later calls grow the vector, and lasts until TearDown.
    Plix::ShaderLibrary& makeLibrary(bool hardwareResolve, const Tarvis::RenderMultisampling& multisampling) {
        libraries.push_back(std::make_unique<Plix::ShaderLibrary>(false, hardwareResolve));
        libraries.back()->setupCommonShaders(*renderInterface, *device);
        libraries.back()->setupMultisamplingShaders(*renderInterface, *device, multisampling);
        return *libraries.back();
    }

    // A storage entry's GPU half as the RAM upload leaves it: the change
    // values (colours, or depths for a depth target) and the changed marks,
    // uploaded and read through one set.
    template <typename Value>
    Plix::FramebufferChangesSource makeChanges(RenderFormat format, const std::vector<Value>& values,
                                               const std::vector<std::uint32_t>& changed, std::uint32_t width,
                                               std::uint32_t height) {
        // The change values use the caller's format. The marks are one R32_UINT per texel, and a
        // nonzero mark means "changed".
        Tarvis::RenderTexture* changes = makeTexture(format, width, height, RenderTextureFlags::NONE);
        Tarvis::RenderTexture* booleans = makeTexture(RenderFormat::R32_UINT, width, height, RenderTextureFlags::NONE);
        // The upload is recorded and waited on before the set points at the textures. This way any
        // pass that reads them sees the uploaded data.
        list->begin();
        recordUpload(changes, values);
        recordUpload(booleans, changed);
        list->end();
        submitAndWait();
        // The set is stored in `changeSets` so the raw descriptor-set pointer in the returned
        // source stays valid until TearDown.
        changeSets.push_back(std::make_unique<Plix::FramebufferChangesDrawDescriptorSet>(device.get()));
        Plix::FramebufferChangesDrawDescriptorSet& set = *changeSets.back();
        set.descriptorSet->setTexture(set.gColor, changes, RenderTextureLayout::SHADER_READ, nullptr);
        // The same texture is bound both as colour and as depth. A colour target or a depth target
        // can then be fed from one set.
        set.descriptorSet->setTexture(set.gDepth, changes, RenderTextureLayout::SHADER_READ, nullptr);
        set.descriptorSet->setTexture(set.gBoolean, booleans, RenderTextureLayout::SHADER_READ, nullptr);
        return {changes, booleans, set.descriptorSet.get()};
    }

    // Colour changes of R8G8B8A8 texels, all marked changed.
    Plix::FramebufferChangesSource makeColorChanges(const std::vector<std::uint32_t>& texels, std::uint32_t width,
                                                    std::uint32_t height) {
        std::vector<std::array<float, 4>> colors;
        for (const std::uint32_t texel : texels)
            colors.push_back(unorm(texel));
        return makeChanges(RenderFormat::R32G32B32A32_FLOAT, colors, std::vector<std::uint32_t>(texels.size(), 1),
                           width, height);
    }

    // Reads the depth aspect at 4 bytes per texel and copies the bytes into floats. A 4 × 1 target
    // gives 16 bytes and 4 floats.
    std::vector<float> readDepths(RenderTarget& target) {
        const std::vector<std::uint8_t> bytes = readImage(target.texture.get(), target.width, target.height,
                                                          target.width * target.height * 4, VK_IMAGE_ASPECT_DEPTH_BIT);
        std::vector<float> depths(target.width * target.height);
        std::memcpy(depths.data(), bytes.data(), bytes.size());
        return depths;
    }

    std::unique_ptr<Plix::RenderWorker> worker;
    std::vector<std::unique_ptr<Plix::ShaderLibrary>> libraries;
    std::vector<std::unique_ptr<Plix::FramebufferChangesDrawDescriptorSet>> changeSets;
};

// A four-sample target made, cleared and resolved; grown, cleared, drawn
// into and resolved again, by the resolve pass and by the device's resolve.
TEST_F(RenderTargetsVulkanTest, render_targets_four_sample_target_grows_clears_and_resolves) {
    // Runs the same steps once with the resolve pass and once with the device's resolve. Each run
    // uses its own library.
    for (const bool hardwareResolve : {false, true}) {
        SCOPED_TRACE(hardwareResolve ? "device resolve" : "resolve pass");
        Plix::ShaderLibrary& library = makeLibrary(hardwareResolve, fourSamples());
        RenderTarget target(kAddress, 1, fourSamples(), false);
        {
            // The execution lives only inside this block. Readbacks and flag checks happen after
            // the block has closed.
            Plix::RenderWorkerExecution execution(worker.get());
            // A 4 × 2 target has 8 pixels, so the resolved image is expected to hold 8
            // opaque-black texels.
            ASSERT_TRUE(target.resize(worker.get(), 4, 2));
            target.clearColorTarget(worker.get());
            target.resolveTarget(worker.get(), library);
        }
        EXPECT_FALSE(target.needsResolve);
        EXPECT_EQ(readTexels(target.resolvedTexture.get()), std::vector<std::uint32_t>(8, kOpaqueBlack));

        const std::vector<std::uint32_t> texels = {rgba8(255, 0, 0, 255), rgba8(0, 255, 0, 255),
                                                   rgba8(0, 0, 255, 255), rgba8(10, 20, 30, 40)};
        std::vector<std::array<float, 4>> colors;
        for (const std::uint32_t texel : texels)
            colors.push_back(unorm(texel));
        // A 4 × 1 change set in which the second texel is unmarked, so green must not reach the
        // target.
        const Plix::FramebufferChangesSource changes =
            makeChanges(RenderFormat::R32G32B32A32_FLOAT, colors, {1, 0, 1, 1}, 4, 1);
        {
            Plix::RenderWorkerExecution execution(worker.get());
            ASSERT_TRUE(target.resize(worker.get(), 8, 2));
            target.clearColorTarget(worker.get());
            // With 1 as the last numeric argument, the 4 × 1 changes land in the second row of the
            // 8 × 2 target. Index 8 is row 1, column 0, as the expectations below show.
            target.copyFromChanges(worker.get(), changes, 4, 1, 1, library);
            target.resolveTarget(worker.get(), library);
        }
        // The target was sized twice, first to 4 × 2 and then to 8 × 2, and its texture revision
        // is expected to read 2.
        EXPECT_EQ(target.textureRevision, 2u);
        // Index 9 stays black because its mark is 0. Indices 8, 10 and 11 take the marked texels.
        std::vector<std::uint32_t> expected(16, kOpaqueBlack);
        expected[8] = texels[0];
        expected[10] = texels[2];
        expected[11] = texels[3];
        EXPECT_TRUE(vulkan_test::samePicture(readTexels(target.resolvedTexture.get()), expected, 8));
    }
}

// Console colours drawn into a colour target, copied into a depth target
// and back into a second colour target come back as they were: the two
// conversions invert each other on words whose two low bits are 0.
TEST_F(RenderTargetsVulkanTest, render_targets_colour_depth_colour_copies_keep_console_values) {
    constexpr std::uint32_t kSide = 8;
    std::vector<std::uint32_t> texels;
    for (std::uint32_t i = 0; i < kSide * kSide; i++)
        texels.push_back(rgba16AsBytes((i << 10) | (i << 2)));
    const Plix::FramebufferChangesSource changes = makeColorChanges(texels, kSide, kSide);
    Plix::ShaderLibrary& library = makeLibrary(false, {});
    RenderTarget source(kAddress, 1, {}, false);
    // The depth targets in these tests are made with 2 where the colour targets take 1.
    RenderTarget depth(kAddress + 0x10000, 2, {}, false);
    RenderTarget back(kAddress + 0x20000, 1, {}, false);
    {
        Plix::RenderWorkerExecution execution(worker.get());
        for (RenderTarget* target : {&source, &depth, &back})
            target->resize(worker.get(), kSide, kSide);
        source.copyFromChanges(worker.get(), changes, kSide, kSide, 0, library);
        // Copies the whole 8 × 8 source, starting at the origin, into the depth target, and then
        // copies the depth target back into `back`.
        depth.copyFromTarget(worker.get(), &source, 0, 0, kSide, kSide, library);
        back.copyFromTarget(worker.get(), &depth, 0, 0, kSide, kSide, library);
    }
    // Targets written by `copyFromTarget` are expected to be left marked as needing a resolve.
    EXPECT_TRUE(depth.needsResolve);
    EXPECT_TRUE(back.needsResolve);
    // The source is checked too. That way a wrong first draw is told apart from a wrong round
    // trip.
    EXPECT_TRUE(vulkan_test::samePicture(readTexels(source.texture.get()), texels, kSide));
    EXPECT_TRUE(vulkan_test::samePicture(readTexels(back.texture.get()), texels, kSide));
}

// Only the pixels marked changed are written; the rest keep the clear
// colour, or the cleared depth 1.0.
TEST_F(RenderTargetsVulkanTest, render_targets_copy_from_changes_writes_only_changed_pixels) {
    Plix::ShaderLibrary& library = makeLibrary(false, {});
    // Alternating marks: only pixels 0 and 2 are to be written.
    const std::vector<std::uint32_t> changed = {1, 0, 1, 0};
    const std::vector<std::uint32_t> texels = {rgba8(255, 0, 0, 255), rgba8(0, 255, 0, 255), rgba8(0, 0, 255, 255),
                                               rgba8(255, 255, 255, 255)};
    std::vector<std::array<float, 4>> colors;
    for (const std::uint32_t texel : texels)
        colors.push_back(unorm(texel));
    const Plix::FramebufferChangesSource colorChanges =
        makeChanges(RenderFormat::R32G32B32A32_FLOAT, colors, changed, 4, 1);
    const Plix::FramebufferChangesSource depthChanges =
        makeChanges(RenderFormat::R32_FLOAT, std::vector<float>{0.25f, 0.5f, 0.75f, 0.125f}, changed, 4, 1);
    RenderTarget color(kAddress, 1, {}, false);
    RenderTarget depth(kAddress + 0x10000, 2, {}, false);
    {
        Plix::RenderWorkerExecution execution(worker.get());
        color.resize(worker.get(), 4, 1);
        depth.resize(worker.get(), 4, 1);
        color.clearColorTarget(worker.get());
        // The depth clear is what leaves 1.0 in the unmarked pixels 1 and 3.
        depth.clearDepthTarget(worker.get());
        color.copyFromChanges(worker.get(), colorChanges, 4, 1, 0, library);
        depth.copyFromChanges(worker.get(), depthChanges, 4, 1, 0, library);
    }
    EXPECT_TRUE(vulkan_test::samePicture(readTexels(color.texture.get()),
                                         {texels[0], kOpaqueBlack, texels[2], kOpaqueBlack}, 4));
    // Exact float comparison works here because 0.25, 0.75 and 1.0 are all exactly representable.
    EXPECT_EQ(readDepths(depth), (std::vector<float>{0.25f, 1.0f, 0.75f, 1.0f}));
}

// The box filter of multiplier 2 over a 4 × 2 target: each output pixel the
// mean of its 2 × 2 box, the boxes moved right by the misalignment
// complement, the last column repeated at the edge.
TEST_F(RenderTargetsVulkanTest, render_targets_downsample_averages_boxes) {
    // Row 0 holds 0, 40, 80, 120 and row 1 holds 160, 200, 240, 240, laid out as a 4 × 2 target.
    const std::uint32_t kReds[8] = {0, 40, 80, 120, 160, 200, 240, 240};
    struct Row {
        std::uint32_t complement;
        std::uint32_t reds[2];
    };
    // (0 + 40 + 160 + 200) / 4, (80 + 120 + 240 + 240) / 4;
    // (40 + 80 + 200 + 240) / 4, (120 + 120 + 240 + 240) / 4.
    const Row kRows[] = {{0, {100, 170}}, {1, {140, 180}}};
    std::vector<std::uint32_t> texels;
    for (const std::uint32_t red : kReds)
        texels.push_back(rgba8(red, 0, 0, 255));
    const Plix::FramebufferChangesSource changes = makeColorChanges(texels, 4, 2);
    Plix::ShaderLibrary& library = makeLibrary(false, {});
    RenderTarget target(kAddress, 1, {}, false);
    // With a multiplier of 2, the 4 × 2 target shrinks to 2 × 1, one output pixel per 2 × 2 box.
    target.downsampleMultiplier = 2;
    for (const Row& row : kRows) {
        SCOPED_TRACE(row.complement);
        // A complement of 1 moves the boxes to columns 1–2 and 3–4. Column 4 lies past the edge,
        // so column 3 is repeated: (120 + 120 + 240 + 240) / 4 = 180.
        target.misalignComplement = row.complement;
        {
            Plix::RenderWorkerExecution execution(worker.get());
            // The target is resized and redrawn on every row, so each downsample reads the same
            // picture.
            target.resize(worker.get(), 4, 2);
            target.copyFromChanges(worker.get(), changes, 4, 2, 0, library);
            target.downsampleTarget(worker.get(), library);
        }
        // `downsampleTarget` is expected to have made the downsampled texture. The assertion stops
        // this row before reading it if it was not made.
        ASSERT_NE(target.downsampledTexture, nullptr);
        EXPECT_TRUE(vulkan_test::samePicture(readTexels(target.downsampledTexture.get()),
                                             {rgba8(row.reds[0], 0, 0, 255), rgba8(row.reds[1], 0, 0, 255)}, 2));
    }
}

} // namespace
