// The ubershader and the raster pipeline description on the recording
// device: how the eight variants are shared out and built, which pixel
// program each sample count takes, what the device is asked for (checked
// against the render interface's numbers for factors, operations,
// comparisons and formats), and that a variant the device cannot make stops nothing.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <regex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "recording_render_device.h"
#include "targets/raster_programs.h"
#include "targets/raster_shader.h"
#include "targets/raster_ubershader.h"
#include "targets/shader_library.h"

namespace {

using Plix::RasterPipelineCreation;
using Plix::RasterProgramId;
using Plix::RasterShader;
using Plix::RasterUbershader;
using render_double::CreateGraphicsPipeline;
using render_double::CreateShader;

// The render interface's numbers for its enumerations.
template <typename E> std::uint32_t number(E value) { return static_cast<std::uint32_t>(value); }

// Copies the program's SPIR-V words into a byte vector, so it can be compared with the code bytes
// the recording device logged for a shader creation. size_bytes is the word count times four, so a
// 100-word program gives 400 bytes, in memory order.
std::vector<std::uint8_t> bytesOf(RasterProgramId id) {
    const std::span<const std::uint32_t> words = Plix::rasterProgram(id).spirv;
    std::vector<std::uint8_t> bytes(words.size_bytes());
    std::memcpy(bytes.data(), words.data(), bytes.size());
    return bytes;
}

// Sets only the sample count. Every other field stays as the type's default construction leaves
// it, so pipelines can be compared on sample count alone.
Tarvis::RenderMultisampling samples(std::uint32_t count) {
    Tarvis::RenderMultisampling multisampling;
    multisampling.sampleCount = count;
    return multisampling;
}

// Variants are the pipelines blended by the second source; the noise
// pipelines blend ONE and ONE.
bool isVariant(const CreateGraphicsPipeline& call) {
    // Only the first target's source colour factor is tested. That is enough to tell a variant
    // from a noise pipeline, whose source factor is ONE.
    return call.description.renderTargetBlend[0].srcBlend == Tarvis::RenderBlendFactor::SRC1_ALPHA;
}

// Rebuilds the variant index from the description. Bit 0 is a LESS depth test, bit 1 is depth
// write and bit 2 is alpha accumulation (destination alpha factor ONE). For example, LESS with
// writes on and no accumulation gives 1 + 2 = 3. This is the same i = a + 2b + 4c that
// getPipeline(a, b, c) is checked against further down.
std::uint32_t variantOf(const Tarvis::RenderGraphicsPipelineDescription& description) {
    return (description.depthFunction == Tarvis::RenderCompareFunction::LESS ? 1u : 0u) +
           (description.depthWriteEnabled ? 2u : 0u) +
           (description.renderTargetBlend[0].dstBlendAlpha == Tarvis::RenderBlendFactor::ONE ? 4u : 0u);
}

// Gives each test a fresh recording device and a shader library built with both flags false, so
// every log starts empty.
class RasterUbershaderTest : public ::testing::Test {
protected:
    // The sampler sets are made first because the layout test compares set 0's immutable samplers
    // with them by pointer. Their creations are then cleared from the log, so counts and orders
    // below see only the ubershader's calls.
    RasterUbershaderTest() {
        library.linearSamplers.setupLinear(device);
        library.nearestSamplers.setupNearest(device);
        device.log().clear();
    }

    // Walks the device's log in call order and keeps the decoded index of each variant, skipping
    // the three noise pipelines.
    std::vector<std::uint32_t> variantsInCreationOrder() {
        std::vector<std::uint32_t> order;
        for (const CreateGraphicsPipeline& call : device.log().all<CreateGraphicsPipeline>()) {
            if (isVariant(call)) order.push_back(variantOf(call.description));
        }
        return order;
    }

