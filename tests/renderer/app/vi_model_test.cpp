// The VI model: what the 14 register words say about the shown picture, the
// history that tells the game's frame rate, and where the VI output pass
// puts the picture in the swap chain, checked on the recording device.

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include "app/vi.h"
#include "app/vi_history.h"
#include "app/vi_renderer.h"
#include "recording_render_device.h"
#include "rhi/render_swap_chain.h"
#include "targets/shader_library.h"

namespace {

using Plix::UserConfiguration;
using Plix::VI;
using Plix::VIRenderer;
using Plix::VIViewRectangle;

// Colour types for the low bits of status; fbSiz returns 2 and 3 as they are and reads 0 and 1 as
// 0.
constexpr std::uint32_t kType16 = 2;
constexpr std::uint32_t kType32 = 3;
constexpr std::uint32_t kGamma = 0x8;
constexpr std::uint32_t kSerrate = 0x40;
// An NTSC picture: 640 screen pixels from 108, 474 half-lines from 37.
constexpr std::uint32_t kHStart = 0x006C02EC;
// The start half-line is in the upper field and the end in the lower: 0x25 = 37 and 0x1FF = 511,
// and 511 − 37 = 474. H_START reads the same way: 0x6C = 108 and 0x2EC = 748, and 748 − 108 = 640.
constexpr std::uint32_t kVStart = 0x002501FF;

// Builds a visible picture with a fixed origin and H_START, so each test varies only status,
// width, the scales and V_START.
VI picture(std::uint32_t status, std::uint32_t width, std::uint32_t xScale = 0x200, std::uint32_t yScale = 0x400,
           std::uint32_t vStart = kVStart) {
    VI vi;
    vi.status = status;
    vi.origin = 0x100000;
    vi.width = width;
    vi.hStart = kHStart;
    vi.vStart = vStart;
    vi.xScale = xScale;
    vi.yScale = yScale;
    return vi;
}

// Only the colour type sets fbSiz: the serrate and gamma bits in the last two rows change nothing.
TEST(VIModelTest, vi_model_fb_siz_follows_the_colour_type_alone) {
    const struct {
        std::uint32_t status;
        std::uint8_t expected;
    } rows[] = {{0, 0}, {1, 0}, {2, 2}, {3, 3}, {kSerrate | kGamma | 1, 0}, {kSerrate | kGamma | 3, 3}};
    for (const auto& row : rows) {
        VI vi;
        vi.status = row.status;
        EXPECT_EQ(vi.fbSiz(), row.expected) << "status 0x" << std::hex << row.status;
    }
}

// One line is width × bytes per pixel: 320 × 2 = 0x280, so 0x1000 becomes 0xD80, and 320 × 4 =
// 0x500 gives 0xB00. An odd serrated field steps back two 16-bit lines, also 0x500. An origin
// smaller than the step is kept as it is, and type 0 never steps.
TEST(VIModelTest, vi_model_fb_address_steps_back_one_line_or_two_on_the_odd_serrated_field) {
    const struct {
        const char* name;
        std::uint32_t status;
        std::uint32_t vCurrent;
        std::uint32_t origin;
        std::uint32_t expected;
    } rows[] = {
        {"blank", 0, 0, 0x1000, 0x1000},
        {"16-bit, one line of 640 bytes", kType16, 0, 0x1000, 0x0D80},
        {"32-bit, one line of 1280 bytes", kType32, 0, 0x1000, 0x0B00},
        {"origin below a line", kType16, 0, 0x200, 0x200},
        {"odd field without serrate", kType16, 1, 0x1000, 0x0D80},
        {"even serrated field", kType16 | kSerrate, 0, 0x1000, 0x0D80},
        {"odd serrated field", kType16 | kSerrate, 1, 0x1000, 0x0B00},
        {"odd serrated field, origin below two lines", kType16 | kSerrate, 1, 0x300, 0x300},
    };
    for (const auto& row : rows) {
        VI vi = picture(row.status, 320);
        vi.vCurrent = row.vCurrent;
        vi.origin = row.origin;
        EXPECT_EQ(vi.fbAddress(), row.expected) << row.name;
    }
}

// Lines are half-lines × Y_SCALE / 0x400, rounded up to the next multiple of four above: 474 / 2 =
// 237 gives 240, and 480 / 2 = 240 gives 244. With serrate at X_SCALE 0x200 all 474 half-lines are
// lines, so 474 gives 476. A zero width, Y_SCALE or line count gives {0, 0}.
TEST(VIModelTest, vi_model_view_rectangle_halves_serrated_lines_and_rounds_lines_up) {
    const struct {
        const char* name;
        VI vi;
        VIViewRectangle expected;
    } rows[] = {
        // 237 lines show 240; an exact 240 still rounds to the next multiple.
        {"237 lines", picture(kType16, 320), {320, 240}},
        {"exact 240 lines", picture(kType16, 320, 0x200, 0x400, 0x00250205), {320, 244}},
        // The 640 pixels of a line span 320 screen pixels at X_SCALE 0x200:
        // both fields lie side by side, and the picture has twice the lines.
        {"serrate at X_SCALE 0x200", picture(kType16 | kSerrate, 640, 0x200), {320, 476}},
        {"serrate at X_SCALE 0x400", picture(kType16 | kSerrate, 640, 0x400), {640, 240}},
        {"no serrate at X_SCALE 0x200", picture(kType16, 640, 0x200), {640, 240}},
        {"Y_SCALE 0", picture(kType16, 320, 0x200, 0), {0, 0}},
        {"WIDTH 0", picture(kType16, 0), {0, 0}},
        {"no lines", picture(kType16, 320, 0x200, 0x400, 0x00250025), {0, 0}},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(row.vi.viewRectangle(), row.expected) << row.name;
    }
}

TEST(VIModelTest, vi_model_same_shape_ignores_origin_status_and_timing) {
    const VI base = picture(kType16, 320);
    VI other = base;
    other.origin = 0x200000;
    other.status = kType32 | kGamma;
    other.vCurrent = 1;
    other.vSync = 0x20D;
    // Only the low 10 bits of each H_START field and the low 12 bits of each scale field count, so
    // bits above them must not break sameShape.
    other.hStart |= 0xFC00FC00; // outside both 10-bit fields
    other.xScale |= 0xF000F000; // outside both 12-bit fields
    EXPECT_TRUE(base.sameShape(other));
    // differs still sees the origin, status and timing changes that sameShape ignores.
    EXPECT_TRUE(base.differs(other));
    EXPECT_FALSE(base.differs(base));

    const struct {
        const char* name;
        std::uint32_t VI::*field;
    } shaped[] = {{"WIDTH", &VI::width},   {"H_START", &VI::hStart}, {"V_START", &VI::vStart},
                  {"X_SCALE", &VI::xScale}, {"Y_SCALE", &VI::yScale}};
    for (const auto& row : shaped) {
        VI changed = base;
        // Adding one changes the low field of each register, which must break sameShape.
        changed.*row.field += 1;
        EXPECT_FALSE(base.sameShape(changed)) << row.name;
    }
}

TEST(VIModelTest, vi_model_gamma_and_scales) {
    VI vi = picture(kType16 | kGamma, 320, 0x00800200, 0x01000400);
    // Gamma is compared by bit pattern, so it must match exactly, not only roughly.
    EXPECT_EQ(std::bit_cast<std::uint32_t>(vi.gamma()), 0x3EE8BA2Eu);
    vi.status = kType16;
    EXPECT_EQ(vi.gamma(), 1.0f);
    // Each inverse is 0x400 over the low 12-bit field: 0x400 / 0x200 = 2 for X and 0x400 / 0x400 =
    // 1 for Y. The offsets are the upper fields over 0x400: 0x080 / 0x400 = 0.125 and 0x100 /
    // 0x400 = 0.25.
    EXPECT_EQ(vi.xScaleInverse(), 2.0f);
    EXPECT_EQ(vi.yScaleInverse(), 1.0f);
    EXPECT_EQ(vi.xOffset(), 0.125f);
    EXPECT_EQ(vi.yOffset(), 0.25f);
    vi.xScale = 0;
    // A zero X_SCALE gives a float infinity rather than an error.
    EXPECT_EQ(vi.xScaleInverse(), std::numeric_limits<float>::infinity());
    EXPECT_EQ(vi.cropRect(), (Plix::VICropRect{0.0f, 0.0f, 1.0f, 1.0f}));
    EXPECT_FALSE(VI{}.visible());
    EXPECT_TRUE(picture(kType16, 320).visible());
    VI noStart = picture(kType16, 320);
    // Only the end field of H_START is left, so a zero start makes the picture invisible.
    noStart.hStart = 0x2EC;
    EXPECT_FALSE(noStart.visible());
}

// refreshRate stays 0 until the same count has come three times in a row, then gives 60 / count:
// 60, 30, 20, 15. Two pushes of a new count are not enough, so the rate drops back to 0.
TEST(VIModelTest, vi_model_history_refresh_rate_needs_three_equal_counts) {
    Plix::VIHistory history;
    EXPECT_EQ(history.current().vi, VI{});
    EXPECT_EQ(history.refreshRate(), 0u);
    history.pushValue(1);
    history.pushValue(1);
    EXPECT_EQ(history.refreshRate(), 0u);
    history.pushValue(1);
    EXPECT_EQ(history.refreshRate(), 60u);
    for (const std::uint32_t count : {2u, 3u, 4u}) {
        history.pushValue(count);
        history.pushValue(count);
        EXPECT_EQ(history.refreshRate(), 0u) << count;
        history.pushValue(count);
        EXPECT_EQ(history.refreshRate(), 60u / count) << count;
    }

    // The newest of the last three states.
    for (std::uint32_t width = 1; width <= 4; width++)
        history.push(picture(kType16, width * 100), width);
    // current is the newest push: width 4 × 100 with value 4.
    EXPECT_EQ(history.current().vi.width, 400u);
    EXPECT_EQ(history.current().value, 4u);
}

struct OutputRow {
    const char* name;
    VI vi;
    std::array<float, 4> scale;
    std::uint32_t multiplier;
    bool removeBlackBorders;
    std::uint32_t width, height;
    Tarvis::RenderViewport viewport;
    Tarvis::RenderRect scissor;
};

// The 4:3 picture is fitted to the window and centred. At 1280 × 720 it is 960 wide at x = (1280 −
// 960) / 2 = 160. At 1280 × 1024 it is 960 high at y = 32. The scissor is given as left, top,
// right, bottom. Resolution scale and downsample multiplier don't move it. With removeBlackBorders
// the wide 320 × 120 view is 8:3, so 1280 wide gives 480 high at y = 120.
TEST(VIModelTest, vi_model_output_rect_fits_the_picture_with_bars_on_two_sides) {
    // 320 × 120 from the VI: 117 lines round up to 120.
    const VI wide = picture(kType16, 320, 0x200, 0x400, 0x0020010A);
    const OutputRow rows[] = {
        {"4:3 on 16:9", picture(kType16, 320), {1, 1, 0, 0}, 1, false, 1280, 720,
         {160, 0, 960, 720, 0, 1}, {160, 0, 1120, 720}},
        {"4:3 on 5:4", picture(kType16, 320), {1, 1, 0, 0}, 1, false, 1280, 1024,
         {0, 32, 1280, 960, 0, 1}, {0, 32, 1280, 992}},
        {"scaled and downsampled", picture(kType16, 320), {4, 4, 0, 0}, 2, false, 1280, 720,
         {160, 0, 960, 720, 0, 1}, {160, 0, 1120, 720}},
        {"without removeBlackBorders the VI's size plays no part", wide, {1, 1, 0, 0}, 1, false, 1280, 720,
         {160, 0, 960, 720, 0, 1}, {160, 0, 1120, 720}},
        {"removeBlackBorders sizes from the VI", wide, {1, 1, 0, 0}, 1, true, 1280, 720,
         {0, 120, 1280, 480, 0, 1}, {0, 120, 1280, 600}},
        {"odd sizes round the scissor", picture(kType16, 320), {1, 1, 0, 0}, 1, false, 1001, 750,
         {0, 0, 0, 0, 0, 1}, {0, 0, 0, 0}},
    };
    for (const OutputRow& row : rows) {
        const Plix::VIOutputRect rect = VIRenderer::computeOutputRect(row.width, row.height, row.vi, row.scale,
                                                                      row.multiplier, row.removeBlackBorders);
        // The zero-width viewport marks the odd-size row. Its edges at 0.5 and 1000.5 become
        // scissor columns 1 and 1001.
        if (row.viewport.width == 0) {
            // 1001 × 750 is wider than 4:3: fitted to 750 lines, 1000 wide,
            // half a pixel of bar on each side.
            EXPECT_FLOAT_EQ(rect.viewport.x, 0.5f) << row.name;
            EXPECT_FLOAT_EQ(rect.viewport.width, 1000.0f) << row.name;
            EXPECT_EQ(rect.scissor, (Tarvis::RenderRect{1, 0, 1001, 750})) << row.name;
            continue;
        }
        EXPECT_EQ(rect.viewport, row.viewport) << row.name;
        EXPECT_EQ(rect.scissor, row.scissor) << row.name;
    }
}

// The VI output pass on the recording device, into a 1280 × 720 swap chain.
class VIRendererTest : public ::testing::Test {
protected:
    // The recording device logs every call. Each test reads that log back instead of drawing.
    void SetUp() override {
        library.setupCommonShaders(renderInterface, device);
        queue = device.createCommandQueue(Tarvis::RenderCommandListType::DIRECT);
        list = queue->createCommandList();
        Tarvis::RenderSwapChainDescription description;
        description.textureCount = 2;
        swapChain = queue->createSwapChain(description);
        Tarvis::RenderTextureDescription textureDescription;
        textureDescription.dimension = Tarvis::RenderTextureDimension::TEXTURE_2D;
        textureDescription.width = 640;
        textureDescription.height = 480;
        textureDescription.format = Tarvis::RenderFormat::R8G8B8A8_UNORM;
        texture = device.createTexture(textureDescription);
    }

