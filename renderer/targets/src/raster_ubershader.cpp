/*
 * Builds the raster ubershader: one vertex shader, a pixel shader chosen by sample count, a
 * pipeline layout, one pipeline per combination of depth test, depth write and alpha accumulation,
 * and three noise-blend pipelines. The variant pipelines are built on background threads from work
 * lists filled before they start, with variant 0 first; the noise pipelines are built on the
 * constructing thread. waitForPipelineCreation or the destructor joins the threads, after which
 * the shaders and work lists are freed and getPipeline may be read.
 */
#include "targets/raster_ubershader.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <exception>
#include <utility>

#include "rhi/render_interface.h"
#include "targets/raster_programs.h"
#include "targets/shader_library.h"

namespace Plix {

// Bit 0 is depth test, bit 1 depth write and bit 2 alpha accumulation, so test plus accumulation
// gives 1 + 4 = 5, the same index getPipeline computes.
static std::uint32_t variantOf(const RasterPipelineCreation& creation) {
    return (creation.depthTest ? 1u : 0u) + (creation.depthWrite ? 2u : 0u) + (creation.alphaAccumulate ? 4u : 0u);
}

static std::uint32_t listCount(std::uint32_t threadCount) {
    return std::clamp(threadCount, 1u, RasterUbershader::kMaxPipelineThreads);
}

static std::unique_ptr<Tarvis::RenderShader> createProgram(Tarvis::RenderDevice& device, RasterProgramId id,
                                                           Tarvis::RenderShaderFormat format) {
    const RasterProgram& program = rasterProgram(id);
    const std::span<const std::uint8_t> bytecode = rasterProgramBytecode(program, format);
    return device.createShader(bytecode.data(), bytecode.size(), program.entryPoint, format);
}

// A pipeline that could not be made is reported once here and kept as null,
// so that no caller binds it; an exception out of the device counts as such a
// failure, as a pipeline thread has no one to hand it to.
static std::unique_ptr<Tarvis::RenderPipeline> buildVariant(const RasterPipelineCreation& creation,
                                                            std::uint32_t variant) {
    std::unique_ptr<Tarvis::RenderPipeline> pipeline;
    try {
        pipeline = RasterShader::createPipeline(creation);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "Ubershader pipeline variant %u failed: %s\n", variant, error.what());
        return nullptr;
    } catch (...) {
        std::fprintf(stderr, "Ubershader pipeline variant %u failed.\n", variant);
        return nullptr;
    }
    if (pipeline == nullptr || !pipeline->isValid()) {
        std::fprintf(stderr, "Ubershader pipeline variant %u could not be created.\n", variant);
        return nullptr;
    }
    return pipeline;
}

// Round-robin: with 3 lists, list 0 gets variants 0, 3, ... and list 1 gets 1, 4, .... Variant 0
// always lands first in list 0, the one list that does not wait for it.
std::vector<std::vector<std::uint32_t>> RasterUbershader::variantLists(std::uint32_t threadCount) {
    std::vector<std::vector<std::uint32_t>> lists(listCount(threadCount));
    for (std::uint32_t i = 0; i < kVariantCount; i++) lists[i % lists.size()].push_back(i);
    return lists;
}