    render_double::RecordingRenderDevice device;
    Plix::ShaderLibrary library{false, false};
};

// variantLists deals the eight variants round robin: variant v goes to list v mod n, with n the
// thread count capped at eight. With 3 threads, 7 mod 3 = 1, so list 1 is {1, 4, 7} and list 2
// gets only {2, 5}. Twelve threads still give eight one-item lists, not twelve lists with four
// empty.
TEST(RasterUbershaderLists, ubershader_work_lists_follow_the_thread_count) {
    struct Row {
        std::uint32_t threads;
        std::vector<std::vector<std::uint32_t>> lists;
    };
    const Row rows[] = {
        {1, {{0, 1, 2, 3, 4, 5, 6, 7}}},
        {3, {{0, 3, 6}, {1, 4, 7}, {2, 5}}},
        {8, {{0}, {1}, {2}, {3}, {4}, {5}, {6}, {7}}},
        {12, {{0}, {1}, {2}, {3}, {4}, {5}, {6}, {7}}}, // never more than eight threads
    };
    // Whole lists are compared, so both the order inside each list and the number of lists count.
    for (const Row& row : rows) {
        EXPECT_EQ(RasterUbershader::variantLists(row.threads), row.lists) << row.threads << " threads";
    }
}

// With one thread the single list is built in index order, so the full order is fixed. With 3 or 8
// threads only two things are checked: all eight variants are made and variant 0 comes first. The
// order of the rest depends on how the threads are scheduled.
TEST_F(RasterUbershaderTest, ubershader_builds_variant_zero_first_and_one_list_in_index_order) {
    {
        // The inner scope ends the ubershader before its log is read. The last argument is the
        // thread count.
        RasterUbershader ubershader(device, Tarvis::RenderShaderFormat::SPIRV, samples(1), library, 1);
        ubershader.waitForPipelineCreation();
    }
    EXPECT_EQ(variantsInCreationOrder(), (std::vector<std::uint32_t>{0, 1, 2, 3, 4, 5, 6, 7}));

    for (const std::uint32_t threads : {3u, 8u}) {
        // Cleared on each pass, so the eight variants counted are this ubershader's only.
        device.log().clear();
        RasterUbershader ubershader(device, Tarvis::RenderShaderFormat::SPIRV, samples(1), library, threads);
        ubershader.waitForPipelineCreation();
        const std::vector<std::uint32_t> order = variantsInCreationOrder();
        // ASSERT rather than EXPECT, so order[0] is never read from a short vector.
        ASSERT_EQ(order.size(), 8u) << threads << " threads";
        EXPECT_EQ(order[0], 0u) << threads << " threads";
    }
}

// Every (a, b, c) must answer the pipeline whose own description decodes back to a + 2b + 4c. A
// swapped argument or a shared pipeline would fail here.
TEST_F(RasterUbershaderTest, ubershader_answers_each_variant_with_its_own_pipeline) {
    RasterUbershader ubershader(device, Tarvis::RenderShaderFormat::SPIRV, samples(1), library, 3);
    ubershader.waitForPipelineCreation();
    for (std::uint32_t i = 0; i < 8; i++) {
        // Splits i into its three bits. For example, i = 6 gives a = 0, b = 1, c = 1.
        const std::uint32_t a = i & 1, b = (i >> 1) & 1, c = (i >> 2) & 1;
        // The cast gives null for any pipeline not made by the recording device, and the ASSERT
        // stops there before the description is read.
        const auto* pipeline = dynamic_cast<const render_double::RecordingPipeline*>(ubershader.getPipeline(a, b, c));
        ASSERT_NE(pipeline, nullptr) << i;
        EXPECT_EQ(variantOf(pipeline->madeGraphics.description), i);
    }

    // (1, 1, 1): record 7, depth test, depth write and alpha accumulation on.
    const auto* seven = dynamic_cast<const render_double::RecordingPipeline*>(ubershader.getPipeline(1, 1, 1));
    const Tarvis::RenderGraphicsPipelineDescription& description = seven->madeGraphics.description;
    EXPECT_TRUE(description.depthEnabled);
    EXPECT_EQ(number(description.depthFunction), 2u); // LESS
    EXPECT_TRUE(description.depthWriteEnabled);
    EXPECT_FALSE(description.depthClipEnabled); // depth clamp on
    EXPECT_EQ(number(description.cullMode), 1u); // none
    const Tarvis::RenderTargetBlend& blend = description.renderTargetBlend[0];
    EXPECT_TRUE(blend.blendEnabled);
    EXPECT_EQ(number(blend.srcBlend), 16u); // SRC1_ALPHA
    EXPECT_EQ(number(blend.dstBlend), 17u); // INV_SRC1_ALPHA
    EXPECT_EQ(number(blend.blendOp), 1u);   // ADD
    EXPECT_EQ(number(blend.srcBlendAlpha), 2u); // ONE
    EXPECT_EQ(number(blend.dstBlendAlpha), 2u); // ONE: accumulated
    EXPECT_EQ(number(blend.blendOpAlpha), 1u);
    // Variants differ only in fixed state, so none carries specialization constants.
    EXPECT_EQ(seven->madeGraphics.specConstants.size(), 0u);
    // Compared by pointer: each variant is built on the ubershader's own layout.
    EXPECT_EQ(description.pipelineLayout, ubershader.pipelineLayout.get());
}

// The first wait joins the threads and frees what building needed: both programs, the threads and
// the work lists. The second wait must make no device call and must leave the pipelines unchanged.
TEST_F(RasterUbershaderTest, ubershader_second_wait_does_nothing) {
    RasterUbershader ubershader(device, Tarvis::RenderShaderFormat::SPIRV, samples(1), library, 3);
    ubershader.waitForPipelineCreation();
    EXPECT_TRUE(ubershader.pipelinesJoined);
    EXPECT_EQ(ubershader.vertexShader, nullptr);
    EXPECT_EQ(ubershader.pixelShader, nullptr);
    EXPECT_TRUE(ubershader.pipelineThreads.empty());
    EXPECT_TRUE(ubershader.workLists.empty());
    // The two ubershader programs and the three noise programs are gone.
    EXPECT_EQ(device.log().count("~RenderShader"), 5u);

    // Taken after the first wait, so any call made by the second wait would show as a larger log.
    const std::size_t calls = device.log().size();
    // Saved so the second wait is shown to keep variant 0's pipeline rather than build a new one.
    const Tarvis::RenderPipeline* zero = ubershader.getPipeline(0, 0, 0);
    ubershader.waitForPipelineCreation();
    EXPECT_EQ(device.log().size(), calls);
    EXPECT_EQ(ubershader.getPipeline(0, 0, 0), zero);
}

// The first picture waits here: the wait is announced once on standard
// output, with its length when it ends; a wait with nothing to wait for, a
// second wait and the destructor's join say nothing.
TEST_F(RasterUbershaderTest, ubershader_wait_is_announced_once_with_its_length) {
    // Matched exactly as a prefix of the output.
    const std::string announced = "Waiting for the ubershader's pipelines before the first picture (on a machine "
                                  "without a GPU, building them can take several seconds)\n";
    // One decimal place of seconds, such as "after 2.4 s". regex_match must cover the whole rest
    // of the output, so a second announcement or any extra line fails.
    const std::regex ended("Ubershader pipelines ready after [0-9]+\\.[0-9] s\n");
    {
        // Capture starts before construction, so anything printed while the threads run is
        // captured too.
        testing::internal::CaptureStdout();
        RasterUbershader ubershader(device, Tarvis::RenderShaderFormat::SPIRV, samples(1), library, 3);
        ubershader.waitForPipelineCreation();
        // The repeated wait must add nothing to the output.
        ubershader.waitForPipelineCreation();
        const std::string out = testing::internal::GetCapturedStdout();
        ASSERT_GT(out.size(), announced.size()) << out;
        EXPECT_EQ(out.substr(0, announced.size()), announced);
        EXPECT_TRUE(std::regex_match(out.substr(announced.size()), ended)) << out;
    }
    // This capture spans both ubershaders' lifetimes, destructors included.
    testing::internal::CaptureStdout();
    {
        // Never waited on, so only its destructor joins its threads, and that join must print
        // nothing.
        RasterUbershader joinedOnDestruction(device, Tarvis::RenderShaderFormat::SPIRV, samples(1), library, 3);
        // DXIL has no embedded programs here, so this wait has nothing to wait for.
        RasterUbershader empty(device, Tarvis::RenderShaderFormat::DXIL, samples(1), library, 3);
        empty.waitForPipelineCreation();
    }
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

// Holds the first ubershader variant inside its creation until the test lets
// it go; every other creation is recorded as usual.
class VariantHoldingDevice final : public render_double::RecordingRenderDevice {
public:
    // A variant is recognised by the same source-factor test as isVariant. The first one sets
    // held, wakes the test and parks until release. condition_variable::wait drops the mutex while
    // parked. Later creations find held already true, so they pass straight through to the
    // recording base. The base call sits outside the locked scope, so a parked creation never
    // blocks another thread's recording.
    std::unique_ptr<Tarvis::RenderPipeline>
    createGraphicsPipeline(const Tarvis::RenderGraphicsPipelineDescription& description) override {
        const bool variant = description.renderTargetBlend[0].srcBlend == Tarvis::RenderBlendFactor::SRC1_ALPHA;
        {
            std::unique_lock lock(mutex);
            if (variant && !held) {
                held = true;
                changed.notify_all();
                changed.wait(lock, [this] { return released; });
            }
        }
        return RecordingRenderDevice::createGraphicsPipeline(description);
    }
    // Blocks the test thread until some variant creation is parked. Because the wait uses a
    // predicate, a creation that parked before this call is still seen.
    void waitUntilHeld() {
        std::unique_lock lock(mutex);
        changed.wait(lock, [this] { return held; });
    }
    // Sets released under the mutex so the parked creation's predicate sees it. notify_all wakes
    // it even if other threads are waiting on the same condition.
    void release() {
        std::lock_guard lock(mutex);
        released = true;
        changed.notify_all();
    }

private:
    std::mutex mutex;
    std::condition_variable changed;
    // Never reset, so at most one creation per device is ever held.
    bool held = false;
    bool released = false;
};

// A renderer closed during its first start used to wait for all eight
// variants, seconds on a software driver; after a stop request only the
// variant being built is finished, and the rest stay null.
TEST(RasterUbershaderStop, ubershader_stop_builds_no_variant_not_yet_begun) {
    // With one thread the stop has to be seen between items of a single list. With three threads
    // each other thread has to see it as well.
    for (const std::uint32_t threads : {1u, 3u}) {
        SCOPED_TRACE(::testing::Message() << threads << " threads");
        // A new device on each pass gives a log that holds only that pass's calls.
        VariantHoldingDevice device;
        Plix::ShaderLibrary library{false, false};
        library.linearSamplers.setupLinear(device);
        library.nearestSamplers.setupNearest(device);
        // Held in a unique_ptr so the test can destroy it at a chosen point with reset.
        auto ubershader = std::make_unique<RasterUbershader>(device, Tarvis::RenderShaderFormat::SPIRV, samples(1),
                                                             library, threads);
        // The steps are ordered: wait until variant 0 is parked, request the stop, then release.
        // This puts the request in place before variant 0 finishes. Releasing first would let the
        // other variants begin before the stop was seen.
        device.waitUntilHeld();
        ubershader->requestStop();
        device.release();
        // The destructor joins the threads, so the log is complete when it is read below.
        ubershader.reset();
        std::vector<std::uint32_t> variants;
        for (const CreateGraphicsPipeline& call : device.log().all<CreateGraphicsPipeline>()) {
            if (isVariant(call)) variants.push_back(variantOf(call.description));
        }
        // Only variant 0, the one already being built, reaches the device.
        EXPECT_EQ(variants, std::vector<std::uint32_t>{0});
    }
}

// The same once the stop condition given at construction holds (the program
// is closing), with no request and no wait: the renderer's cache hands it
// over so that a quit at any moment of the first start stops the build.
TEST(RasterUbershaderStop, ubershader_stop_condition_builds_no_variant_not_yet_begun) {
    for (const std::uint32_t threads : {1u, 3u}) {
        SCOPED_TRACE(::testing::Message() << threads << " threads");
        VariantHoldingDevice device;
        Plix::ShaderLibrary library{false, false};
        library.linearSamplers.setupLinear(device);
        library.nearestSamplers.setupNearest(device);
        // Atomic because the pipeline threads read it while the test thread writes it.
        std::atomic<bool> quit = false;
        // The stop condition lambda captures quit by reference. quit outlives the ubershader
        // because reset runs before the end of this pass.
        auto ubershader = std::make_unique<RasterUbershader>(device, Tarvis::RenderShaderFormat::SPIRV, samples(1),
                                                             library, threads, [&quit] { return quit.load(); });
        device.waitUntilHeld();
        // Set before the release, so the condition already holds by the time variant 0 is
        // finished.
        quit = true;
        device.release();
        // Each thread goes through its list without building: they end
        // without a stop request.
        {
            // The ubershader's own mutex and condition are used to wait until listsDone equals the
            // number of lists: 1 for one thread, 3 for three. Doing this before reset shows the
            // lists ended without the destructor's stop.
            std::unique_lock lock(ubershader->pipelinesMutex);
            ubershader->pipelinesCondition.wait(
                lock, [&] { return ubershader->listsDone == RasterUbershader::variantLists(threads).size(); });
        }
        // No stop request was made, so the condition alone kept the other variants from being
        // built.
        EXPECT_FALSE(ubershader->stopRequested.load());
        ubershader.reset();
        std::vector<std::uint32_t> variants;
        for (const CreateGraphicsPipeline& call : device.log().all<CreateGraphicsPipeline>()) {
            if (isVariant(call)) variants.push_back(variantOf(call.description));
        }
        EXPECT_EQ(variants, std::vector<std::uint32_t>{0});
    }
}

// The first picture's wait while the program closes: once stopWaitingWhen
// answers true, the wait ends with the variant being built, says so, and
// the others are never built.
TEST(RasterUbershaderStop, ubershader_wait_gives_up_once_nothing_will_draw) {
    VariantHoldingDevice device;
    Plix::ShaderLibrary library{false, false};
    library.linearSamplers.setupLinear(device);
    library.nearestSamplers.setupNearest(device);
    // No stop condition is given here; only stopWaitingWhen ends the build.
    RasterUbershader ubershader(device, Tarvis::RenderShaderFormat::SPIRV, samples(1), library, 3);
    // Variant 0 is parked before stopWaitingWhen is set, so the wait below cannot end by the
    // pipelines finishing.
    device.waitUntilHeld();
    // Always answers true, so the wait gives up as soon as it asks.
    ubershader.stopWaitingWhen = [] { return true; };

    testing::internal::CaptureStdout();
    // The wait runs on another thread because it cannot end while variant 0 is parked, and only
    // the test thread can release it.
    std::thread waiting([&] { ubershader.waitForPipelineCreation(); });
    while (!ubershader.stopRequested.load()) std::this_thread::yield();
    // Released only after stopRequested is seen true, so the stop is in place before variant 0
    // completes.
    device.release();
    waiting.join();
    // Read after the join, so the wait's final line is already written.
    const std::string out = testing::internal::GetCapturedStdout();

    // The leading newline means the message starts on its own line, and the $ makes it the last
    // output.
    EXPECT_TRUE(std::regex_search(out, std::regex("\nStopped waiting for the ubershader's pipelines after [0-9]+\\.[0-9] "
                                                  "s: nothing more will be drawn\n$")))
        << out;
    std::vector<std::uint32_t> variants;
    for (const CreateGraphicsPipeline& call : device.log().all<CreateGraphicsPipeline>()) {
        if (isVariant(call)) variants.push_back(variantOf(call.description));
    }
    EXPECT_EQ(variants, std::vector<std::uint32_t>{0});
    // The variant that was being built is kept, and variant 7 was never begun.
    EXPECT_NE(ubershader.getPipeline(0, 0, 0), nullptr);
    EXPECT_EQ(ubershader.getPipeline(1, 1, 1), nullptr);
}

// One sample takes UbershaderPixel, and 2, 4 or 8 samples take the multisample program. The first
// two shader creations are the vertex program, then the pixel program, each compared byte for byte
// with the embedded program.
TEST_F(RasterUbershaderTest, ubershader_picks_the_pixel_program_by_sample_count) {
    struct Row {
        std::uint32_t sampleCount;
        RasterProgramId pixel;
    };
    const Row rows[] = {{1, RasterProgramId::UbershaderPixel},
                        {2, RasterProgramId::UbershaderPixelMultisample},
                        {4, RasterProgramId::UbershaderPixelMultisample},
                        {8, RasterProgramId::UbershaderPixelMultisample}};
    for (const Row& row : rows) {
        SCOPED_TRACE(::testing::Message() << row.sampleCount << " samples");
        device.log().clear();
        RasterUbershader ubershader(device, Tarvis::RenderShaderFormat::SPIRV, samples(row.sampleCount), library, 2);
        ubershader.waitForPipelineCreation();
        const std::vector<CreateShader> shaders = device.log().all<CreateShader>();
        // Guards the reads of shaders[0] and shaders[1].
        ASSERT_GE(shaders.size(), 2u);
        EXPECT_EQ(shaders[0].code, bytesOf(RasterProgramId::UbershaderVertex));
        EXPECT_EQ(shaders[0].entryPointName, "VSMain");
        EXPECT_EQ(shaders[1].code, bytesOf(row.pixel));
        EXPECT_EQ(shaders[1].entryPointName, "PSMain");
        EXPECT_EQ(shaders[1].format, Tarvis::RenderShaderFormat::SPIRV);
        // Every pipeline, noise pipelines included, carries the sample count asked for.
        for (const CreateGraphicsPipeline& call : device.log().all<CreateGraphicsPipeline>())
            EXPECT_EQ(call.description.multisampling.sampleCount, row.sampleCount);
    }
}

// No embedded programs means no device call at all: no layout, null variants and null noise
// pipelines.
TEST_F(RasterUbershaderTest, ubershader_without_embedded_programs_stays_empty) {
    // Nothing here compiles DXIL, and an unknown format has no programs.
    for (const auto format : {Tarvis::RenderShaderFormat::DXIL, Tarvis::RenderShaderFormat::UNKNOWN}) {
        RasterUbershader ubershader(device, format, samples(1), library, 4);
        ubershader.waitForPipelineCreation();
        // The log is not cleared between passes, so the second pass's zero also covers the first
        // pass.
        EXPECT_EQ(device.log().size(), 0u);
        EXPECT_EQ(ubershader.pipelineLayout, nullptr);
        // i >> 2 needs no mask because i stays below 8.
        for (std::uint32_t i = 0; i < 8; i++) EXPECT_EQ(ubershader.getPipeline(i & 1, (i >> 1) & 1, i >> 2), nullptr);
        for (const auto& noise : ubershader.noisePipelines) EXPECT_EQ(noise, nullptr);
    }
}

TEST_F(RasterUbershaderTest, ubershader_layout_and_noise_pipelines_follow_the_part) {
    for (const bool raytracing : {false, true}) {
        SCOPED_TRACE(::testing::Message() << "raytracing " << raytracing);
        // Set before construction; the only effect checked is the size of set 0.
        device.capabilities.raytracing = raytracing;
        device.log().clear();
        // Four samples, so the noise pipelines are shown to take the ubershader's multisampling.
        RasterUbershader ubershader(device, Tarvis::RenderShaderFormat::SPIRV, samples(4), library, 2);
        ubershader.waitForPipelineCreation();

        const auto* layout = dynamic_cast<const render_double::RecordingPipelineLayout*>(ubershader.pipelineLayout.get());
        ASSERT_NE(layout, nullptr);
        // A single 32-byte push constant range at offset 0, shared by the vertex and pixel stages.
        ASSERT_EQ(layout->made.pushConstantRanges.size(), 1u);
        const Tarvis::RenderPushConstantRange& push = layout->made.pushConstantRanges[0];
        EXPECT_EQ(push.offset, 0u);
        EXPECT_EQ(push.size, 32u);
        EXPECT_EQ(push.stageFlags, Tarvis::RenderShaderStageFlags::VERTEX | Tarvis::RenderShaderStageFlags::PIXEL);
        ASSERT_EQ(layout->made.descriptorSets.size(), 4u);
        // Set 0: 66 ranges, 67 with the acceleration structure; sets 1 and 2
        // the boundless texture array; set 3 the framebuffer set.
        EXPECT_EQ(layout->made.descriptorSets[0].ranges.size(), raytracing ? 67u : 66u);
        // Compared by pointer with the library's sampler objects, which the fixture creates before
        // any ubershader.
        EXPECT_EQ(layout->made.descriptorSets[0].immutableSamplers[6][0], library.linearSamplers.sampler(0));
        EXPECT_EQ(layout->made.descriptorSets[0].immutableSamplers[23][0], library.nearestSamplers.sampler(8));
        for (const std::uint32_t set : {1u, 2u}) {
            ASSERT_EQ(layout->made.descriptorSets[set].ranges.size(), 1u);
            // Sets 1 and 2 each hold one range of 8192 entries, with the last range boundless.
            EXPECT_EQ(layout->made.descriptorSets[set].ranges[0].count, 8192u);
            EXPECT_TRUE(layout->made.descriptorSets[set].lastRangeBoundless);
        }
        EXPECT_EQ(layout->made.descriptorSets[3].ranges.size(), 3u);

        // The noise pipelines in order: added, taken away, taken away.
        const RasterProgramId programs[] = {RasterProgramId::PostBlendNoiseAdd, RasterProgramId::PostBlendNoiseSub,
                                            RasterProgramId::PostBlendNoiseSubFull};
        // By the file's own numbering, 1 is ADD and 3 is REVERSE_SUBTRACT. Alpha uses ZERO times
        // source plus ONE times destination with ADD, so each noise pipeline leaves destination
        // alpha unchanged whichever colour operation it uses.
        const std::uint32_t colorOps[] = {1, 3, 3}; // ADD, REVERSE_SUBTRACT
        for (std::uint32_t i = 0; i < 3; i++) {
            SCOPED_TRACE(i);
            const auto* noise = dynamic_cast<const render_double::RecordingPipeline*>(ubershader.noisePipelines[i].get());
            ASSERT_NE(noise, nullptr);
            const Tarvis::RenderGraphicsPipelineDescription& description = noise->madeGraphics.description;
            EXPECT_EQ(description.pipelineLayout, ubershader.pipelineLayout.get());
            EXPECT_FALSE(description.depthEnabled);
            EXPECT_FALSE(description.depthWriteEnabled);
            EXPECT_FALSE(description.depthClipEnabled);
            // The depth target format is still set on the description even though depth testing
            // and writing are both off.
            EXPECT_EQ(number(description.depthTargetFormat), 32u);
            EXPECT_EQ(description.multisampling.sampleCount, 4u);
            const Tarvis::RenderTargetBlend& blend = description.renderTargetBlend[0];
            EXPECT_TRUE(blend.blendEnabled);
            EXPECT_EQ(number(blend.srcBlend), 2u); // ONE
            EXPECT_EQ(number(blend.dstBlend), 2u);
            EXPECT_EQ(number(blend.blendOp), colorOps[i]);
            EXPECT_EQ(number(blend.srcBlendAlpha), 1u); // ZERO
            EXPECT_EQ(number(blend.dstBlendAlpha), 2u); // ONE
            EXPECT_EQ(number(blend.blendOpAlpha), 1u);
            // Three input elements, as in the static vertex input checked in the last test.
            EXPECT_EQ(noise->madeGraphics.inputElements.size(), 3u);
        }
        // The noise programs come after the ubershader's two; they are
        // released once their pipelines exist, so they are known by their code.
        const std::vector<CreateShader> shaders = device.log().all<CreateShader>();
        // Exactly five shaders: the ubershader's vertex and pixel programs, then the three noise
        // programs in the order of programs[].
        ASSERT_EQ(shaders.size(), 5u);
        for (std::uint32_t i = 0; i < 3; i++) EXPECT_EQ(shaders[2 + i].code, bytesOf(programs[i]));
    }
}

// A variant the device cannot make used to leave the other pipeline threads
// waiting for variant 0 for ever, and the first wait with them.
TEST_F(RasterUbershaderTest, ubershader_failed_variants_stop_no_thread_and_answer_null) {
    // Eleven failures, one for each graphics pipeline the ubershader asks for: eight variants and
    // three noise pipelines.
    for (int i = 0; i < 11; i++) device.failCreation(CreateGraphicsPipeline::operation);
    ::testing::internal::CaptureStderr();
    {
        RasterUbershader ubershader(device, Tarvis::RenderShaderFormat::SPIRV, samples(1), library, 3);
        ubershader.waitForPipelineCreation();
        for (std::uint32_t i = 0; i < 8; i++) EXPECT_EQ(ubershader.getPipeline(i & 1, (i >> 1) & 1, i >> 2), nullptr);
    }
    // Read after the ubershader is destroyed, so every thread's line has been written.
    const std::string output = ::testing::internal::GetCapturedStderr();
    // Eleven calls and no more, so a failed creation is not retried.
    EXPECT_EQ(device.log().count(CreateGraphicsPipeline::operation), 11u);
    for (std::uint32_t i = 0; i < 8; i++) {
        // Each variant reports its own index, so all eight threads ran their lists to the end.
        const std::string line = "Ubershader pipeline variant " + std::to_string(i) + " could not be created.\n";
        EXPECT_NE(output.find(line), std::string::npos) << output;
    }
}

// The same when the device throws: each variant's thread reports it and goes
// on, and the constructor, whose noise pipeline threw as well, joins the
// threads before it passes the exception on.
TEST_F(RasterUbershaderTest, ubershader_survives_a_device_that_throws) {
    // Every creation throws, so the constructor's own noise pipeline creation throws a
    // runtime_error out of the constructor.
    for (int i = 0; i < 11; i++) device.throwOnCreation(CreateGraphicsPipeline::operation);
    ::testing::internal::CaptureStderr();
    EXPECT_THROW(RasterUbershader(device, Tarvis::RenderShaderFormat::SPIRV, samples(1), library, 3),
                 std::runtime_error);
    const std::string output = ::testing::internal::GetCapturedStderr();
    for (std::uint32_t i = 0; i < 8; i++) {
        // Each thread's report ends with the exception's message.
        const std::string line = "Ubershader pipeline variant " + std::to_string(i) +
                                 " failed: RenderDevice::createGraphicsPipeline threw\n";
        EXPECT_NE(output.find(line), std::string::npos) << output;
    }
}

// Every field createPipeline sets, one row per switch of the record, against
// the render interface's numbers.
TEST(RasterPipelineDescription, ubershader_create_pipeline_fills_every_field) {
    struct Row {
        const char* name;
        RasterPipelineCreation creation;
        bool depthEnabled;
        std::uint32_t depthFunction;
        bool depthWrite;
        bool depthClip;
        std::uint32_t cullMode;
        std::uint32_t colorFormat;
        bool blendEnabled;
        std::uint32_t srcBlend, dstBlend, srcBlendAlpha, dstBlendAlpha;
    };
    // Starts from a default record and applies one change. Each row therefore differs from
    // "nothing" in the switch it names, and "both blends" sets two.
    auto make = [](auto change) {
        RasterPipelineCreation creation;
        change(creation);
        return creation;
    };
    // Formats: 20 R8G8B8A8_UNORM, 11 R16G16B16A16_UNORM. Comparisons: 2 LESS,
    // 8 ALWAYS. Cull: 1 none, 2 front. Factors: 1 ZERO, 2 ONE, 16 SRC1_ALPHA,
    // 17 INV_SRC1_ALPHA.
    const Row rows[] = {
        {"nothing", make([](auto&) {}), false, 8, false, true, 1, 20, false, 2, 1, 2, 1},
        {"depth test", make([](auto& c) { c.depthTest = true; }), true, 2, false, true, 1, 20, false, 2, 1, 2, 1},
        {"depth write", make([](auto& c) { c.depthWrite = true; }), true, 8, true, true, 1, 20, false, 2, 1, 2, 1},
        {"depth clamp", make([](auto& c) { c.depthClamp = true; }), false, 8, false, false, 1, 20, false, 2, 1, 2, 1},
        {"cull front", make([](auto& c) { c.cullFront = true; }), false, 8, false, true, 2, 20, false, 2, 1, 2, 1},
        {"HDR", make([](auto& c) { c.usesHDR = true; }), false, 8, false, true, 1, 11, false, 2, 1, 2, 1},
        {"dual source", make([](auto& c) { c.dualSourceBlending = true; }), false, 8, false, true, 1, 20, true, 16,
         17, 2, 1},
        {"alpha accumulate", make([](auto& c) { c.alphaAccumulate = true; }), false, 8, false, true, 1, 20, true, 2, 1,
         2, 2},
        {"both blends", make([](auto& c) { c.dualSourceBlending = c.alphaAccumulate = true; }), false, 8, false, true,
         1, 20, true, 16, 17, 2, 2},
    };
    // A local device rather than the fixture, since only one pipeline creation per row is looked
    // at.
    render_double::RecordingRenderDevice device;
    Plix::ShaderLibrary library(false, false);
    // The layout is built from a library with no sampler sets created; only the layout's pointer
    // is checked in the description.
    const std::unique_ptr<Tarvis::RenderPipelineLayout> layout = RasterShader::createPipelineLayout(device, library);
    // One-byte programs: only their pointers are compared with the description.
    const std::unique_ptr<Tarvis::RenderShader> vertex = device.createShader("v", 1, "VSMain", Tarvis::RenderShaderFormat::SPIRV);
    const std::unique_ptr<Tarvis::RenderShader> pixel = device.createShader("p", 1, "PSMain", Tarvis::RenderShaderFormat::SPIRV);
    // Row is copied because rows is const and its creation record is filled in below.
    for (Row row : rows) {
        SCOPED_TRACE(row.name);
        row.creation.device = &device;
        row.creation.pipelineLayout = layout.get();
        row.creation.vertexShader = vertex.get();
        row.creation.pixelShader = pixel.get();
        // Two specialization constants that must reach the call unchanged, as checked at the end
        // of the row.
        row.creation.specConstants = {{0, 0x11}, {4, 0x22}};
        row.creation.multisampling.sampleCount = 8;
        row.creation.multisampling.sampleLocationsEnabled = true;
        // A non-default sample location with locations enabled, so the whole-struct comparison
        // below shows the multisampling record is passed through complete.
        row.creation.multisampling.sampleLocations[7] = {7, 0};
        device.log().clear();
        const std::unique_ptr<Tarvis::RenderPipeline> pipeline = RasterShader::createPipeline(row.creation);
        ASSERT_TRUE(pipeline->isValid());
        const std::vector<CreateGraphicsPipeline> calls = device.log().all<CreateGraphicsPipeline>();
        // createPipeline makes exactly one device call per record.
        ASSERT_EQ(calls.size(), 1u);
        const CreateGraphicsPipeline& call = calls[0];
        const Tarvis::RenderGraphicsPipelineDescription& d = call.description;

        EXPECT_EQ(d.pipelineLayout, layout.get());
        EXPECT_EQ(d.vertexShader, vertex.get());
        EXPECT_EQ(d.pixelShader, pixel.get());
        EXPECT_EQ(d.geometryShader, nullptr);
        EXPECT_EQ(number(d.primitiveTopology), 4u); // triangle list
        EXPECT_EQ(number(d.frontFace), 1u);         // clockwise
        EXPECT_EQ(d.depthEnabled, row.depthEnabled);
        EXPECT_EQ(number(d.depthFunction), row.depthFunction);
        EXPECT_EQ(d.depthWriteEnabled, row.depthWrite);
        EXPECT_EQ(d.depthClipEnabled, row.depthClip);
        EXPECT_EQ(d.depthBias, 0);
        EXPECT_EQ(d.depthBiasClamp, 0.0f);
        EXPECT_EQ(d.slopeScaledDepthBias, 0.0f);
        EXPECT_FALSE(d.dynamicDepthBiasEnabled);
        // The depth format is D32_FLOAT in every row, including rows with depth off.
        EXPECT_EQ(number(d.depthTargetFormat), 32u); // D32_FLOAT
        EXPECT_FALSE(d.stencilEnabled);
        EXPECT_EQ(d.stencilFrontFace, Tarvis::RenderStencilFace{});
        EXPECT_EQ(d.stencilBackFace, Tarvis::RenderStencilFace{});
        EXPECT_EQ(number(d.cullMode), row.cullMode);
        EXPECT_EQ(d.renderTargetCount, 1u);
        EXPECT_EQ(number(d.renderTargetFormat[0]), row.colorFormat);
        const Tarvis::RenderTargetBlend& blend = d.renderTargetBlend[0];
        EXPECT_EQ(blend.blendEnabled, row.blendEnabled);
        EXPECT_EQ(number(blend.srcBlend), row.srcBlend);
        EXPECT_EQ(number(blend.dstBlend), row.dstBlend);
        EXPECT_EQ(number(blend.blendOp), 1u); // ADD
        EXPECT_EQ(number(blend.srcBlendAlpha), row.srcBlendAlpha);
        EXPECT_EQ(number(blend.dstBlendAlpha), row.dstBlendAlpha);
        EXPECT_EQ(number(blend.blendOpAlpha), 1u);
        EXPECT_EQ(number(blend.renderTargetWriteMask), 15u);
        // Slots 1 to 7 are unused: format UNKNOWN and blending off, with the same write mask as
        // slot 0.
        for (std::uint32_t slot = 1; slot < 8; slot++) {
            EXPECT_EQ(d.renderTargetFormat[slot], Tarvis::RenderFormat::UNKNOWN) << slot;
            EXPECT_FALSE(d.renderTargetBlend[slot].blendEnabled) << slot;
            EXPECT_EQ(number(d.renderTargetBlend[slot].renderTargetWriteMask), 15u) << slot;
        }
        EXPECT_FALSE(d.logicOpEnabled);
        EXPECT_FALSE(d.alphaToCoverageEnabled);
        EXPECT_EQ(d.multisampling, row.creation.multisampling);

        // The static vertex input: slots of strides 16, 8, 16, one vertex per
        // element; POSITION as format 2, TEXCOORD as 16, COLOR as 2, each at
        // offset 0 of its own slot, location = slot.
        ASSERT_EQ(call.inputSlots.size(), 3u);
        // Strides per slot. POSITION and COLOR share stride 16 and format 2, and TEXCOORD uses
        // stride 8 with format 16.
        const std::uint32_t strides[] = {16, 8, 16};
        const char* semantics[] = {"POSITION", "TEXCOORD", "COLOR"};
        const std::uint32_t formats[] = {2, 16, 2};
        ASSERT_EQ(call.inputElements.size(), 3u);
        for (std::uint32_t i = 0; i < 3; i++) {
            EXPECT_EQ(call.inputSlots[i].index, i);
            EXPECT_EQ(call.inputSlots[i].stride, strides[i]);
            // Classification 1 is the file's "one vertex per element".
            EXPECT_EQ(number(call.inputSlots[i].classification), 1u);
            EXPECT_EQ(call.semanticNames[i], semantics[i]);
            EXPECT_EQ(call.inputElements[i].semanticIndex, 0u);
            EXPECT_EQ(call.inputElements[i].location, i);
            EXPECT_EQ(number(call.inputElements[i].format), formats[i]);
            EXPECT_EQ(call.inputElements[i].slotIndex, i);
            EXPECT_EQ(call.inputElements[i].alignedByteOffset, 0u);
        }
        // The constants set on the record above come through in the same order.
        EXPECT_EQ(call.specConstants, row.creation.specConstants);
    }
}

} // namespace
