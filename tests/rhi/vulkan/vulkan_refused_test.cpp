// Command-list and submission calls whose arguments the contract forbids,
// on lavapipe under the validation layer with synchronization validation:
// each is refused with one line on standard error, records nothing (every
// recording entry point is counted while it runs), leaves the validation
// layer silent and does not crash.

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "rhi/render_command_list.h"
#include "rhi/render_command_queue.h"
#include "rhi/render_descriptor_set.h"
#include "rhi/render_vulkan.h"
#include "vulkan_command_counter.h"
#include "vulkan_command_list.h"
#include "vulkan_device.h"
#include "vulkan_device_fixture.h"

namespace {

using namespace Tarvis;

// Drives command-list and queue calls with forbidden arguments through one shared check. Each Row
// names a case, gives an optional setup that records legal work first, the refused call, and the
// exact text that call must print. The fixture builds every valid and broken object the rows pass
// before any test body runs, and it captures and discards the error output the broken ones cause
// at creation. check begins the fixture's list when a row asks for it and runs the setup. It
// counts recorded commands and captures standard error only around the call, then ends and submits
// what the setup recorded and waits on the fence. TearDown releases each object before QueueTest's
// own teardown.
RenderBufferDescription bufferDesc(std::uint64_t size) {
    RenderBufferDescription desc;
    desc.size = size;
    desc.heapType = RenderHeapType::DEFAULT;
    desc.flags = RenderBufferFlags::VERTEX | RenderBufferFlags::INDEX;
    return desc;
}

// Builds a square 2D texture of side size with one mip level and one layer, so mip 1 and layer 1
// never exist; a sampleCount above 1 makes it multisampled, as the 4-sample texture in SetUp is.
RenderTextureDescription textureDesc(RenderFormat format, std::uint32_t size, RenderTextureFlags flags,
                                     std::uint32_t sampleCount = 1) {
    RenderTextureDescription desc;
    desc.dimension = RenderTextureDimension::TEXTURE_2D;
    desc.width = size;
    desc.height = size;
    desc.depth = 1;
    desc.mipLevels = 1;
    desc.arraySize = 1;
    desc.multisampling.sampleCount = sampleCount;
    desc.format = format;
    desc.flags = flags;
    return desc;
}

// A call, what the list holds before it, and the one line its refusal prints.
struct Row {
    // Passed to SCOPED_TRACE, so a failing expectation names its row.
    const char* name;
    // Runs after begin() and before the counter exists, so what it records is neither counted nor
    // captured; it must itself be legal, because the list is submitted after the call.
    std::function<void()> setup; // optional, recorded before the call
    std::function<void()> call;
    // Compared whole against the captured text, trailing newline included, so a missing line, an
    // extra line or a second refusal all fail the row.
    const char* printed;
    // False for calls on a list that is not recording, or on another object; check then neither
    // begins the list nor ends and submits it.
    bool recording = true; // the list is begun before the setup
};

// Objects of every kind the rows pass, valid ones and ones whose creation
// failed on purpose (those failures print here, before any row runs).
class VulkanRefusedTest : public vulkan_test::QueueTest {
protected:
    // HasFatalFailure catches an ASSERT failure in QueueTest::SetUp, which only returns from that
    // function; without the check the creations below would run on whatever state it left.
    void SetUp() override {
        QueueTest::SetUp();
        if (HasFatalFailure()) return;
        // The 256-byte and 64-byte buffers let copies overrun one side: 32 + 64 = 96 bytes passes
        // the end of the 64-byte one, and 255 + 2 = 257 the end of the 256-byte one; whole copies
        // between them differ in size.
        buffer = device->createBuffer(bufferDesc(256));
        smallBuffer = device->createBuffer(bufferDesc(64));
        // color is an 8×8 render target and smallColor a 4×4 plain texture, so a whole copy
        // between them differs in extent.
        color = device->createTexture(textureDesc(RenderFormat::R8G8B8A8_UNORM, 8, RenderTextureFlags::RENDER_TARGET));
        smallColor = device->createTexture(textureDesc(RenderFormat::R8G8B8A8_UNORM, 4, RenderTextureFlags::NONE));
        multisampled =
            device->createTexture(textureDesc(RenderFormat::R8G8B8A8_UNORM, 8, RenderTextureFlags::RENDER_TARGET, 4));
        depth = device->createTexture(textureDesc(RenderFormat::D32_FLOAT, 8, RenderTextureFlags::DEPTH_TARGET));
        // The description keeps only a pointer to this local array, which has to stay alive
        // through the createFramebuffer call.
        const RenderTexture* attachments[] = {color.get()};
        RenderFramebufferDescription colorOnly;
        colorOnly.colorAttachments = attachments;
        colorOnly.colorAttachmentsCount = 1;
        framebuffer = device->createFramebuffer(colorOnly);
        // A framebuffer whose only attachment is D32_FLOAT depth: the depth-clear rows need one
        // without colour, and that format has no stencil aspect.
        RenderFramebufferDescription depthOnly;
        depthOnly.depthAttachment = depth.get();
        depthFramebuffer = device->createFramebuffer(depthOnly);

        // pushRange, setRange and setDesc are members rather than locals because layoutDesc and
        // setDesc point into them, and set is created from setDesc after the layout. The one
        // 16-byte range serves compute and vertex, so offset 8 with 16 bytes (8 + 16 = 24)
        // overruns it.
        pushRange.size = 16;
        pushRange.stageFlags = RenderShaderStageFlags::COMPUTE | RenderShaderStageFlags::VERTEX;
        // One range of one read-write structured buffer. The layout below holds a single such set,
        // so set index 0 is its only valid index and index 1 is outside it.
        setRange = {RenderDescriptorRangeType::READ_WRITE_STRUCTURED_BUFFER, 1, 0, nullptr};
        setDesc.ranges = &setRange;
        setDesc.rangeCount = 1;
        RenderPipelineLayoutDescription layoutDesc;
        layoutDesc.pushConstantRanges = &pushRange;
        layoutDesc.pushConstantRangesCount = 1;
        layoutDesc.descriptorSetDescs = &setDesc;
        layoutDesc.descriptorSetDescsCount = 1;
        layout = device->createPipelineLayout(layoutDesc);
        set = device->createDescriptorSet(setDesc);
        // Two queries, indices 0 and 1. A reset of 2 from index 1 reaches index 2, and a timestamp
        // at 2 lies past the end.
        queries = device->createQueryPool(2);
        semaphore = device->createCommandSemaphore();

        ::testing::internal::CaptureStderr();
        // From here up to GetCapturedStderr every creation is expected to fail; capturing keeps
        // their error lines out of the test output, and the text is discarded. 1 << 50 asks for
        // 2^50 = 1,125,899,906,842,624 bytes.
        RenderBufferDescription huge = bufferDesc(1ull << 50);
        failedBuffer = device->createBuffer(huge);
        // A pool capped at one memory block. The texture below asks it for 8192 × 8192 texels × 16
        // bytes = 1,073,741,824 bytes, and the assertions require that request to fail.
        RenderPoolDescription oneBlock;
        oneBlock.heapType = RenderHeapType::DEFAULT;
        oneBlock.maxBlockCount = 1;
        pool = device->createPool(oneBlock);
        failedTexture = pool->createTexture(textureDesc(RenderFormat::R32G32B32A32_FLOAT, 8192, {}));
        // A framebuffer over the texture that holds no native object; its own creation is asserted
        // to fail too.
        const RenderTexture* failedAttachments[] = {failedTexture.get()};
        RenderFramebufferDescription failedDesc;
        failedDesc.colorAttachments = failedAttachments;
        failedDesc.colorAttachmentsCount = 1;
        failedFramebuffer = device->createFramebuffer(failedDesc);
        // An empty compute pipeline description and a pool of zero queries are both expected to be
        // refused.
        failedPipeline = device->createComputePipeline({});
        failedQueries = device->createQueryPool(0);
        const std::uint32_t garbage[] = {1, 2, 3, 4};
        failedShader = device->createShader(garbage, sizeof(garbage), "main", RenderShaderFormat::SPIRV);
        // A layout over a set the device refuses: boundless without
        // descriptor indexing, taken away for the moment.
        const RenderDescriptorRange textures{RenderDescriptorRangeType::TEXTURE, 8, 0, nullptr};
        RenderDescriptorSetDescription boundless;
        boundless.ranges = &textures;
        boundless.rangeCount = 1;
        boundless.lastRangeBoundless = true;
        boundless.boundlessCount = 4;
        // The capability is switched off only around the two creations that must be refused and
        // restored straight after, so every row later runs against the device's real capability.
        const bool descriptorIndexing = vulkanDevice->capabilities.descriptorIndexing;
        vulkanDevice->capabilities.descriptorIndexing = false;
        failedSet = device->createDescriptorSet(boundless);
        RenderPipelineLayoutDescription failedLayoutDesc;
        // The layout reuses the same boundless set description, so it fails for the same reason as
        // failedSet.
        failedLayoutDesc.descriptorSetDescs = &boundless;
        failedLayoutDesc.descriptorSetDescsCount = 1;
        failedLayout = device->createPipelineLayout(failedLayoutDesc);
        vulkanDevice->capabilities.descriptorIndexing = descriptorIndexing;
        ::testing::internal::GetCapturedStderr();

        // A fatal failure here skips the test body: a row given an object that came out valid
        // would wait for a refusal that never comes.
        ASSERT_FALSE(failedBuffer->isValid());
        ASSERT_FALSE(failedTexture->isValid());
        ASSERT_FALSE(failedFramebuffer->isValid());
        ASSERT_FALSE(failedPipeline->isValid());
        ASSERT_FALSE(failedQueries->isValid());
        ASSERT_FALSE(failedSet->isValid());
        ASSERT_FALSE(failedLayout->isValid());
    }

