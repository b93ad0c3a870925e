// Render targets on the recording device: the size rules, the multisampling
// rule, resizing and naming, and what the passes record. Expected values are
// the worked examples of the target rules or are worked out beside each row.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "app/render_worker.h"
#include "recording_render_device.h"
#include "rhi/render_command_list.h"
#include "targets/render_multisampling.h"
#include "targets/render_target.h"
#include "targets/shader_library.h"

namespace {

using Plix::RenderTarget;
using Plix::ResolutionScale;
using Plix::ScaledSize;
using Tarvis::RenderFormat;

constexpr std::uint32_t kAddress = 0x00123400; // 1192960

// Both size functions over one table; an even width of 0 skips the second
// (it takes no width of 0).
TEST(RenderTargetsSizes, render_targets_scaled_and_even_widths_round_and_clamp) {
    struct Row {
        std::uint32_t width, height;
        ResolutionScale scale;
        ScaledSize size;
        std::uint32_t evenWidth;
    };
    const Row kRows[] = {
        {320, 240, {1.0f, 1.0f}, {320, 240, 0}, 320},
        // 1.503 × 320 = 480.96: 481 pixels, odd, so 482 for an even width.
        {320, 240, {1.503f, 1.0f}, {481, 240, 0}, 482},
        // Aspect width 960, scaled width 640, half 160, grid 3: 2.
        {320, 240, {2.0f, 3.0f}, {640, 720, 2}, 640},
        // Halves round away from zero: 4.5 → 5, 7.5 → 8; grid round(1.5) = 2.
        {3, 5, {1.5f, 1.5f}, {5, 8, 0}, 6},
        // Below 2 is 1, zero and less included.
        {0, 0, {1.0f, 1.0f}, {1, 1, 0}, 0},
        {1, 1, {0.2f, 0.2f}, {1, 1, 0}, 2},
        {100, 100, {-1.0f, -1.0f}, {1, 1, 0}, 0},
        // 16384 and above are 16384.
        {10000, 9000, {2.0f, 2.0f}, {16384, 16384, 0}, 16384},
    };
    for (const Row& row : kRows) {
        SCOPED_TRACE(::testing::Message() << row.width << " x " << row.height << " at " << row.scale.x << ", "
                                          << row.scale.y);
        const ScaledSize size = RenderTarget::computeScaledSize(row.width, row.height, row.scale);
        EXPECT_EQ(size.width, row.size.width);
        EXPECT_EQ(size.height, row.size.height);
        EXPECT_EQ(size.misalignment, row.size.misalignment);
        if (row.evenWidth == 0) continue;
        ResolutionScale scale = row.scale;
        const ResolutionScale returned = RenderTarget::computeEvenWidthScale(row.width, scale);
        EXPECT_EQ(scale, returned);
        EXPECT_EQ(scale.x, static_cast<float>(row.evenWidth) / static_cast<float>(row.width));
        EXPECT_EQ(scale.y, row.scale.y);
    }
}

TEST(RenderTargetsMultisampling, render_targets_multisampling_rule_needs_location_support) {
    using Tarvis::RenderSampleLocation;
    struct Row {
        std::uint32_t count;
        bool supported;
        std::uint32_t expectedCount;
        bool enabled;
        std::vector<RenderSampleLocation> locations;
    };
    const Row kRows[] = {
        {8, false, 1, false, {}},
        {4, false, 1, false, {}},
        {1, true, 1, false, {}},
        {2, true, 2, true, {{2, 2}, {6, 6}}},
        {4, true, 4, true, {{3, 1}, {7, 3}, {1, 5}, {5, 7}}},
        {8, true, 8, true, {{4, 2}, {3, 5}, {6, 4}, {2, 1}, {1, 6}, {0, 3}, {5, 7}, {7, 0}}},
        {3, true, 3, true, {}}, // no table of its own: zeros
    };
    for (const Row& row : kRows) {
        SCOPED_TRACE(::testing::Message() << row.count << " samples, support " << row.supported);
        const Tarvis::RenderMultisampling made = Plix::makeRenderMultisampling(row.count, row.supported);
        Tarvis::RenderMultisampling expected;
        expected.sampleCount = row.expectedCount;
        expected.sampleLocationsEnabled = row.enabled;
        std::copy(row.locations.begin(), row.locations.end(), expected.sampleLocations.begin());
        EXPECT_EQ(made, expected);
    }
}

TEST(RenderTargetsHooks, render_targets_hooks_are_never_installed) {
    EXPECT_EQ(Plix::getRenderHookInit(), nullptr);
    EXPECT_EQ(Plix::getRenderHookDraw(), nullptr);
    EXPECT_EQ(Plix::getRenderHookDeinit(), nullptr);
}

class RenderTargetsTest : public ::testing::Test {
protected:
    void SetUp() override {
        worker = Plix::createRenderWorker(&device, "Targets", Tarvis::RenderCommandListType::DIRECT);
        renderInterface.capabilities.shaderFormat = Tarvis::RenderShaderFormat::SPIRV;
    }

