// The whole shader library made on lavapipe at one and at four samples, with
// and without HDR: every pipeline and layout valid, and the validation layer
// silent (the fixture fails the case otherwise).

#include <gtest/gtest.h>

#include <cstdint>
#include <utility>
#include <vector>

#include "targets/shader_library.h"
#include "vulkan_device_fixture.h"

namespace {

using Plix::ShaderLibrary;
using Plix::ShaderLibraryEntry;

// Lists the entries that must exist at any sample count, each with a label for failure output. The
// first two target copies, ramToColor, ramToDepth and both vertexTestZ entries belong here,
// because the one-sample setup makes them too.
std::vector<std::pair<const char*, const ShaderLibraryEntry*>> alwaysMade(const ShaderLibrary& library) {
    return {{"downsample", &library.downsampleEntry},
            {"changeCountReset", &library.changeCountResetEntry},
            {"ramToColor", &library.ramToColorEntry},
            {"ramToDepth", &library.ramToDepthEntry},
            {"fbWrite[0]", &library.fbWriteEntries[0]},
            {"fbWrite[1]", &library.fbWriteEntries[1]},
            {"tileReinterpret", &library.tileReinterpretEntry},
            {"fbRead[0]", &library.fbReadEntries[0]},
            {"fbRead[1]", &library.fbReadEntries[1]},
            {"fbRead[2]", &library.fbReadEntries[2]},
            {"idle", &library.idleEntry},
            {"rspModify", &library.rspModifyEntry},
            {"rspProcess", &library.rspProcessEntry},
            {"vertexTestZ[0]", &library.vertexTestZEntries[0]},
            {"vertexTestZ[1]", &library.vertexTestZEntries[1]},
            {"rspWorld", &library.rspWorldEntry},
            {"targetCopy[0]", &library.targetCopyEntries[0]},
            {"targetCopy[1]", &library.targetCopyEntries[1]},
            {"textureDecode", &library.textureDecodeEntry},
            {"tileCopy", &library.tileCopyEntry},
            {"video[0]", &library.videoEntries[0]},
            {"video[1]", &library.videoEntries[1]},
            {"video[2]", &library.videoEntries[2]}};
}

// The base fixture supplies renderInterface and device as pointers, which are dereferenced at each
// call.
class ShaderLibraryVulkanTest : public vulkan_test::DeviceTest {};

TEST_F(ShaderLibraryVulkanTest, shader_library_builds_every_pipeline_at_one_and_four_samples) {
    // Lavapipe has no sample locations, so four samples are asked for by
    // hand; one sample is what the multisampling rule gives it.
    Tarvis::RenderMultisampling four;
    // Only the sample count is set; every other field keeps its default.
    four.sampleCount = 4;
    for (const bool usesHDR : {false, true}) {
        for (const std::uint32_t count : {1u, 4u}) {
            SCOPED_TRACE(::testing::Message() << count << " samples, HDR " << usesHDR);
            // A fresh library for each combination, so no entry carries over from the previous
            // iteration.
            ShaderLibrary library(usesHDR, false);
            library.setupCommonShaders(*renderInterface, *device);
            // A default-constructed RenderMultisampling stands for the one-sample case.
            library.setupMultisamplingShaders(*renderInterface, *device,
                                              count == 4 ? four : Tarvis::RenderMultisampling{});
            for (const auto& [name, entry] : alwaysMade(library)) {
                // ASSERT ends the case on a null pipeline, before isValid would be called through
                // it.
                ASSERT_NE(entry->pipeline, nullptr) << name;
                EXPECT_TRUE(entry->pipeline->isValid()) << name;
                EXPECT_TRUE(entry->layout->isValid()) << name;
            }
            // These three entries exist only above one sample: they are null at count 1, and valid
            // at count 4.
            for (const ShaderLibraryEntry* entry :
                 {&library.targetCopyEntries[2], &library.targetCopyEntries[3], &library.resolveEntry}) {
                if (count == 1) {
                    EXPECT_EQ(entry->pipeline, nullptr);
                } else {
                    ASSERT_NE(entry->pipeline, nullptr);
                    EXPECT_TRUE(entry->pipeline->isValid());
                }
            }
        }
    }
}

// Rebuilding the multisampling half on the same library releases the old
// pipelines cleanly.
TEST_F(ShaderLibraryVulkanTest, shader_library_rebuilds_its_multisampling_half) {
    Tarvis::RenderMultisampling four;
    four.sampleCount = 4;
    ShaderLibrary library(false, false);
    library.setupCommonShaders(*renderInterface, *device);
    // The sequence goes four, one, four. The middle call takes the path that empties the
    // multisampled entries, and the last one rebuilds them from that empty state on the same
    // library.
    library.setupMultisamplingShaders(*renderInterface, *device, four);
    library.setupMultisamplingShaders(*renderInterface, *device, Tarvis::RenderMultisampling{});
    library.setupMultisamplingShaders(*renderInterface, *device, four);
    ASSERT_NE(library.resolveEntry.pipeline, nullptr);
    EXPECT_TRUE(library.resolveEntry.pipeline->isValid());
}

} // namespace