RasterUbershader::RasterUbershader(Tarvis::RenderDevice& device, Tarvis::RenderShaderFormat format,
                                   const Tarvis::RenderMultisampling& multisampling, const ShaderLibrary& library,
                                   std::uint32_t threadCount, std::function<bool()> stopWhen)
    : stopWhen_(std::move(stopWhen)) {
    // A sample count of 0 or 1 takes the single-sample program.
    const RasterProgramId pixelId = multisampling.sampleCount < 2 ? RasterProgramId::UbershaderPixel
                                                                  : RasterProgramId::UbershaderPixelMultisample;
    // Without bytecode for this format nothing is created and no thread starts; marking the
    // threads joined makes every wait return at once, and every pipeline stays null.
    if (rasterProgramBytecode(rasterProgram(RasterProgramId::UbershaderVertex), format).empty() ||
        rasterProgramBytecode(rasterProgram(pixelId), format).empty()) {
        pipelinesJoined = true;
        return;
    }

    vertexShader = createProgram(device, RasterProgramId::UbershaderVertex, format);
    pixelShader = createProgram(device, pixelId, format);
    pipelineLayout = RasterShader::createPipelineLayout(device, library);

    const std::vector<std::vector<std::uint32_t>> lists = variantLists(threadCount);
    // Every list is complete before any thread starts, and thread k reads only list k, so the
    // lists need no lock.
    workLists.resize(lists.size());
    for (std::uint32_t k = 0; k < lists.size(); k++) {
        for (const std::uint32_t i : lists[k]) {
            RasterPipelineCreation creation;
            creation.device = &device;
            creation.pipelineLayout = pipelineLayout.get();
            creation.vertexShader = vertexShader.get();
            creation.pixelShader = pixelShader.get();
            // Only the three variant bits differ between pipelines: all of them blend dual-source,
            // cull nothing and clamp depth.
            creation.dualSourceBlending = true;
            creation.cullFront = false;
            creation.depthClamp = true;
            creation.depthTest = (i & 1u) != 0;
            creation.depthWrite = (i & 2u) != 0;
            creation.alphaAccumulate = (i & 4u) != 0;
            creation.usesHDR = library.usesHDR;
            creation.multisampling = multisampling;
            workLists[k].push_back(std::move(creation));
        }
    }
    for (std::uint32_t k = 0; k < workLists.size(); k++) pipelineThreads.emplace_back([this, k] { pipelineThreadLoop(k); });

    try {
        // The noise pipelines use vertexShader while variant threads run; a join frees it, so they
        // must be made before any join.
        createNoisePipelines(device, format, multisampling, library.usesHDR);
    } catch (...) {
        // No destructor runs for a constructor that throws: the threads are
        // joined here, or their destruction would end the program.
        joinPipelineThreads();
        throw;
    }
}

// A renderer closed during its first start goes at once rather than after
// every variant is built: only the variants already being built are waited
// for.
RasterUbershader::~RasterUbershader() {
    // The stop comes before the join, or the join would wait for every remaining variant.
    requestStop();
    joinPipelineThreads();
}

// Relaxed order suffices: the flag carries no data, and the join orders everything else.
void RasterUbershader::requestStop() { stopRequested.store(true, std::memory_order_relaxed); }

void RasterUbershader::createNoisePipelines(Tarvis::RenderDevice& device, Tarvis::RenderShaderFormat format,
                                            const Tarvis::RenderMultisampling& multisampling, bool usesHDR) {
    static constexpr RasterProgramId kPrograms[kNoisePipelineCount] = {
        RasterProgramId::PostBlendNoiseAdd, RasterProgramId::PostBlendNoiseSub, RasterProgramId::PostBlendNoiseSubFull};
    for (std::uint32_t i = 0; i < kNoisePipelineCount; i++) {
        const std::unique_ptr<Tarvis::RenderShader> noiseShader = createProgram(device, kPrograms[i], format);
        RasterPipelineCreation creation;
        creation.device = &device;
        creation.pipelineLayout = pipelineLayout.get();
        creation.vertexShader = vertexShader.get();
        creation.pixelShader = noiseShader.get();
        creation.depthClamp = true; // no depth clipping
        creation.usesHDR = usesHDR;
        creation.multisampling = multisampling;
        // The shared description is taken and only its blend replaced: colour adds source to
        // destination, or subtracts source from destination for the two subtract programs, and
        // destination alpha is kept.
        Tarvis::RenderGraphicsPipelineDescription description = RasterShader::pipelineDescription(creation);
        Tarvis::RenderTargetBlend& blend = description.renderTargetBlend[0];
        blend.blendEnabled = true;
        blend.srcBlend = Tarvis::RenderBlendFactor::ONE;
        blend.dstBlend = Tarvis::RenderBlendFactor::ONE;
        blend.blendOp = i == 0 ? Tarvis::RenderBlendOp::ADD : Tarvis::RenderBlendOp::REV_SUBTRACT;
        blend.srcBlendAlpha = Tarvis::RenderBlendFactor::ZERO;
        blend.dstBlendAlpha = Tarvis::RenderBlendFactor::ONE;
        blend.blendOpAlpha = Tarvis::RenderBlendOp::ADD;
        noisePipelines[i] = device.createGraphicsPipeline(description);
    }
}

