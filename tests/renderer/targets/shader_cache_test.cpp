// The raster shader cache on the recording device: de-duplication by hash,
// what getShader answers while a description is queued or compiling, the
// queue discarded around a compile held inside the device, the thread
// counts, and builds that fail or throw. Compiles run on idle-priority
// threads, so every wait here is on the cache's own signals
// (`waitUntilIdle`, `discardQueue`) or on a held creation, never a sleep.
// Description hashes are checked against digests xxhsum wrote
// (fixtures/shader_description/gen.sh).

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

#include "recording_render_device.h"
#include "targets/raster_shader_cache.h"
#include "targets/shader_library.h"
#include "xxhsum_fixtures.h"

namespace {

using Plix::RasterShaderCache;
using Plix::ShaderDescription;
using render_double::CreateGraphicsPipeline;
using render_double::CreateShader;

// Distinct descriptions, one-cycle with a blender that reads memory.
ShaderDescription description(std::uint32_t n) { return {0xFC121824u + n, 0xFF33FFFFu, 0x0C192048u, 0x00802CF0u, 0}; }

std::size_t countLines(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        count++;
    return count;
}

class ShaderCacheTest : public ::testing::Test {
protected:
    explicit ShaderCacheTest(std::uint32_t threads = 1) : cache(threads, 1) {
        library.linearSamplers.setupLinear(device);
        library.nearestSamplers.setupNearest(device);
        Tarvis::RenderMultisampling multisampling;
        multisampling.sampleCount = 1;
        cache.setup(device, Tarvis::RenderShaderFormat::SPIRV, library, multisampling);
        cache.getUbershader()->waitForPipelineCreation();
        device.log().clear();
    }

    // One pipeline per compile: the ubershader's are made before the log
    // is cleared.
    std::size_t compiles() const { return device.log().count(CreateGraphicsPipeline::operation); }