    // Releases objects in dependency order: the failed texture before the pool it came from, each
    // framebuffer before the textures it attaches, and everything before QueueTest::TearDown,
    // which runs last.
    void TearDown() override {
        failedLayout.reset();
        failedSet.reset();
        failedShader.reset();
        failedQueries.reset();
        failedPipeline.reset();
        failedFramebuffer.reset();
        failedTexture.reset();
        pool.reset();
        failedBuffer.reset();
        semaphore.reset();
        queries.reset();
        set.reset();
        layout.reset();
        depthFramebuffer.reset();
        framebuffer.reset();
        depth.reset();
        multisampled.reset();
        smallColor.reset();
        color.reset();
        smallBuffer.reset();
        buffer.reset();
        QueueTest::TearDown();
    }

    // Submits the fixture list alone, with no waits or signals, then blocks on the fence, so the
    // next row's begin() reuses a list the queue has finished executing.
    void submitAndWait() {
        const RenderCommandList* lists[] = {list.get()};
        queue->executeCommandLists(lists, 1, nullptr, 0, nullptr, 0, fence.get());
        queue->waitForCommandFence(fence.get());
    }

    // Each row on a list of its own recording: the call must print its line
    // and record nothing; what the setup recorded still executes cleanly.
    void check(const std::vector<Row>& rows) {
        // Rows share one list and run in order, so a row that leaves the list recording or closed
        // changes what every later row finds.
        for (const Row& row : rows) {
            SCOPED_TRACE(row.name);
            if (row.recording) list->begin();
            if (row.setup) row.setup();
            std::string printed;
            int recorded = 0;
            {
                // The counter counts recording entry points only while it exists; the braces
                // destroy it before end() and the submission run.
                vulkan_test::CommandCounter counter;
                ::testing::internal::CaptureStderr();
                row.call();
                // Only the call's output is captured, so anything the setup prints stays out of
                // the compared text.
                printed = ::testing::internal::GetCapturedStderr();
                recorded = counter.commands;
            }
            // An empty capture fails here too, since every row expects exactly one line.
            EXPECT_EQ(printed, row.printed);
            EXPECT_EQ(recorded, 0);
            // Ending and submitting shows that what the setup recorded still executes after the
            // refusal.
            if (row.recording) {
                list->end();
                submitAndWait();
            }
        }
    }

