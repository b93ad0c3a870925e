/*
 * Compiles specialized raster shaders in the background. submit records a description's hash once
 * and queues it; compile threads pop descriptions, build a RasterShader and store it by hash,
 * where getShader finds it. setup must run first, since build gives null without a device and an
 * ubershader. submitMutex guards the requested hashes, queueMutex the queue, the busy count and
 * the running flags, and shaderMutex the finished shaders.
 */
#include "targets/raster_shader_cache.h"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <utility>

#include "app/thread_util.h"
#include "targets/shader_library.h"

namespace Plix {

// Half the hardware threads, at least 1: 1, 2 or 3 give 1, and 8 gives 4.
std::uint32_t RasterShaderCache::compileThreadCount(std::uint32_t hardwareThreads) {
    return (hardwareThreads < 3 ? 2 : hardwareThreads) / 2;
}

// Leaves two threads free from 4 up, so 8 gives 6; below 4 it is 1.
std::uint32_t RasterShaderCache::ubershaderThreadCount(std::uint32_t hardwareThreads) {
    return hardwareThreads >= 4 ? hardwareThreads - 2 : 1;
}

RasterShaderCache::RasterShaderCache(std::uint32_t threadCount, std::uint32_t ubershaderThreadCount,
                                     std::function<bool()> stopWhen)
    : stopWhen_(std::move(stopWhen)), threadCount_(std::max(threadCount, 1u)),
      ubershaderThreadCount_(ubershaderThreadCount) {
    // Each thread counts as busy until it first waits, so waitUntilIdle cannot pass before every
    // thread has started and found the queue empty.
    activeThreads = static_cast<std::int32_t>(threadCount_);
    for (std::uint32_t i = 0; i < threadCount_; i++) {
        auto compileThread = std::make_unique<CompileThread>();
        compileThread->cache = this;
        // Running before the thread exists: a cache destroyed before an idle
        // thread got its first turn still finds the flag to clear, and the
        // thread then returns at once instead of setting it again.
        compileThread->running = true;
        CompileThread& target = *compileThread;
        // The lambda keeps a reference to the heap record, which stays put when its owning pointer
        // moves into the vector.
        compileThread->thread = std::thread([this, &target] { compileThreadLoop(target); });
        compileThreads.push_back(std::move(compileThread));
    }
}

// Threads are stopped and joined one at a time; those not yet stopped keep taking queued work
// meanwhile.
RasterShaderCache::~RasterShaderCache() {
    for (std::unique_ptr<CompileThread>& compileThread : compileThreads) {
        stop(*compileThread);
        compileThread.reset();
    }
}

void RasterShaderCache::stop(CompileThread& compileThread) {
    {
        // Under the queue mutex, so a thread between its check of `running`
        // and its wait cannot miss the wake-up.
        std::lock_guard lock(queueMutex);
        compileThread.running = false;
    }
    queueCondition.notify_all();
    compileThread.thread.join();
}

void RasterShaderCache::setup(Tarvis::RenderDevice& newDevice, Tarvis::RenderShaderFormat format,
                              const ShaderLibrary& library, const Tarvis::RenderMultisampling& newMultisampling) {
    device = &newDevice;
    shaderFormat = format;
    multisampling = newMultisampling;
    auto replacement = std::make_unique<RasterUbershader>(newDevice, format, newMultisampling, library,
                                                          ubershaderThreadCount_, stopWhen_);
    ubershader = std::move(replacement);
    if (format == Tarvis::RenderShaderFormat::SPIRV) prepareSpirvUbershaders();
}

// A parse failure leaves spirvModulesUsable false, and build then refuses every SPIR-V
// description.
bool RasterShaderCache::prepareSpirvUbershaders(const std::array<SpirvModuleSet::EmbeddedModule, 6>& modules) {
    const bool parsed = spirvModules.prepare(modules);
    if (!parsed) {
        std::fprintf(stderr, "The raster shader modules did not parse; every draw stays on the ubershader.\n");
    }
    spirvModulesUsable = parsed;
    return parsed;
}

void RasterShaderCache::submit(const ShaderDescription& description) {
    if (stopping()) return;
    {
        std::lock_guard lock(submitMutex);
        // The hash stays marked after its build, even a failed one, so the description is never
        // queued again until reset.
        bool& requested = requestedHashes[description.hash()];
        if (requested) return;
        requested = true;
    }
    {
        std::lock_guard lock(queueMutex);
        descriptionQueue.push_back(description);
    }
    queueCondition.notify_all();
}

// Null while the description is queued, being built, after a failed build, or when it was never
// submitted.
const RasterShader* RasterShaderCache::getShader(const ShaderDescription& description) const {
    const std::uint64_t hash = description.hash();
    std::lock_guard lock(shaderMutex);
    const auto found = shaders.find(hash);
    return found != shaders.end() ? found->second.get() : nullptr;
}

std::uint32_t RasterShaderCache::shaderCount() const {
    std::lock_guard lock(shaderMutex);
    return static_cast<std::uint32_t>(shaders.size());
}

std::uint32_t RasterShaderCache::queuedCount() const {
    std::lock_guard lock(queueMutex);
    return static_cast<std::uint32_t>(descriptionQueue.size());
}

// The queue is swapped out under the lock and destroyed outside it; builds already taken are still
// waited for.
void RasterShaderCache::discardQueue() {
    std::deque<ShaderDescription> dropped;
    {
        std::lock_guard lock(queueMutex);
        dropped.swap(descriptionQueue);
    }
    waitUntilIdle();
}

void RasterShaderCache::waitUntilIdle() {
    // A condition wait rather than polling: the compile threads run at idle
    // priority and would be kept off a busy core by a spinning caller.
    std::unique_lock lock(queueMutex);
    // Idle means an empty queue and every thread waiting; threads that have returned count as
    // waiting too.
    idleCondition.wait(lock, [this] { return descriptionQueue.empty() && activeThreads <= 0; });
}

// Frees every cached shader, so pointers from getShader must be out of use, and clears the hashes
// so the same descriptions can be submitted again.
void RasterShaderCache::reset() {
    {
        std::lock_guard lock(shaderMutex);
        shaders.clear();
    }
    std::lock_guard lock(submitMutex);
    requestedHashes.clear();
}

std::unique_ptr<RasterShader> RasterShaderCache::build(const ShaderDescription& description) {
    // Null before setup has given a device and an ubershader.
    if (device == nullptr || ubershader == nullptr) return nullptr;
    if (shaderFormat == Tarvis::RenderShaderFormat::SPIRV && !spirvModulesUsable) return nullptr;
    // A compile thread has no one to hand an exception to: it is reported
    // here once and the description stays on the ubershader.
    try {
        auto shader = std::make_unique<RasterShader>(*device, description, ubershader->pipelineLayout.get(),
                                                     shaderFormat, multisampling, shaderCompiler, spirvModules);
        // A shader whose pipeline was not made is dropped, leaving the description on the
        // ubershader.
        return shader->pipeline != nullptr ? std::move(shader) : nullptr;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "Raster shader %016llx could not be built: %s\n",
                     static_cast<unsigned long long>(description.hash()), error.what());
    } catch (...) {
        std::fprintf(stderr, "Raster shader %016llx could not be built.\n",
                     static_cast<unsigned long long>(description.hash()));
    }
    return nullptr;
}