void RasterUbershader::pipelineThreadLoop(std::uint32_t listIndex) {
    // Lists other than 0 start only once variant 0 has been attempted.
    if (listIndex != 0) {
        std::unique_lock lock(pipelinesMutex);
        pipelinesCondition.wait(lock, [this] { return variantZeroAttempted; });
    }
    for (const RasterPipelineCreation& creation : workLists[listIndex]) {
        const std::uint32_t variant = variantOf(creation);
        // Checked per variant, so a stop takes effect between builds; stopWhen_ may be empty.
        const bool stopping = stopRequested.load(std::memory_order_relaxed) || (stopWhen_ && stopWhen_());
        if (variant == 0) {
            // Built outside the lock, which a wait that may give up takes
            // meanwhile.
            std::unique_ptr<Tarvis::RenderPipeline> built = stopping ? nullptr : buildVariant(creation, 0);
            {
                // Published whatever became of it, so no other thread waits
                // for a variant that will never exist.
                std::lock_guard lock(pipelinesMutex);
                pipelines[0] = std::move(built);
                variantZeroAttempted = true;
            }
            pipelinesCondition.notify_all();
        } else if (!stopping) {
            // Written without the lock: each variant sits in one list only, so no other thread
            // writes this slot, and getPipeline is to be read after the join, which orders these
            // writes before it.
            pipelines[variant] = buildVariant(creation, variant);
        }
    }
    {
        std::lock_guard lock(pipelinesMutex);
        // Counted under the mutex for the waiting loop in waitForPipelineCreation.
        listsDone++;
    }
    pipelinesCondition.notify_all();
}

const Tarvis::RenderPipeline* RasterUbershader::getPipeline(std::uint32_t a, std::uint32_t b, std::uint32_t c) const {
    // Only bit 0 of each argument counts: a=1, b=0, c=1 selects 1 + 4 = 5, which is depth test
    // with alpha accumulation. The result is null for a variant that failed or was skipped.
    return pipelines[(a & 1u) + 2 * (b & 1u) + 4 * (c & 1u)].get();
}

// On a software driver the first picture waits seconds here with a black
// window; the user is told what the wait is and how long it took.
void RasterUbershader::waitForPipelineCreation() {
    if (pipelinesJoined) return;
    // With no threads to wait for, the join only frees the shaders and marks the work done.
    if (pipelineThreads.empty()) {
        joinPipelineThreads();
        return;
    }
    std::printf("Waiting for the ubershader's pipelines before the first picture (on a machine without a GPU, "
                "building them can take several seconds)\n");
    std::fflush(stdout);
    const auto start = std::chrono::steady_clock::now();
    bool stopped = false;
    // Without stopWaitingWhen the join below simply blocks until every list is done.
    if (stopWaitingWhen) {
        // A program closed during this wait ends when the variants being
        // built are done, not seconds later when all of them are.
        constexpr auto kStopCheckInterval = std::chrono::milliseconds(20);
        std::unique_lock lock(pipelinesMutex);
        while (listsDone < pipelineThreads.size()) {
            if (stopWaitingWhen()) {
                requestStop();
                stopped = true;
                break;
            }
            // The timeout makes stopWaitingWhen be polled every 20 ms even when no list finishes.
            pipelinesCondition.wait_for(lock, kStopCheckInterval);
        }
    }
    joinPipelineThreads();
    const std::chrono::duration<double> waited = std::chrono::steady_clock::now() - start;
    if (stopped) {
        std::printf("Stopped waiting for the ubershader's pipelines after %.1f s: nothing more will be drawn\n",
                    waited.count());
    } else {
        std::printf("Ubershader pipelines ready after %.1f s\n", waited.count());
    }
    std::fflush(stdout);
}

void RasterUbershader::joinPipelineThreads() {
    // Runs once: later calls from the destructor, the wait or a failed constructor return here.
    if (pipelinesJoined) return;
    for (std::thread& thread : pipelineThreads) thread.join();
    pipelineThreads.clear();
    workLists.clear();
    // The shaders go only after every variant has been built from them.
    vertexShader.reset();
    pixelShader.reset();
    pipelinesJoined = true;
}

} // namespace Plix
