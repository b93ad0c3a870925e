// The shader library on the recording device: which entries each setup
// makes, the formats and sample counts of their pipelines as the device was
// asked for them, and what a change of the sample count replaces.

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "recording_render_device.h"
#include "targets/render_multisampling.h"
#include "targets/shader_library.h"

namespace {

using Plix::ShaderLibrary;
using Plix::ShaderLibraryEntry;
using Tarvis::RenderFormat;

Tarvis::RenderMultisampling samples(std::uint32_t count) { return Plix::makeRenderMultisampling(count, true); }

// Every entry with the name a failure shows.
struct NamedEntry {
    const char* name;
    const ShaderLibraryEntry* entry;
};

std::vector<NamedEntry> commonEntries(const ShaderLibrary& library) {
    return {{"downsample", &library.downsampleEntry},
            {"changeCountReset", &library.changeCountResetEntry},
            {"fbWrite[0]", &library.fbWriteEntries[0]},
            {"fbWrite[1]", &library.fbWriteEntries[1]},
            {"tileReinterpret", &library.tileReinterpretEntry},
            {"fbRead[0]", &library.fbReadEntries[0]},
            {"fbRead[1]", &library.fbReadEntries[1]},
            {"fbRead[2]", &library.fbReadEntries[2]},
            {"idle", &library.idleEntry},
            {"rspModify", &library.rspModifyEntry},
            {"rspProcess", &library.rspProcessEntry},
            {"rspWorld", &library.rspWorldEntry},
            {"textureDecode", &library.textureDecodeEntry},
            {"tileCopy", &library.tileCopyEntry},
            {"video[0]", &library.videoEntries[0]},
            {"video[1]", &library.videoEntries[1]},
            {"video[2]", &library.videoEntries[2]}};
}

class ShaderLibraryTest : public ::testing::Test {
protected:
    void setup(ShaderLibrary& library, std::uint32_t sampleCount) {
        library.setupCommonShaders(renderInterface, device);
        library.setupMultisamplingShaders(renderInterface, device, samples(sampleCount));
    }

    // The render-target format each graphics pipeline was asked for, in
    // creation order.
    std::vector<RenderFormat> targetFormats() {
        std::vector<RenderFormat> formats;
        for (const auto& call : device.log().all<render_double::CreateGraphicsPipeline>()) {
            formats.push_back(call.description.renderTargetFormat[0]);
        }
        return formats;
    }

