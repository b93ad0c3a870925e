#pragma once
// The ubershader: pipelines that draw any draw call without a specialized
// shader. Its programs read each draw's RenderParams at run time; the
// fixed-function state a program cannot choose (depth test, depth write,
// alpha accumulation) is covered by eight pipeline variants, a + 2b + 4c.
// It also owns the raster pipeline layout the specialized shaders share and
// the three post-blend noise pipelines.
//
// The constructor returns while unnamed pipeline threads still build the
// variants, variant 0 first and alone. `waitForPipelineCreation` ends that
// phase; until then the variants are written by the pipeline threads
// without a lock, so callers read them only after it. A variant the device
// fails to make is reported with one line and stays null, and the threads go
// on either way.

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "rhi/render_descriptions.h"
#include "rhi/render_objects.h"
#include "rhi/render_types.h"
#include "targets/raster_shader.h"

namespace Tarvis {
class RenderDevice;
}

namespace Plix {

class ShaderLibrary;

class RasterUbershader {
public:
    static constexpr std::uint32_t kVariantCount = 8;
    static constexpr std::uint32_t kMaxPipelineThreads = 8;
    static constexpr std::uint32_t kNoisePipelineCount = 3;

    // Creates the shaders, the layout and the noise pipelines and starts
    // min(`threadCount`, 8) pipeline threads (at least one). A shader format
    // without embedded programs (DXIL here, or an unknown one) leaves the
    // ubershader empty: no layout, no threads, every pipeline null. The
    // library's sampler libraries must be set up; the device and the
    // library must outlive the pipeline threads. Once `stopWhen` (empty:
    // never; asked by the pipeline threads, so safe from any thread) holds,
    // the threads build no variant they have not started, as after
    // requestStop.
    RasterUbershader(Tarvis::RenderDevice& device, Tarvis::RenderShaderFormat format,
                     const Tarvis::RenderMultisampling& multisampling, const ShaderLibrary& library,
                     std::uint32_t threadCount, std::function<bool()> stopWhen = {});
    // Stops the pipeline threads as requestStop does and waits for them, then
    // releases everything.
    ~RasterUbershader();
    RasterUbershader(const RasterUbershader&) = delete;
    RasterUbershader& operator=(const RasterUbershader&) = delete;

    // Variant a + 2b + 4c (a depth test, b depth write, c alpha accumulate,
    // each 0 or 1); null while it is not built, or when it failed.
    const Tarvis::RenderPipeline* getPipeline(std::uint32_t a, std::uint32_t b, std::uint32_t c) const;

    // Joins the pipeline threads and releases the shaders; later calls
    // return at once. Called from the thread that owns the ubershader. The
    // first call that has threads to join says so on standard output when
    // it starts waiting, and how long it waited when it ends. Once
    // stopWaitingWhen answers true, it stops the threads as requestStop
    // does and waits only for the variants being built.
    void waitForPipelineCreation();

    // The pipeline threads build no variant they have not started yet; those
    // stay null. For an ubershader that is going away: a pipeline being
    // built cannot be interrupted, but nothing waits for the rest. Any
    // thread may call it.
    void requestStop();

    // Variant i goes to list i mod min(threadCount, 8), in index order.
    static std::vector<std::vector<std::uint32_t>> variantLists(std::uint32_t threadCount);

    // Released in the reverse of this order: the shaders first, the
    // pipelines last.
    std::array<std::unique_ptr<Tarvis::RenderPipeline>, kVariantCount> pipelines;
    // Additive, then the two reverse-subtractive noise pipelines.
    std::array<std::unique_ptr<Tarvis::RenderPipeline>, kNoisePipelineCount> noisePipelines;
    std::mutex pipelinesMutex;
    std::condition_variable pipelinesCondition;
    // Under pipelinesMutex: variant 0's creation has ended, built or not.
    bool variantZeroAttempted = false;
    // Under pipelinesMutex: pipeline threads that have gone through their
    // list.
    std::uint32_t listsDone = 0;
    std::atomic<bool> stopRequested{false};
    // Asked now and then by waitForPipelineCreation, on its own thread:
    // true when nothing will draw any more (the program is closing), so the
    // wait need not last. Empty: the wait lasts until every variant exists.
    std::function<bool()> stopWaitingWhen;
    bool pipelinesJoined = false;
    std::unique_ptr<Tarvis::RenderPipelineLayout> pipelineLayout;
    std::vector<std::vector<RasterPipelineCreation>> workLists;
    std::vector<std::thread> pipelineThreads;
    std::unique_ptr<Tarvis::RenderShader> vertexShader;
    std::unique_ptr<Tarvis::RenderShader> pixelShader;

private:
    // The constructor's stop condition; set before the threads start.
    const std::function<bool()> stopWhen_;

    // waitForPipelineCreation without a word, for the destructor.
    void joinPipelineThreads();
    void pipelineThreadLoop(std::uint32_t listIndex);
    void createNoisePipelines(Tarvis::RenderDevice& device, Tarvis::RenderShaderFormat format,
                              const Tarvis::RenderMultisampling& multisampling, bool usesHDR);
};

} // namespace Plix