void RasterShaderCache::compileThreadLoop(CompileThread& compileThread) {
    setCurrentThreadName("Plix Shader");
    setCurrentThreadPriority(0);
    std::unique_lock lock(queueMutex);
    while (compileThread.running) {
        // Marked idle before waiting, with a notify so that waitUntilIdle rechecks.
        activeThreads--;
        idleCondition.notify_all();
        queueCondition.wait(lock, [&] { return !compileThread.running || !descriptionQueue.empty(); });
        activeThreads++;
        // A wake-up for stopping finds the queue empty and goes back to the running check.
        if (descriptionQueue.empty()) continue;
        if (stopping()) {
            // Nothing will draw with what is queued: the program is closing.
            descriptionQueue.clear();
            continue;
        }

        const ShaderDescription description = descriptionQueue.front();
        descriptionQueue.pop_front();
        // Building without the queue lock lets submits and other threads carry on; the shader lock
        // is taken only while the queue lock is released.
        lock.unlock();
        std::unique_ptr<RasterShader> shader = build(description);
        if (shader != nullptr) {
            const std::uint64_t hash = description.hash();
            std::lock_guard shaderLock(shaderMutex);
            shaders[hash] = std::move(shader);
        }
        lock.lock();
    }
    // Balances the increment after the last wait, or the initial count when the loop never ran.
    activeThreads--;
    idleCondition.notify_all();
}

} // namespace Plix