    // Opens a render pass on the colour framebuffer.
    void openPass() {
        // Transitions color to COLOR_WRITE before it is bound; setFramebuffer then selects the
        // colour framebuffer, and the clear of attachment 0 with no rectangles records work inside
        // the pass.
        const RenderTextureBarrier toColor(color.get(), RenderTextureLayout::COLOR_WRITE);
        list->barriers(RenderBarrierStages::GRAPHICS, nullptr, 0, &toColor, 1);
        list->setFramebuffer(framebuffer.get());
        list->clearColor(0, {0.0f, 0.0f, 0.0f, 1.0f}, nullptr, 0);
    }

    // Valid objects sized for the rows, plus the failed ones SetUp requires to be invalid. All of
    // them are owned here and released in TearDown.
    std::unique_ptr<RenderBuffer> buffer, smallBuffer, failedBuffer;
    std::unique_ptr<RenderTexture> color, smallColor, multisampled, depth, failedTexture;
    std::unique_ptr<RenderPool> pool;
    std::unique_ptr<RenderFramebuffer> framebuffer, depthFramebuffer, failedFramebuffer;
    RenderPushConstantRange pushRange;
    RenderDescriptorRange setRange;
    RenderDescriptorSetDescription setDesc;
    std::unique_ptr<RenderPipelineLayout> layout, failedLayout;
    std::unique_ptr<RenderDescriptorSet> set, failedSet;
    std::unique_ptr<RenderPipeline> failedPipeline;
    std::unique_ptr<RenderShader> failedShader;
    std::unique_ptr<RenderQueryPool> queries, failedQueries;
    std::unique_ptr<RenderCommandSemaphore> semaphore;
};

using Location = RenderTextureCopyLocation;

// The footprint lies in the valid 256-byte buffer, so the first two refusals come only from a
// buffer footprint standing in the destination place.
TEST_F(VulkanRefusedTest, rhi_refused_copies_and_resolves) {
    const Location colorSide = Location::Subresource(color.get());
    const Location footprint = Location::PlacedFootprint(buffer.get(), RenderFormat::R8G8B8A8_UNORM, 4, 4, 1, 4);
    // Each row keeps its other arguments valid, so the printed line shows which single check
    // fired.
    check({
        {"texture copy into a buffer", nullptr,
         [&] { list->copyTextureRegion(footprint, colorSide, 0, 0, 0, nullptr); },
         "copyTextureRegion refused: the destination is not a texture subresource.\n"},
        // The refusal comes before the open pass would have been ended.
        {"texture copy into a buffer inside a pass", [&] { openPass(); },
         [&] { list->copyTextureRegion(footprint, colorSide, 0, 0, 0, nullptr); },
         "copyTextureRegion refused: the destination is not a texture subresource.\n"},
        {"texture copy into no texture", nullptr,
         [&] { list->copyTextureRegion(Location::Subresource(nullptr), colorSide, 0, 0, 0, nullptr); },
         "copyTextureRegion refused: the destination texture is missing.\n"},
        {"texture copy into a failed texture", nullptr,
         [&] { list->copyTextureRegion(Location::Subresource(failedTexture.get()), colorSide, 0, 0, 0, nullptr); },
         "copyTextureRegion refused: the destination texture holds no native object.\n"},
        {"texture copy from no texture", nullptr,
         [&] { list->copyTextureRegion(colorSide, Location::Subresource(nullptr), 0, 0, 0, nullptr); },
         "copyTextureRegion refused: the source texture is missing.\n"},
        {"footprint copy from no buffer", nullptr,
         [&] {
             // A placed footprint with a null buffer in the source place.
             list->copyTextureRegion(colorSide,
                                     Location::PlacedFootprint(nullptr, RenderFormat::R8G8B8A8_UNORM, 4, 4, 1, 4), 0, 0,
                                     0, nullptr);
         },
         "copyTextureRegion refused: the source buffer is missing.\n"},
        {"footprint copy from a failed buffer", nullptr,
         [&] {
             // The same footprint over failedBuffer: the missing-buffer check passes, and the
             // native-object check refuses.
             list->copyTextureRegion(
                 colorSide, Location::PlacedFootprint(failedBuffer.get(), RenderFormat::R8G8B8A8_UNORM, 4, 4, 1, 4), 0,
                 0, 0, nullptr);
         },
         "copyTextureRegion refused: the source buffer holds no native object.\n"},
        {"texture copy into a mip level the texture lacks", nullptr,
         [&] {
             // color has only mip level 0, so mip 1 lies outside it; the 4×4 source smallColor is
             // valid.
             list->copyTextureRegion(Location::Subresource(color.get(), 1), Location::Subresource(smallColor.get()), 0,
                                     0, 0, nullptr);
         },
         "copyTextureRegion refused: the destination subresource is outside its texture.\n"},
        {"texture copy from a layer the texture lacks", nullptr,
         [&] { list->copyTextureRegion(colorSide, Location::Subresource(smallColor.get(), 0, 1), 0, 0, 0, nullptr); },
         "copyTextureRegion refused: the source subresource is outside its texture.\n"},
        {"buffer copy into no buffer", nullptr, [&] { list->copyBufferRegion({}, buffer.get(), 16); },
         "copyBufferRegion refused: the destination buffer is missing.\n"},
        {"buffer copy from a failed buffer", nullptr,
         [&] { list->copyBufferRegion(buffer.get(), failedBuffer.get(), 16); },
         "copyBufferRegion refused: the source buffer holds no native object.\n"},
        {"buffer copy past the source's end", nullptr,
         [&] {
             // The source region starts at byte 32 of the 64-byte buffer, and 32 + 64 = 96 passes
             // its end, while the 256-byte destination has room.
             list->copyBufferRegion(buffer.get(), {smallBuffer.get(), 32}, 64);
         },
         "copyBufferRegion refused: the source region is outside its buffer.\n"},
        {"buffer copy past the destination's end", nullptr,
         [&] {
             // The destination region starts at byte 255 of the 256-byte buffer; 255 + 2 = 257
             // passes its end by one byte.
             list->copyBufferRegion({buffer.get(), 255}, smallBuffer.get(), 2);
         },
         "copyBufferRegion refused: the destination region is outside its buffer.\n"},
        {"whole copy between buffers of different sizes", nullptr,
         [&] { list->copyBuffer(buffer.get(), smallBuffer.get()); },
         "copyBuffer refused: the buffers differ in size.\n"},
        {"whole copy from no buffer", nullptr, [&] { list->copyBuffer(buffer.get(), nullptr); },
         "copyBuffer refused: the source buffer is missing.\n"},
        {"whole copy between textures of different sizes", nullptr,
         [&] { list->copyTexture(color.get(), smallColor.get()); },
         "copyTexture refused: the textures differ in extent, mip levels, layers or samples.\n"},
        {"whole copy into a failed texture", nullptr, [&] { list->copyTexture(failedTexture.get(), color.get()); },
         "copyTexture refused: the destination texture holds no native object.\n"},
        {"resolve of a single-sampled texture", nullptr, [&] { list->resolveTexture(color.get(), color.get()); },
         "resolveTexture refused: the source is not multisampled.\n"},
        {"resolve into a multisampled texture", nullptr,
         [&] { list->resolveTexture(multisampled.get(), multisampled.get()); },
         "resolveTexture refused: the destination is multisampled.\n"},
        {"resolve of a region from no texture", nullptr,
         [&] { list->resolveTextureRegion(color.get(), 0, 0, nullptr, nullptr, RenderResolveMode::AVERAGE); },
         "resolveTextureRegion refused: the source texture is missing.\n"},
    });
}

// noTexture and failed each carry one bad member and are passed with a count of 1. rect is a 4×4
// area inside the 8×8 targets, so only the missing depth attachment refuses the clear.
TEST_F(VulkanRefusedTest, rhi_refused_barriers_draws_and_clears) {
    const RenderTextureBarrier noTexture(nullptr, RenderTextureLayout::COPY_DEST);
    const RenderBufferBarrier failed(failedBuffer.get(), RenderBufferAccess::READ);
    const RenderRect rect{0, 0, 4, 4};
    check({
        {"buffer barriers counted without an array", nullptr,
         [&] { list->barriers(RenderBarrierStages::COPY, nullptr, 1, nullptr, 0); },
         "barriers refused: the buffer barriers are missing.\n"},
        {"texture barriers counted without an array", nullptr,
         [&] { list->barriers(RenderBarrierStages::COPY, nullptr, 0, nullptr, 2); },
         "barriers refused: the texture barriers are missing.\n"},
        {"a barrier of no texture", nullptr,
         [&] { list->barriers(RenderBarrierStages::COPY, nullptr, 0, &noTexture, 1); },
         "barriers refused: a barrier's texture is missing.\n"},
        {"a barrier of a failed buffer", nullptr,
         [&] { list->barriers(RenderBarrierStages::COPY, &failed, 1, nullptr, 0); },
         "barriers refused: a barrier's buffer holds no native object.\n"},
        {"a draw without a framebuffer", nullptr, [&] { list->drawInstanced(3, 1, 0, 0); },
         "drawInstanced refused: no framebuffer is selected.\n"},
        {"an indexed draw without a framebuffer", nullptr, [&] { list->drawIndexedInstanced(3, 1, 0, 0, 0); },
         "drawIndexedInstanced refused: no framebuffer is selected.\n"},
        {"a failed framebuffer", nullptr, [&] { list->setFramebuffer(failedFramebuffer.get()); },
         "setFramebuffer refused: the framebuffer holds no native object.\n"},
        {"a colour clear without a framebuffer", nullptr,
         [&] {
             // No setup runs for this row, so the freshly begun list has no framebuffer selected.
             list->clearColor(0, {1.0f, 0.0f, 0.0f, 1.0f}, nullptr, 0);
         },
         "clearColor refused: no framebuffer is selected.\n"},
        {"a colour clear of an attachment the framebuffer lacks", [&] { openPass(); },
         [&] {
             // The colour framebuffer has one attachment, so index 0 is the only valid one and 1
             // lies past it.
             list->clearColor(1, {1.0f, 0.0f, 0.0f, 1.0f}, nullptr, 0);
         },
         "clearColor refused: the attachment index is outside the framebuffer's colour attachments.\n"},
        {"clear rectangles counted without an array", [&] { openPass(); },
         [&] {
             // A count of 2 with a null array; the pass opened in the setup keeps the framebuffer
             // and index 0 valid.
             list->clearColor(0, {1.0f, 0.0f, 0.0f, 1.0f}, nullptr, 2);
         },
         "clearColor refused: the rectangles are missing.\n"},
        {"a depth clear of a framebuffer without depth", [&] { openPass(); },
         [&] { list->clearDepth(true, false, 1.0f, 0, &rect, 1); },
         "clearDepth refused: the framebuffer has no depth attachment.\n"},
        {"a depth clear that clears nothing", [&] { list->setFramebuffer(depthFramebuffer.get()); },
         [&] { list->clearDepth(false, false, 1.0f, 0, nullptr, 0); },
         "clearDepth refused: neither depth nor stencil is cleared.\n"},
        {"a stencil clear of a depth-only attachment", [&] { list->setFramebuffer(depthFramebuffer.get()); },
         [&] { list->clearDepth(true, true, 1.0f, 0, nullptr, 0); },
         "clearDepth refused: the depth attachment has no stencil.\n"},
        {"viewports counted without an array", nullptr, [&] { list->setViewports(nullptr, 2); },
         "setViewports refused: the viewports are missing.\n"},
        // A count of 0 still reads the first record.
        {"no viewport at all", nullptr, [&] { list->setViewports(nullptr, 0); },
         "setViewports refused: the viewports are missing.\n"},
        {"no scissor at all", nullptr, [&] { list->setScissors(nullptr, 0); },
         "setScissors refused: the scissor rectangles are missing.\n"},
    });
}

// slot and otherSlot describe input slots 0 and 3. Given otherSlot alone, the view bound at slot 0
// finds no matching input slot. constants is 16 bytes, the full size of the layout's one
// push-constant range.
TEST_F(VulkanRefusedTest, rhi_refused_bindings) {
    const RenderInputSlot slot{0, 8, RenderInputSlotClassification::PER_VERTEX};
    const RenderInputSlot otherSlot{3, 8, RenderInputSlotClassification::PER_VERTEX};
    const RenderVertexBufferView vertexView{buffer.get(), 256};
    const RenderVertexBufferView failedView{failedBuffer.get(), 256};
    const std::uint32_t constants[4] = {};
    check({
        {"no pipeline", nullptr, [&] { list->setPipeline(nullptr); },
         "setPipeline refused: the pipeline is missing.\n"},
        {"a failed pipeline", nullptr, [&] { list->setPipeline(failedPipeline.get()); },
         "setPipeline refused: the pipeline holds no native object.\n"},
        {"no compute layout", nullptr, [&] { list->setComputePipelineLayout(nullptr); },
         "setComputePipelineLayout refused: the pipeline layout is missing.\n"},
        {"a failed graphics layout", nullptr, [&] { list->setGraphicsPipelineLayout(failedLayout.get()); },
         "setGraphicsPipelineLayout refused: the pipeline layout holds no native object.\n"},
        {"push constants before any layout", nullptr, [&] { list->setComputePushConstants(0, constants); },
         "setComputePushConstants refused: no pipeline layout of its kind is set.\n"},
        // The compute layout does not stand in for the graphics one.
        {"graphics push constants with only a compute layout", [&] { list->setComputePipelineLayout(layout.get()); },
         [&] { list->setGraphicsPushConstants(0, constants); },
         "setGraphicsPushConstants refused: no pipeline layout of its kind is set.\n"},
        {"push constants of a range the layout lacks", [&] { list->setGraphicsPipelineLayout(layout.get()); },
         [&] { list->setGraphicsPushConstants(1, constants); },
         "setGraphicsPushConstants refused: the range index is outside the layout's push-constant ranges.\n"},
        {"push constants without data", [&] { list->setComputePipelineLayout(layout.get()); },
         [&] { list->setComputePushConstants(0, nullptr); }, "setComputePushConstants refused: the data is missing.\n"},
        {"push constants past the range's end", [&] { list->setComputePipelineLayout(layout.get()); },
         [&] { list->setComputePushConstants(0, constants, 8, 16); },
         "setComputePushConstants refused: the bytes are outside the range.\n"},
        // A size of 0 runs to the range's end, from the offset on.
        {"whole-range push constants from an offset", [&] { list->setComputePipelineLayout(layout.get()); },
         [&] { list->setComputePushConstants(0, constants, 16); },
         "setComputePushConstants refused: the bytes are outside the range.\n"},
        {"a descriptor set before any layout", nullptr, [&] { list->setGraphicsDescriptorSet(set.get(), 0); },
         "setGraphicsDescriptorSet refused: no pipeline layout of its kind is set.\n"},
        {"no descriptor set", [&] { list->setComputePipelineLayout(layout.get()); },
         [&] { list->setComputeDescriptorSet(nullptr, 0); }, "setComputeDescriptorSet refused: the set is missing.\n"},
        {"a failed descriptor set", [&] { list->setComputePipelineLayout(layout.get()); },
         [&] { list->setComputeDescriptorSet(failedSet.get(), 0); },
         "setComputeDescriptorSet refused: the set holds no native object.\n"},
        {"a set index the layout lacks", [&] { list->setComputePipelineLayout(layout.get()); },
         [&] { list->setComputeDescriptorSet(set.get(), 1); },
         "setComputeDescriptorSet refused: the set index is outside the layout's sets.\n"},
        {"an index buffer view of no buffer", nullptr,
         [&] {
             // The empty braces leave the view's buffer reference empty, which is refused as a
             // missing buffer.
             const RenderIndexBufferView view{{}, 64, RenderFormat::R16_UINT};
             list->setIndexBuffer(&view);
         },
         "setIndexBuffer refused: the index buffer is missing.\n"},
        {"an index buffer of float indices", nullptr,
         [&] {
             // The buffer is valid, but R32_FLOAT is not an index format.
             const RenderIndexBufferView view{buffer.get(), 64, RenderFormat::R32_FLOAT};
             list->setIndexBuffer(&view);
         },
         "setIndexBuffer refused: the format is not an index format.\n"},
        {"vertex buffer views counted without an array", nullptr, [&] { list->setVertexBuffers(0, nullptr, 1, &slot); },
         "setVertexBuffers refused: the views are missing.\n"},
        {"vertex buffers without input slots", nullptr, [&] { list->setVertexBuffers(0, &vertexView, 1, nullptr); },
         "setVertexBuffers refused: the input slots are missing.\n"},
        {"a vertex buffer whose slot has no input slot", nullptr,
         [&] { list->setVertexBuffers(0, &vertexView, 1, &otherSlot); },
         "setVertexBuffers refused: a view's slot has no input slot.\n"},
        {"a failed vertex buffer", nullptr, [&] { list->setVertexBuffers(0, &failedView, 1, &slot); },
         "setVertexBuffers refused: a view's buffer holds no native object.\n"},
        {"no query pool to reset", nullptr, [&] { list->resetQueryPool(nullptr, 0, 1); },
         "resetQueryPool refused: the query pool is missing.\n"},
        {"a reset past the pool's end", nullptr, [&] { list->resetQueryPool(queries.get(), 1, 2); },
         "resetQueryPool refused: the queries are outside the pool.\n"},
        {"a timestamp past the pool's end", nullptr, [&] { list->writeTimestamp(queries.get(), 2); },
         "writeTimestamp refused: the queries are outside the pool.\n"},
        {"a timestamp into a failed pool", nullptr, [&] { list->writeTimestamp(failedQueries.get(), 0); },
         "writeTimestamp refused: the query pool holds no native object.\n"},
    });
}

// Recording needs a list between begin() and end(), and a submission lists
// that are closed; a list whose command memory was never made only says so.
TEST_F(VulkanRefusedTest, rhi_refused_list_state_and_submissions) {
    // Taken before check begins the list, this array points at the fixture list, which is
    // recording when the submission row runs.
    const RenderCommandList* recordingList[] = {list.get()};
    // A count of 1 with a null entry, so the array itself is present and only its element is
    // missing.
    const RenderCommandList* noList[] = {nullptr};
    // A second list from the same queue; it is destroyed when the test body ends, before TearDown.
    std::unique_ptr<RenderCommandList> emptyList = queue->createCommandList();
    auto* emptied = static_cast<VulkanCommandList*>(emptyList.get());
    // Stands for a failed vkAllocateCommandBuffers.
    vkFreeCommandBuffers(vulkanDevice->vk, emptied->commandPool, 1, &emptied->vk);
    emptied->vk = VK_NULL_HANDLE;
    ASSERT_FALSE(emptyList->isValid());

    // The rows marked false run on the fixture list while it is closed. The first recording row
    // begins it, and check ends and submits it after the refused submission.
    check({
        {"a draw into a closed list", nullptr, [&] { list->drawInstanced(3, 1, 0, 0); },
         "drawInstanced refused: the list is not recording.\n", false},
        {"a copy into a closed list", nullptr, [&] { list->copyBuffer(buffer.get(), buffer.get()); },
         "copyBuffer refused: the list is not recording.\n", false},
        {"ending a closed list", nullptr, [&] { list->end(); }, "end refused: the list is not recording.\n", false},
        {"beginning a list without command memory", nullptr, [&] { emptyList->begin(); },
         "begin refused: the list holds no command buffer.\n", false},
        {"recording into a list without command memory", nullptr, [&] { emptyList->dispatch(1, 1, 1); },
         "dispatch refused: the list holds no command buffer.\n", false},
        {"submitting a list still recording", nullptr,
         [&] { queue->executeCommandLists(recordingList, 1, nullptr, 0, nullptr, 0, nullptr); },
         "executeCommandLists refused: a command list is still recording.\n"},
        {"submitting no list", nullptr, [&] { queue->executeCommandLists(noList, 1, nullptr, 0, nullptr, 0, nullptr); },
         "executeCommandLists refused: a command list is missing.\n"},
        {"submitting a list without command memory", nullptr,
         [&] {
             // The list without a command buffer is still closed, because its begin was refused.
             const RenderCommandList* lists[] = {emptyList.get()};
             queue->executeCommandLists(lists, 1, nullptr, 0, nullptr, 0, nullptr);
         },
         "executeCommandLists refused: a command list holds no native object.\n"},
        {"signal semaphores counted without an array", nullptr,
         [&] { queue->executeCommandLists(nullptr, 0, nullptr, 0, nullptr, 1, nullptr); },
         "executeCommandLists refused: the signal semaphores are missing.\n"},
        {"waiting on no fence", nullptr, [&] { queue->waitForCommandFence(nullptr); },
         "waitForCommandFence refused: the fence is missing.\n", false},
    });
}

} // namespace
