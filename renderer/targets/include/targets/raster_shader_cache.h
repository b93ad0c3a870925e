#pragma once
// The renderer-wide owner of the raster shaders: the ubershader, and the
// specialized shaders compiled for the ShaderDescriptions of recorded draw
// calls on "Plix Shader" threads at idle priority.
//
// A description is queued once between resets, whatever became of its
// compile; `getShader` answers null until its shader is stored, so draws use
// the ubershader meanwhile. A build that made no usable pipeline is not
// stored, and one that threw is reported once and dropped: the description
// stays on the ubershader until the next `reset`.
//
// Threads: `submit` from the game thread, `getShader` and `getUbershader`
// from the workload thread, `shaderCount` from anywhere; `setup`,
// `discardQueue`, `reset` and `prepareSpirvUbershaders` from the application
// thread while no frame is recorded or drawn. The three locks (requested
// hashes, queue, shaders) are never held together, and no build runs under
// any of them.
//
// Once the cache's stop condition holds (the program is closing), it takes
// no new work: `submit` queues nothing, and a compile thread drops the queue
// instead of starting its next build. A build in progress cannot be
// interrupted; it finishes and is stored as ever.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

#include "rhi/render_descriptions.h"
#include "rhi/render_types.h"
#include "targets/raster_programs.h"
#include "targets/raster_shader.h"
#include "targets/raster_ubershader.h"
#include "targets/shader_compiler.h"
#include "targets/shader_description.h"
#include "targets/spirv_module_set.h"

namespace Tarvis {
class RenderDevice;
}

namespace Plix {

class ShaderLibrary;

class RasterShaderCache {
public:
    // The thread counts for `hardwareThreads` host threads: compile threads
    // (at most 3 → 1, then half), ubershader pipeline threads (from 4 on,
    // two fewer, else 1).
    static std::uint32_t compileThreadCount(std::uint32_t hardwareThreads);
    static std::uint32_t ubershaderThreadCount(std::uint32_t hardwareThreads);

    // Starts `threadCount` compile threads (at least one), idle until work
    // arrives. Failure to start one ends the program. `stopWhen` (empty:
    // never) is the stop condition, also handed to every ubershader `setup`
    // makes; it is asked from the threads that submit, compile and build
    // the ubershader's pipelines, under the queue lock, so it must be quick,
    // safe from any thread and take none of the cache's locks.
    RasterShaderCache(std::uint32_t threadCount, std::uint32_t ubershaderThreadCount,
                      std::function<bool()> stopWhen = {});
    // Stops and joins the compile threads (one still compiling finishes
    // first), then frees the shaders and last the ubershader.
    ~RasterShaderCache();
    RasterShaderCache(const RasterShaderCache&) = delete;
    RasterShaderCache& operator=(const RasterShaderCache&) = delete;

    // Keeps the device (which must outlive the cache's use of it), the
    // format and the multisampling, replaces the ubershader and, on a SPIR-V
    // device, parses the specializable modules. Run with an empty queue and
    // no compile in progress (`discardQueue`).
    void setup(Tarvis::RenderDevice& device, Tarvis::RenderShaderFormat format, const ShaderLibrary& library,
               const Tarvis::RenderMultisampling& multisampling);

    // Parses `modules` (the six specializable ones in slot order, the
    // embedded ones by default). When one fails, says so in one line and
    // compiles nothing from then on: every draw stays on the ubershader.
    bool prepareSpirvUbershaders(
        const std::array<SpirvModuleSet::EmbeddedModule, 6>& modules = specializableRasterModules());

    // Queues the description unless its hash was submitted since the last
    // `reset`, or the stop condition holds.
    void submit(const ShaderDescription& description);
    // The compiled shader of the description's hash, or null.
    const RasterShader* getShader(const ShaderDescription& description) const;
    RasterUbershader* getUbershader() const { return ubershader.get(); }
    std::uint32_t shaderCount() const;
    // Descriptions waiting for a compile thread.
    std::uint32_t queuedCount() const;

    // Drops every queued description (they stay requested) and returns once
    // no compile is in progress.
    void discardQueue();
    // Returns once the queue is empty and no compile is in progress: every
    // description submitted before the call has been built or dropped.
    void waitUntilIdle();
    // Destroys every compiled shader and forgets every requested hash.
    void reset();

    std::uint32_t threadCount() const { return threadCount_; }
    std::uint32_t ubershaderThreadCount() const { return ubershaderThreadCount_; }

private:
    struct CompileThread {
        RasterShaderCache* cache = nullptr;
        std::thread thread;
        std::atomic<bool> running = false;
    };

    void compileThreadLoop(CompileThread& compileThread);
    void stop(CompileThread& compileThread);
    std::unique_ptr<RasterShader> build(const ShaderDescription& description);
    bool stopping() const { return stopWhen_ && stopWhen_(); }

    // Set before any thread starts and never changed.
    const std::function<bool()> stopWhen_;

    Tarvis::RenderDevice* device = nullptr;
    std::unique_ptr<RasterUbershader> ubershader;
    SpirvModuleSet spirvModules;
    // False after a failed parse of the modules: nothing is compiled.
    std::atomic<bool> spirvModulesUsable = false;

    std::mutex submitMutex;
    std::unordered_map<std::uint64_t, bool> requestedHashes;

    mutable std::mutex queueMutex;
    std::deque<ShaderDescription> descriptionQueue;
    // Compile threads not waiting for work.
    std::int32_t activeThreads = 0;
    std::condition_variable queueCondition; // work arrived, or a thread is stopping
    std::condition_variable idleCondition;  // a thread went back to waiting

    mutable std::mutex shaderMutex;
    std::unordered_map<std::uint64_t, std::unique_ptr<RasterShader>> shaders;

    std::vector<std::unique_ptr<CompileThread>> compileThreads;
    std::uint32_t threadCount_ = 0;
    std::uint32_t ubershaderThreadCount_ = 0;
    Tarvis::RenderShaderFormat shaderFormat = Tarvis::RenderShaderFormat::UNKNOWN;
    ShaderCompiler shaderCompiler;
    Tarvis::RenderMultisampling multisampling;
};

} // namespace Plix