    // A resolution scale of 2 turns the 320 × 240 view into the 640 × 480 that matches the source
    // texture.
    Plix::VIRendererParams params(UserConfiguration::Filtering filtering, const VI& vi, bool removeBlackBorders) {
        Plix::VIRendererParams p;
        p.device = &device;
        p.commandList = list.get();
        p.texture = texture.get();
        p.swapChain = swapChain.get();
        p.shaderLibrary = &library;
        p.resolutionScale = {2.0f, 2.0f, 0.0f, 0.0f};
        p.downsampleMultiplier = 1;
        p.textureWidth = 640;
        p.textureHeight = 480;
        p.filtering = filtering;
        p.vi = vi;
        p.removeBlackBorders = removeBlackBorders;
        return p;
    }

    render_double::RecordingRenderInterface renderInterface;
    render_double::RecordingRenderDevice device;
    Plix::ShaderLibrary library{false, false};
    std::unique_ptr<Tarvis::RenderCommandQueue> queue;
    std::unique_ptr<Tarvis::RenderCommandList> list;
    std::unique_ptr<Tarvis::RenderSwapChain> swapChain;
    std::unique_ptr<Tarvis::RenderTexture> texture;
};

// Linear uses entry 0, Nearest entry 1 and anti-aliased pixel scaling entry 2. A descriptor set is
// made only when the sampler changes. Anti-aliased scaling after Linear reuses the set, so both
// use the linear sampler, while switching to or from Nearest makes a new one.
TEST_F(VIRendererTest, vi_model_render_binds_the_filtering_pipeline_and_remakes_the_set_only_for_a_new_sampler) {
    VIRenderer renderer;
    const struct {
        UserConfiguration::Filtering filtering;
        const Plix::ShaderLibraryEntry* entry;
        bool newSet;
    } rows[] = {
        {UserConfiguration::Filtering::Linear, &library.videoEntries[0], true},
        {UserConfiguration::Filtering::Linear, &library.videoEntries[0], false},
        {UserConfiguration::Filtering::AntiAliasedPixelScaling, &library.videoEntries[2], false},
        {UserConfiguration::Filtering::Nearest, &library.videoEntries[1], true},
        {UserConfiguration::Filtering::Nearest, &library.videoEntries[1], false},
        {UserConfiguration::Filtering::AntiAliasedPixelScaling, &library.videoEntries[2], true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(static_cast<int>(row.filtering));
        // Clearing the log makes each row count only its own render.
        device.log().clear();
        renderer.render(params(row.filtering, picture(kType16 | kGamma, 320), false));

        const auto sets = device.log().all<render_double::CreateDescriptorSet>();
        ASSERT_EQ(sets.size(), row.newSet ? 1u : 0u);
        if (row.newSet) {
            const Tarvis::RenderSampler* expected = row.filtering == UserConfiguration::Filtering::Nearest
                                                        ? library.nearestSamplers.borderBorder.get()
                                                        : library.linearSamplers.borderBorder.get();
            ASSERT_EQ(sets[0].layout.immutableSamplers.size(), 2u);
            // The sampler sits in binding slot 1 of the set's layout.
            EXPECT_EQ(sets[0].layout.immutableSamplers[1], std::vector<const Tarvis::RenderSampler*>{expected});
        }
        // The eight commands, in order.
        std::vector<std::string> recorded;
        for (const std::string& operation : device.log().operations()) {
            if (operation.starts_with("RenderCommandList::")) recorded.push_back(operation);
        }
        EXPECT_EQ(recorded, (std::vector<std::string>{"RenderCommandList::setViewports",
                                                      "RenderCommandList::setScissors",
                                                      "RenderCommandList::setPipeline",
                                                      "RenderCommandList::setGraphicsPipelineLayout",
                                                      "RenderCommandList::setGraphicsDescriptorSet",
                                                      "RenderCommandList::setGraphicsPushConstants",
                                                      "RenderCommandList::setVertexBuffers",
                                                      "RenderCommandList::drawInstanced"}));
        // The texture is written into the set on every render, even when the set is reused.
        EXPECT_EQ(device.log().count("RenderDescriptorSet::setTexture"), 1u);
        const auto pipelines = device.log().all<render_double::SetPipeline>();
        ASSERT_EQ(pipelines.size(), 1u);
        EXPECT_EQ(pipelines[0].pipeline, row.entry->pipeline.get());
        const auto layouts = device.log().all<render_double::SetGraphicsPipelineLayout>();
        ASSERT_EQ(layouts.size(), 1u);
        EXPECT_EQ(layouts[0].pipelineLayout, row.entry->layout.get());
        const auto draws = device.log().all<render_double::DrawInstanced>();
        ASSERT_EQ(draws.size(), 1u);
        // One instance of three vertices: the draw never takes its count from the VI.
        EXPECT_EQ(draws[0].vertexCountPerInstance, 3u);
        EXPECT_EQ(draws[0].instanceCount, 1u);

        // The VI's size at the resolution scale, the texture's size, the gamma.
        const auto constants = device.log().all<render_double::SetGraphicsPushConstants>();
        ASSERT_EQ(constants.size(), 1u);
        ASSERT_EQ(constants[0].data.size(), sizeof(Plix::VideoInterfaceCB));
        Plix::VideoInterfaceCB block;
        std::memcpy(&block, constants[0].data.data(), sizeof block);
        // The 320 × 240 view at scale 2 gives 640 × 480.
        EXPECT_EQ(block.videoResolution[0], 640.0f);
        EXPECT_EQ(block.videoResolution[1], 480.0f);
        EXPECT_EQ(block.textureResolution[0], 640.0f);
        EXPECT_EQ(block.textureResolution[1], 480.0f);
        EXPECT_EQ(std::bit_cast<std::uint32_t>(block.gamma), 0x3EE8BA2Eu);
    }
}

// A VI that shows no lines has no size: with removeBlackBorders the pass
// used to divide by it and record a viewport of NaNs.
TEST_F(VIRendererTest, vi_model_remove_black_borders_with_an_empty_view_falls_back_to_the_console_frame) {
    // A Y_SCALE of 0 gives the view no lines.
    VI empty = picture(kType16, 320, 0x200, 0);
    ASSERT_EQ(empty.viewRectangle(), (VIViewRectangle{0, 0}));
    const Plix::VIOutputRect rect =
        VIRenderer::computeOutputRect(*swapChain, empty, {1.0f, 1.0f, 0.0f, 0.0f}, 1, true);
    // The result is the same 4:3 fit as without removeBlackBorders: 160, 0, 960, 720.
    EXPECT_EQ(rect.viewport, (Tarvis::RenderViewport{160, 0, 960, 720, 0, 1}));
    EXPECT_EQ(rect.scissor, (Tarvis::RenderRect{160, 0, 1120, 720}));

    VIRenderer renderer;
    // The full render must reach the same fallback and record only finite viewport values.
    renderer.render(params(UserConfiguration::Filtering::Linear, empty, true));
    const auto viewports = device.log().all<render_double::SetViewports>();
    ASSERT_EQ(viewports.size(), 1u);
    ASSERT_EQ(viewports[0].viewports.size(), 1u);
    const Tarvis::RenderViewport& viewport = viewports[0].viewports[0];
    for (const float value : {viewport.x, viewport.y, viewport.width, viewport.height})
        EXPECT_TRUE(std::isfinite(value)) << value;
    EXPECT_EQ(viewport, (Tarvis::RenderViewport{160, 0, 960, 720, 0, 1}));
}

// Widescreen at the console's resolution into 1280 x 720: the scene is
// drawn for 16:9, 320 x 4/3 = 426.67 texels wide, and its target made 428
// wide, a scale of 1.3375. Fitted by that scale the picture is 1280 / 428 =
// 2.9907 window pixels a texel, 717.76 rows high from row 1.12: a black row
// above and below. Fitted by the scale the scene was drawn for it fills the
// window, while the shader still reads the target's 428 texels.
TEST_F(VIRendererTest, vi_model_shape_scale_fits_the_picture_drawn_for_the_window) {
    const struct {
        const char* name;
        std::array<float, 4> shape;
        float y, height;
        Tarvis::RenderRect scissor;
    } rows[] = {
        {"the target's own scale", {0.0f, 0.0f, 0.0f, 0.0f}, 1.1215f, 717.757f, {0, 1, 1280, 719}},
        {"the scale the scene was drawn for", {4.0f / 3.0f, 1.0f, 0.0f, 0.0f}, 0.0f, 720.0f, {0, 0, 1280, 720}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        device.log().clear();
        Plix::VIRendererParams p = params(UserConfiguration::Filtering::Linear, picture(kType16, 320), false);
        // 1.3375 is 428 / 320, the widened target from the comment above.
        p.resolutionScale = {1.3375f, 1.0f, 0.0f, 0.0f};
        // A zero shape scale leaves the fit to the resolution scale, while 4 / 3 by 1 fits the
        // 16:9 scene to the whole window.
        p.shapeScale = row.shape;
        p.textureWidth = 428;
        p.textureHeight = 240;
        VIRenderer renderer;
        renderer.render(p);
        const auto viewports = device.log().all<render_double::SetViewports>();
        ASSERT_EQ(viewports.size(), 1u);
        ASSERT_EQ(viewports[0].viewports.size(), 1u);
        const Tarvis::RenderViewport& viewport = viewports[0].viewports[0];
        EXPECT_NEAR(viewport.x, 0.0f, 1e-3f);
        EXPECT_NEAR(viewport.width, 1280.0f, 1e-3f);
        EXPECT_NEAR(viewport.y, row.y, 1e-3f);
        EXPECT_NEAR(viewport.height, row.height, 1e-3f);
        const auto scissors = device.log().all<render_double::SetScissors>();
        ASSERT_EQ(scissors.size(), 1u);
        ASSERT_EQ(scissors[0].scissorRects.size(), 1u);
        // The fractional rows 1.12 and 718.88 become scissor rows 1 and 719, leaving a black row
        // above and below.
        EXPECT_EQ(scissors[0].scissorRects[0], row.scissor);
        const auto constants = device.log().all<render_double::SetGraphicsPushConstants>();
        ASSERT_EQ(constants.size(), 1u);
        Plix::VideoInterfaceCB block;
        std::memcpy(&block, constants[0].data.data(), sizeof block);
        // Both rows read 320 × 1.3375 = 428 texels, so the shape scale moves only the viewport,
        // not what the shader reads.
        EXPECT_FLOAT_EQ(block.videoResolution[0], 428.0f);
        EXPECT_FLOAT_EQ(block.textureResolution[0], 428.0f);
    }
}

} // namespace