    render_double::RecordingRenderInterface renderInterface;
    render_double::RecordingRenderDevice device;
};

// With HDR the colour targets of the tile copy, the change draws, the four
// copies and the resolve take R16G16B16A16; the VI output keeps the swap
// chain's B8G8R8A8 either way.
TEST_F(ShaderLibraryTest, colour_targets_follow_hdr_and_video_output_keeps_the_swap_chain_format) {
    for (const bool usesHDR : {false, true}) {
        SCOPED_TRACE(usesHDR);
        device.log().clear();
        ShaderLibrary library(usesHDR, false);
        setup(library, 4);
        const RenderFormat color = usesHDR ? RenderFormat::R16G16B16A16_UNORM : RenderFormat::R8G8B8A8_UNORM;
        const RenderFormat video = RenderFormat::B8G8R8A8_UNORM;
        // Creation order: tile copy, the three video entries; then the two
        // change draws, the four copies and the resolve.
        EXPECT_EQ(targetFormats(), (std::vector<RenderFormat>{color, video, video, video, color, color, color, color,
                                                              color, color, color}));
    }
}

// With one sample the multisampled copies and the resolve are never made;
// every other entry is.
TEST_F(ShaderLibraryTest, one_sample_leaves_the_multisampled_entries_empty) {
    ShaderLibrary library(false, false);
    setup(library, 1);
    EXPECT_EQ(library.resolveEntry.pipeline, nullptr);
    EXPECT_EQ(library.targetCopyEntries[2].pipeline, nullptr);
    EXPECT_EQ(library.targetCopyEntries[3].pipeline, nullptr);
    std::vector<NamedEntry> made = commonEntries(library);
    made.push_back({"ramToColor", &library.ramToColorEntry});
    made.push_back({"ramToDepth", &library.ramToDepthEntry});
    made.push_back({"targetCopy[0]", &library.targetCopyEntries[0]});
    made.push_back({"targetCopy[1]", &library.targetCopyEntries[1]});
    made.push_back({"vertexTestZ[0]", &library.vertexTestZEntries[0]});
    made.push_back({"vertexTestZ[1]", &library.vertexTestZEntries[1]});
    for (const NamedEntry& named : made) {
        EXPECT_NE(named.entry->pipeline, nullptr) << named.name;
        EXPECT_NE(named.entry->layout, nullptr) << named.name;
    }
}

// A change from 2 to 8 samples makes the second setup's entries anew at 8
// samples and leaves the common entries as they were.
TEST_F(ShaderLibraryTest, sample_count_change_replaces_only_the_multisampling_entries) {
    ShaderLibrary library(false, false);
    setup(library, 2);
    std::vector<const Tarvis::RenderPipeline*> common;
    for (const NamedEntry& named : commonEntries(library))
        common.push_back(named.entry->pipeline.get());
    const std::vector<const Tarvis::RenderPipeline*> replaced = {
        library.ramToColorEntry.pipeline.get(),       library.ramToDepthEntry.pipeline.get(),
        library.targetCopyEntries[2].pipeline.get(),  library.targetCopyEntries[3].pipeline.get(),
        library.resolveEntry.pipeline.get(),          library.vertexTestZEntries[1].pipeline.get()};
    // Only this setup's calls: a live object's address cannot show up in
    // them as another, destroyed one.
    device.log().clear();
    library.setupMultisamplingShaders(renderInterface, device, samples(8));

    for (const Tarvis::RenderPipeline* pipeline : common) {
        EXPECT_TRUE(device.log().all<render_double::Destroyed>(pipeline).empty());
    }
    for (const Tarvis::RenderPipeline* pipeline : replaced) {
        EXPECT_FALSE(device.log().all<render_double::Destroyed>(pipeline).empty());
    }
    const auto graphics = device.log().all<render_double::CreateGraphicsPipeline>();
    ASSERT_EQ(graphics.size(), 7u); // two change draws, four copies, the resolve
    // Rows drawn at the current count take the whole record; the
    // single-sampled copies and the resolve stay at one sample.
    const std::uint32_t expectedCounts[7] = {8, 8, 1, 1, 8, 8, 1};
    for (std::uint32_t i = 0; i < 7; i++) {
        const Tarvis::RenderMultisampling& made = graphics[i].description.multisampling;
        EXPECT_EQ(made.sampleCount, expectedCounts[i]) << "pipeline " << i;
        if (expectedCounts[i] == 8) {
            EXPECT_EQ(made, samples(8)) << "pipeline " << i;
        }
    }
}

// Going back to one sample empties the multisampled entries again.
TEST_F(ShaderLibraryTest, return_to_one_sample_releases_the_multisampled_entries) {
    ShaderLibrary library(false, false);
    setup(library, 4);
    ASSERT_NE(library.resolveEntry.pipeline, nullptr);
    library.setupMultisamplingShaders(renderInterface, device, samples(1));
    EXPECT_EQ(library.resolveEntry.pipeline, nullptr);
    EXPECT_EQ(library.targetCopyEntries[2].layout, nullptr);
    EXPECT_EQ(library.targetCopyEntries[3].layout, nullptr);
}

// SPIR-V devices get the embedded words under the stage's entry point; DXIL
// devices get no bytes, as no DXIL form is built, but the same entries; an
// unknown format gets no bytes and no multisampled variants.
TEST_F(ShaderLibraryTest, shader_bytecode_follows_the_interface_format) {
    struct Row {
        Tarvis::RenderShaderFormat format;
        bool hasBytes;
        bool multisampledVariants;
    };
    const Row kRows[] = {{Tarvis::RenderShaderFormat::SPIRV, true, true},
                         {Tarvis::RenderShaderFormat::DXIL, false, true},
                         {Tarvis::RenderShaderFormat::UNKNOWN, false, false}};
    for (const Row& row : kRows) {
        SCOPED_TRACE(static_cast<int>(row.format));
        device.log().clear();
        renderInterface.capabilities.shaderFormat = row.format;
        ShaderLibrary library(false, false);
        setup(library, 4);
        const auto shaders = device.log().all<render_double::CreateShader>();
        ASSERT_FALSE(shaders.empty());
        for (const auto& shader : shaders) {
            EXPECT_EQ(shader.format, row.format);
            EXPECT_EQ(!shader.code.empty(), row.hasBytes);
            EXPECT_TRUE(shader.entryPointName == "VSMain" || shader.entryPointName == "PSMain" ||
                        shader.entryPointName == "CSMain")
                << shader.entryPointName;
        }
        EXPECT_EQ(library.resolveEntry.pipeline != nullptr, row.multisampledVariants);
    }
}

// The VI output layouts hold the border samplers: linear for entries 0 and
// 2, nearest for entry 1.
TEST_F(ShaderLibraryTest, video_layouts_hold_the_border_sampler_of_their_filtering) {
    ShaderLibrary library(false, false);
    library.setupCommonShaders(renderInterface, device);
    const auto layouts = device.log().all<render_double::CreatePipelineLayout>();
    ASSERT_GE(layouts.size(), 3u);
    const Tarvis::RenderSampler* expected[3] = {library.linearSamplers.borderBorder.get(),
                                                library.nearestSamplers.borderBorder.get(),
                                                library.linearSamplers.borderBorder.get()};
    for (std::uint32_t i = 0; i < 3; i++) {
        const auto& layout = layouts[layouts.size() - 3 + i];
        ASSERT_EQ(layout.descriptorSets.size(), 1u);
        bool holdsSampler = false;
        for (const auto& samplers : layout.descriptorSets[0].immutableSamplers) {
            for (const Tarvis::RenderSampler* sampler : samplers)
                holdsSampler = holdsSampler || sampler == expected[i];
        }
        EXPECT_TRUE(holdsSampler) << "video entry " << i;
    }
}

} // namespace