    mutable render_double::RecordingRenderDevice device;
    Plix::ShaderLibrary library{false, false};
    RasterShaderCache cache;
};

TEST(ShaderCacheHash, shader_cache_description_hash_matches_xxhsum) {
    struct Row {
        const char* file;
        ShaderDescription description; // as gen.sh writes it
    };
    const Row rows[] = {
        {"zero.bin", {0, 0, 0, 0, 0}},
        {"textured_blend.bin", {0xFC121824u, 0xFF33FFFFu, 0x0C192048u, 0x00802CF0u, 0x5u}},
        {"all_ones.bin", {0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu}},
        {"byte_ramp.bin", {0x04030201u, 0x08070605u, 0x0C0B0A09u, 0x100F0E0Du, 0x14131211u}},
        {"flags_only.bin", {0, 0, 0, 0, 0x20000008u}},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(row.description.hash(), xxhsum_fixtures::digest(SHADER_DESCRIPTION_FIXTURES, row.file)) << row.file;
        EXPECT_EQ(xxhsum_fixtures::read(SHADER_DESCRIPTION_FIXTURES, row.file).size(), 20u) << row.file;
    }
}

TEST(ShaderCacheThreads, shader_cache_thread_counts_follow_the_hardware_threads) {
    struct Row {
        std::uint32_t hardware, compile, ubershader;
    };
    const Row rows[] = {{1, 1, 1}, {2, 1, 1}, {3, 1, 1}, {4, 2, 2}, {8, 4, 6}, {16, 8, 14}};
    for (const Row& row : rows) {
        EXPECT_EQ(RasterShaderCache::compileThreadCount(row.hardware), row.compile) << row.hardware;
        EXPECT_EQ(RasterShaderCache::ubershaderThreadCount(row.hardware), row.ubershader) << row.hardware;
    }
}

TEST_F(ShaderCacheTest, shader_cache_queues_a_description_once_until_reset) {
    cache.submit(description(0));
    cache.submit(description(0));
    cache.waitUntilIdle();
    EXPECT_EQ(compiles(), 1u);
    ASSERT_NE(cache.getShader(description(0)), nullptr);
    EXPECT_EQ(cache.getShader(description(0))->description, description(0));

    cache.submit(description(0)); // compiled already: still not queued
    cache.waitUntilIdle();
    EXPECT_EQ(compiles(), 1u);

    cache.reset();
    EXPECT_EQ(cache.getShader(description(0)), nullptr);
    cache.submit(description(0));
    cache.waitUntilIdle();
    EXPECT_EQ(compiles(), 2u);
    EXPECT_NE(cache.getShader(description(0)), nullptr);
}

TEST_F(ShaderCacheTest, shader_cache_count_rises_per_compile_and_is_zero_after_reset) {
    EXPECT_EQ(cache.shaderCount(), 0u);
    for (std::uint32_t n = 0; n < 3; n++) {
        cache.submit(description(n));
        cache.waitUntilIdle();
        EXPECT_EQ(cache.shaderCount(), n + 1);
    }
    cache.reset();
    EXPECT_EQ(cache.shaderCount(), 0u);
    for (std::uint32_t n = 0; n < 3; n++)
        EXPECT_EQ(cache.getShader(description(n)), nullptr);
}

TEST_F(ShaderCacheTest, shader_cache_get_shader_is_null_unless_compiled) {
    EXPECT_EQ(cache.getShader(description(0)), nullptr); // never submitted

    render_double::HeldCreation held = device.holdCreation(CreateGraphicsPipeline::operation);
    cache.submit(description(0));
    cache.submit(description(1)); // one compile thread: queued behind it
    held.waitUntilReached();
    EXPECT_EQ(cache.queuedCount(), 1u);
    EXPECT_EQ(cache.getShader(description(0)), nullptr); // compiling
    EXPECT_EQ(cache.getShader(description(1)), nullptr); // queued
    EXPECT_EQ(cache.shaderCount(), 0u);

    held.release();
    cache.waitUntilIdle();
    EXPECT_NE(cache.getShader(description(0)), nullptr);
    EXPECT_NE(cache.getShader(description(1)), nullptr);
}

TEST_F(ShaderCacheTest, shader_cache_discard_queue_returns_after_the_running_compile) {
    cache.waitUntilIdle();
    cache.discardQueue(); // idle: nothing to wait for

    render_double::HeldCreation held = device.holdCreation(CreateGraphicsPipeline::operation);
    cache.submit(description(0));
    cache.submit(description(1));
    held.waitUntilReached();

    std::atomic<bool> returned = false;
    std::uint32_t countAtReturn = 0;
    std::thread discarding([&] {
        cache.discardQueue();
        countAtReturn = cache.shaderCount();
        returned = true;
    });
    // Once the queue is gone the discard waits for the held compile, and
    // cannot have returned.
    while (cache.queuedCount() != 0)
        std::this_thread::yield();
    EXPECT_FALSE(returned.load());
    held.release();
    discarding.join();

    EXPECT_EQ(countAtReturn, 1u); // the running compile was stored first
    EXPECT_NE(cache.getShader(description(0)), nullptr);
    EXPECT_EQ(cache.getShader(description(1)), nullptr); // dropped
    // Discarded descriptions stay requested until a reset.
    cache.submit(description(1));
    cache.waitUntilIdle();
    EXPECT_EQ(cache.getShader(description(1)), nullptr);
    EXPECT_EQ(compiles(), 1u);
}

// The program closing (the stop condition): the compile in progress ends
// and is stored, the queue behind it is dropped, and nothing more is queued.
TEST(ShaderCacheStop, shader_cache_stopped_builds_nothing_more) {
    render_double::RecordingRenderDevice device;
    Plix::ShaderLibrary library{false, false};
    library.linearSamplers.setupLinear(device);
    library.nearestSamplers.setupNearest(device);
    std::atomic<bool> quit = false;
    RasterShaderCache cache(1, 1, [&quit] { return quit.load(); });
    Tarvis::RenderMultisampling multisampling;
    multisampling.sampleCount = 1;
    cache.setup(device, Tarvis::RenderShaderFormat::SPIRV, library, multisampling);
    cache.getUbershader()->waitForPipelineCreation();
    device.log().clear();

    render_double::HeldCreation held = device.holdCreation(CreateGraphicsPipeline::operation);
    cache.submit(description(0));
    cache.submit(description(1));
    held.waitUntilReached();
    quit = true;
    cache.submit(description(2));
    EXPECT_EQ(cache.queuedCount(), 1u) << "queued after the stop";
    held.release();
    cache.waitUntilIdle();

    EXPECT_EQ(device.log().count(CreateGraphicsPipeline::operation), 1u);
    EXPECT_NE(cache.getShader(description(0)), nullptr);
    EXPECT_EQ(cache.getShader(description(1)), nullptr);
    EXPECT_EQ(cache.getShader(description(2)), nullptr);
    EXPECT_EQ(cache.queuedCount(), 0u);
}

TEST(ShaderCacheLifetime, shader_cache_destroyed_before_its_threads_ran_returns) {
    // Idle-priority threads may not have run at all when the cache goes.
    for (int round = 0; round < 50; round++) {
        RasterShaderCache cache(4, 1);
    }
    SUCCEED();
}

TEST_F(ShaderCacheTest, shader_cache_pipeline_the_device_failed_is_not_stored) {
    device.failCreation(CreateGraphicsPipeline::operation);
    cache.submit(description(0));
    cache.waitUntilIdle();
    EXPECT_EQ(compiles(), 1u);
    EXPECT_EQ(cache.getShader(description(0)), nullptr);
    EXPECT_EQ(cache.shaderCount(), 0u);
}

TEST_F(ShaderCacheTest, shader_cache_build_that_throws_is_reported_once_and_the_thread_goes_on) {
    device.throwOnCreation(CreateGraphicsPipeline::operation);
    ::testing::internal::CaptureStderr();
    cache.submit(description(0));
    cache.waitUntilIdle();
    const std::string messages = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(countLines(messages, "could not be built"), 1u) << messages;
    EXPECT_EQ(cache.getShader(description(0)), nullptr);
    EXPECT_EQ(cache.shaderCount(), 0u);

    // The one compile thread is still there.
    cache.submit(description(1));
    cache.waitUntilIdle();
    EXPECT_NE(cache.getShader(description(1)), nullptr);
}

TEST_F(ShaderCacheTest, shader_cache_modules_that_do_not_parse_compile_nothing) {
    static const std::uint32_t kNotAModule[] = {0x07230203u};
    std::array<Plix::SpirvModuleSet::EmbeddedModule, 6> broken;
    broken.fill({kNotAModule, sizeof(kNotAModule)});
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(cache.prepareSpirvUbershaders(broken));
    const std::string messages = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(countLines(messages, "every draw stays on the ubershader"), 1u) << messages;

    ::testing::internal::CaptureStderr();
    for (std::uint32_t n = 0; n < 3; n++)
        cache.submit(description(n));
    cache.waitUntilIdle();
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(device.log().count(CreateShader::operation), 0u);
    EXPECT_EQ(compiles(), 0u);
    EXPECT_EQ(cache.shaderCount(), 0u);
}

class ShaderCacheTwoThreadTest : public ShaderCacheTest {
protected:
    ShaderCacheTwoThreadTest() : ShaderCacheTest(2) {}
};

TEST_F(ShaderCacheTwoThreadTest, shader_cache_compiles_on_every_thread_at_once) {
    // Two compiles held inside the device at the same time: neither thread
    // holds a lock the other needs.
    render_double::HeldCreation first = device.holdCreation(CreateGraphicsPipeline::operation);
    render_double::HeldCreation second = device.holdCreation(CreateGraphicsPipeline::operation);
    cache.submit(description(0));
    cache.submit(description(1));
    first.waitUntilReached();
    second.waitUntilReached();
    EXPECT_EQ(cache.getShader(description(0)), nullptr);
    first.release();
    second.release();
    cache.waitUntilIdle();
    EXPECT_EQ(cache.shaderCount(), 2u);
}

} // namespace