    static Tarvis::RenderMultisampling fourSamples() {
        Tarvis::RenderMultisampling multisampling;
        multisampling.sampleCount = 4;
        return multisampling;
    }

    static const Tarvis::RenderTextureDescription& described(const Tarvis::RenderTexture* texture) {
        return static_cast<const render_double::RecordingTexture*>(texture)->description;
    }

    std::vector<std::string> namesOf(const Tarvis::RenderTexture* texture) {
        std::vector<std::string> names;
        for (const auto& call : device.log().all<render_double::SetTextureName>(texture))
            names.push_back(call.name);
        return names;
    }

    // The library's pipelines on the double, for the passes to bind.
    std::unique_ptr<Plix::ShaderLibrary> makeLibrary(bool hardwareResolve,
                                                     const Tarvis::RenderMultisampling& multisampling) {
        auto library = std::make_unique<Plix::ShaderLibrary>(false, hardwareResolve);
        library->setupCommonShaders(renderInterface, device);
        library->setupMultisamplingShaders(renderInterface, device, multisampling);
        return library;
    }

    render_double::RecordingRenderInterface renderInterface;
    render_double::RecordingRenderDevice device;
    std::unique_ptr<Plix::RenderWorker> worker;
};

// A size that fits keeps the textures; growing one way keeps the larger
// extent of the other.
TEST_F(RenderTargetsTest, render_targets_resize_only_grows) {
    RenderTarget target(kAddress, 1, {}, false);
    EXPECT_TRUE(target.isEmpty());
    EXPECT_TRUE(target.resize(worker.get(), 100, 50));
    const Tarvis::RenderTexture* first = target.texture.get();
    EXPECT_FALSE(target.resize(worker.get(), 80, 50));
    EXPECT_EQ(target.texture.get(), first);
    EXPECT_EQ(target.textureRevision, 1u);

    EXPECT_TRUE(target.resize(worker.get(), 120, 30));
    EXPECT_EQ(target.width, 120u);
    EXPECT_EQ(target.height, 50u);
    EXPECT_EQ(described(target.texture.get()).width, 120u);
    EXPECT_EQ(described(target.texture.get()).height, 50u);
    EXPECT_EQ(target.textureRevision, 2u);
}

// A size with no area makes no texture: a new target stays empty, and a
// sized one keeps what it has.
TEST_F(RenderTargetsTest, render_targets_resize_to_no_area_makes_nothing) {
    struct Row {
        std::uint32_t kind;
        std::uint32_t width, height;
    };
    const Row kRows[] = {{1, 0, 240}, {1, 320, 0}, {2, 0, 240}, {2, 320, 0}, {1, 0, 0}};
    for (const Row& row : kRows) {
        SCOPED_TRACE(::testing::Message() << "kind " << row.kind << ", " << row.width << " x " << row.height);
        RenderTarget target(kAddress, row.kind, {}, false);
        device.log().clear();
        EXPECT_FALSE(target.resize(worker.get(), row.width, row.height));
        EXPECT_TRUE(target.isEmpty());
        EXPECT_EQ(target.width, 0u);
        EXPECT_EQ(target.height, 0u);
        EXPECT_EQ(device.log().count(render_double::CreateTexture::operation), 0u);
    }
}

// The first resize makes and names the textures: the address in decimal.
// A multisampled colour target also gets a single-sampled resolved texture;
// a depth target never does.
TEST_F(RenderTargetsTest, render_targets_first_resize_names_textures_by_decimal_address) {
    struct Row {
        std::uint32_t kind;
        Tarvis::RenderMultisampling multisampling;
        bool usesHDR;
        RenderFormat format;
        const char* name;
        const char* resolvedName; // null: no resolved texture
    };
    const Row kRows[] = {
        {1, {}, false, RenderFormat::R8G8B8A8_UNORM, "Render Target Color #1192960", nullptr},
        {1, {}, true, RenderFormat::R16G16B16A16_UNORM, "Render Target Color #1192960", nullptr},
        {1, fourSamples(), false, RenderFormat::R8G8B8A8_UNORM, "Render Target Color #1192960",
         "Render Target Color Resolved #1192960"},
        {2, fourSamples(), false, RenderFormat::D32_FLOAT, "Render Target Depth #1192960", nullptr},
    };
    for (const Row& row : kRows) {
        SCOPED_TRACE(row.name);
        device.log().clear();
        RenderTarget target(kAddress, row.kind, row.multisampling, row.usesHDR);
        ASSERT_TRUE(target.resize(worker.get(), 64, 32));
        EXPECT_EQ(target.format, row.format);
        EXPECT_EQ(namesOf(target.texture.get()), std::vector<std::string>{row.name});
        const Tarvis::RenderTextureDescription& main = described(target.texture.get());
        EXPECT_EQ(main.format, row.format);
        EXPECT_EQ(main.multisampling, row.multisampling);
        EXPECT_EQ(main.width, 64u);
        EXPECT_NE(target.textureView, nullptr);
        if (row.resolvedName == nullptr) {
            EXPECT_EQ(target.resolvedTexture, nullptr);
            EXPECT_EQ(target.getResolvedTexture(), target.texture.get());
            EXPECT_EQ(target.getResolvedTextureView(), target.textureView.get());
            continue;
        }
        ASSERT_NE(target.resolvedTexture, nullptr);
        EXPECT_EQ(target.getResolvedTexture(), target.resolvedTexture.get());
        EXPECT_EQ(namesOf(target.resolvedTexture.get()), std::vector<std::string>{row.resolvedName});
        EXPECT_EQ(described(target.resolvedTexture.get()).multisampling, Tarvis::RenderMultisampling{});
    }
}

// A single-sampled target has nothing to resolve into: nothing is recorded
// and needsResolve stays set. A multisampled one with hardware resolve
// records the resolve and clears it.
TEST_F(RenderTargetsTest, render_targets_resolve_of_single_sample_target_does_nothing) {
    const auto library = makeLibrary(true, fourSamples());
    RenderTarget single(kAddress, 1, {}, false);
    single.resize(worker.get(), 16, 16);
    single.markNeedsResolve();
    device.log().clear();
    single.resolveTarget(worker.get(), *library);
    EXPECT_TRUE(single.needsResolve);
    EXPECT_EQ(device.log().size(), 0u);

    RenderTarget multi(kAddress, 1, fourSamples(), false);
    multi.resize(worker.get(), 16, 16);
    multi.markNeedsResolve();
    multi.resolveTarget(worker.get(), *library);
    EXPECT_FALSE(multi.needsResolve);
    const auto resolves = device.log().all<render_double::ResolveTexture>();
    ASSERT_EQ(resolves.size(), 1u);
    EXPECT_EQ(resolves[0].dstTexture, multi.resolvedTexture.get());
    EXPECT_EQ(resolves[0].srcTexture, multi.texture.get());
}

// A multiplier above the width gives a one-pixel-wide texture and one group;
// another multiplier makes the texture again.
TEST_F(RenderTargetsTest, render_targets_downsample_beyond_the_width_gives_one_pixel) {
    const auto library = makeLibrary(false, {});
    RenderTarget target(kAddress, 1, {}, false);
    target.resize(worker.get(), 4, 40);
    target.downsampleMultiplier = 8;
    target.downsampleTarget(worker.get(), *library);
    ASSERT_NE(target.downsampledTexture, nullptr);
    const Tarvis::RenderTextureDescription& made = described(target.downsampledTexture.get());
    EXPECT_EQ(made.width, 1u);
    EXPECT_EQ(made.height, 5u);
    EXPECT_EQ(made.flags, Tarvis::RenderTextureFlags::STORAGE | Tarvis::RenderTextureFlags::UNORDERED_ACCESS);
    EXPECT_EQ(namesOf(target.downsampledTexture.get()), std::vector<std::string>{"Render Target Downsampled"});
    auto dispatches = device.log().all<render_double::Dispatch>();
    ASSERT_EQ(dispatches.size(), 1u);
    EXPECT_EQ(dispatches[0].threadGroupCountX, 1u);
    EXPECT_EQ(dispatches[0].threadGroupCountY, 1u);

    const Tarvis::RenderTexture* first = target.downsampledTexture.get();
    target.downsampleTarget(worker.get(), *library);
    EXPECT_EQ(target.downsampledTexture.get(), first);
    target.downsampleMultiplier = 2;
    target.downsampleTarget(worker.get(), *library);
    EXPECT_EQ(described(target.downsampledTexture.get()).width, 2u);
    EXPECT_EQ(described(target.downsampledTexture.get()).height, 20u);
    EXPECT_EQ(target.downsampledMultiplier, 2u);
}

// A downsampled texture or set the device refuses is not kept: the pass
// dispatches nothing, and the next one makes it again and dispatches.
TEST_F(RenderTargetsTest, render_targets_refused_downsample_is_made_again) {
    const char* const kRefused[] = {render_double::CreateTexture::operation,
                                    render_double::CreateDescriptorSet::operation};
    const auto library = makeLibrary(false, {});
    for (const char* refused : kRefused) {
        SCOPED_TRACE(refused);
        RenderTarget target(kAddress, 1, {}, false);
        target.resize(worker.get(), 64, 32);
        target.downsampleMultiplier = 2;
        device.failCreation(refused);
        device.log().clear();
        target.downsampleTarget(worker.get(), *library);
        EXPECT_EQ(device.log().count(render_double::Dispatch::operation), 0u);

        target.downsampleTarget(worker.get(), *library);
        EXPECT_EQ(device.log().count(render_double::Dispatch::operation), 1u);
        ASSERT_NE(target.downsampledTexture, nullptr);
        EXPECT_TRUE(target.downsampledTexture->isValid());
        EXPECT_EQ(described(target.downsampledTexture.get()).width, 32u);
        EXPECT_EQ(target.downsampledMultiplier, 2u);
    }
}

// RAM changes are drawn at the smaller scale and centred along the other
// axis: w = 10, h = 4 at row 3.
TEST_F(RenderTargetsTest, render_targets_changes_viewport_takes_the_smaller_scale) {
    struct Row {
        ResolutionScale scale;
        Tarvis::RenderViewport viewport;
        Tarvis::RenderRect scissor;
    };
    const Row kRows[] = {
        // sx > sy: x = (20 − 10) / 2, y = 3 × 1.
        {{2.0f, 1.0f}, {5.0f, 3.0f, 10.0f, 4.0f, 0.0f, 1.0f}, {5, 3, 15, 7}},
        // sx ≤ sy: y = 3 × 2 + (8 − 4) / 2.
        {{1.0f, 2.0f}, {0.0f, 8.0f, 10.0f, 4.0f, 0.0f, 1.0f}, {0, 8, 10, 12}},
        // Fractions: x = (15 − 10) / 2 = 2.5, the scissor widened to whole pixels.
        {{1.5f, 1.0f}, {2.5f, 3.0f, 10.0f, 4.0f, 0.0f, 1.0f}, {2, 3, 13, 7}},
    };
    const auto library = makeLibrary(false, {});
    for (const Row& row : kRows) {
        SCOPED_TRACE(::testing::Message() << row.scale.x << ", " << row.scale.y);
        RenderTarget target(kAddress, 1, {}, false);
        target.resize(worker.get(), 64, 64);
        target.resolutionScale = row.scale;
        device.log().clear();
        target.copyFromChanges(worker.get(), {}, 10, 4, 3, *library);
        EXPECT_TRUE(target.needsResolve);
        const auto viewports = device.log().all<render_double::SetViewports>();
        const auto scissors = device.log().all<render_double::SetScissors>();
        ASSERT_EQ(viewports.size(), 1u);
        ASSERT_EQ(scissors.size(), 1u);
        EXPECT_EQ(viewports[0].viewports, std::vector<Tarvis::RenderViewport>{row.viewport});
        EXPECT_EQ(scissors[0].scissorRects, std::vector<Tarvis::RenderRect>{row.scissor});
        EXPECT_EQ(device.log().all<render_double::DrawInstanced>().size(), 1u);
    }
}

// A texture the device fails to make leaves the target empty: no pass
// records anything into it, and the next resize tries again. A multisampled
// colour target without its resolved texture counts the same.
TEST_F(RenderTargetsTest, render_targets_failed_texture_leaves_the_target_empty) {
    struct Row {
        std::uint32_t kind;
        Tarvis::RenderMultisampling multisampling;
        std::uint32_t skip; // creations that succeed before the failing one
    };
    const Row kRows[] = {{1, {}, 0}, {2, {}, 0}, {1, fourSamples(), 1}};
    const auto library = makeLibrary(false, {});
    for (const Row& row : kRows) {
        SCOPED_TRACE(::testing::Message() << "kind " << row.kind << ", skip " << row.skip);
        RenderTarget target(kAddress, row.kind, row.multisampling, false);
        device.failCreation(render_double::CreateTexture::operation, row.skip);
        target.resize(worker.get(), 32, 32);
        EXPECT_TRUE(target.isEmpty());
        EXPECT_EQ(target.width, 0u);
        device.log().clear();
        target.clearColorTarget(worker.get());
        target.clearDepthTarget(worker.get());
        target.copyFromChanges(worker.get(), {}, 8, 8, 0, *library);
        target.downsampleTarget(worker.get(), *library);
        EXPECT_EQ(device.log().count(render_double::SetFramebuffer::operation), 0u);
        EXPECT_EQ(device.log().count(render_double::CreateFramebuffer::operation), 0u);
        EXPECT_EQ(device.log().count(render_double::Dispatch::operation), 0u);

        EXPECT_TRUE(target.resize(worker.get(), 32, 32));
        EXPECT_FALSE(target.isEmpty());
    }
}

// A framebuffer or dummy the device refuses is not kept: the pass records
// nothing, and the next pass makes it again and draws.
TEST_F(RenderTargetsTest, render_targets_refused_framebuffer_skips_the_pass_and_is_made_again) {
    struct Row {
        std::uint32_t kind;
        const char* failing;
    };
    const Row kRows[] = {{1, render_double::CreateFramebuffer::operation},
                         {2, render_double::CreateFramebuffer::operation},
                         {2, render_double::CreateTexture::operation}}; // the dummy
    for (const Row& row : kRows) {
        SCOPED_TRACE(::testing::Message() << "kind " << row.kind << ", " << row.failing);
        RenderTarget target(kAddress, row.kind, {}, false);
        target.resize(worker.get(), 16, 16);
        const auto clear = [&] {
            if (row.kind == 2) {
                target.clearDepthTarget(worker.get());
            } else {
                target.clearColorTarget(worker.get());
            }
        };
        device.failCreation(row.failing);
        device.log().clear();
        clear();
        EXPECT_EQ(device.log().count(render_double::SetFramebuffer::operation), 0u);
        EXPECT_FALSE(target.needsResolve);

        clear();
        const auto bound = device.log().all<render_double::SetFramebuffer>();
        ASSERT_EQ(bound.size(), 1u);
        EXPECT_EQ(bound[0].framebuffer, target.targetFramebuffer.get());
        EXPECT_TRUE(target.targetFramebuffer->isValid());
        EXPECT_TRUE(target.needsResolve);
    }
}

} // namespace
