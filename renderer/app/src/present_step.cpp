// The present step of the present thread: choosing what to show for one
// request, drawing it into a swap-chain image with the VI output pass,
// presenting, and pacing presents.

#include <algorithm>
#include <optional>

#include "app/frame_plan.h"
#include "app/precise_sleep.h"
#include "app/present_queue.h"
#include "app/ram_snapshot_buffer.h"
#include "app/render_worker.h"
#include "app/shared_resources.h"
#include "app/timestamp.h"
#include "inspector/inspector.h"
#include "rhi/render_interface.h"
#include "rhi/render_swap_chain.h"
#include "targets/dirty_copy.h"
#include "targets/framebuffer_manager.h"
#include "targets/render_target.h"
#include "targets/render_target_manager.h"

namespace Plix {

namespace {

// What the present step copies from the shared resources.
struct PresentSettings {
    // Only the first two entries are used: they go to setupAndRecordOperations as the scale pair,
    // and their ratio sets the picture's aspect in drawPicture.
    std::array<float, 4> resolutionScale{};
    EnhancementConfiguration::PresentationMode presentationMode{};
    bool removeBlackBorders = false;
    UserConfiguration::Filtering filtering{};
    // Both rates go to pacingDeadline together with the time of the last present.
    std::uint32_t sourceRate = 0;
    std::uint32_t targetRate = 0;
};

// Whether `framebuffer` is what one of the shown VI states showed, with the
// shape of the VI now.
bool matchesHistory(const Framebuffer& framebuffer, const VIHistory& history, const VI& vi) {
    // entry.value is the width pushed with that VI state, so a framebuffer matches only with the
    // same address, width and siz, and with a VI of the same shape as now.
    for (const VIHistoryEntry& entry : history.entries) {
        if (framebuffer.address == entry.vi.fbAddress() && framebuffer.width == entry.value &&
            framebuffer.siz == entry.vi.fbSiz() && entry.vi.sameShape(vi))
            return true;
    }
    return false;
}

// Draws `target` (none: black) through the VI output pass into swap-chain
// image `imageIndex`, with the inspector over it, and waits for the list.
// `fromRAM`: the target holds the console's own picture copied from RDRAM,
// not one a workload drew for the settings' aspect.
void drawPicture(PresentQueue& queue, RenderTarget* target, bool fromRAM, const VI& vi, const PresentSettings& settings,
                 std::uint32_t imageIndex) {
    const PresentQueueSetup& links = queue.links;
    RenderWorker* worker = links.presentWorker;
    const ShaderLibrary& shaderLibrary = *links.shaderLibrary;
    Tarvis::RenderSwapChain* swapChain = links.swapChain;
    Tarvis::RenderCommandList* list = worker->commandList.get();
    Tarvis::RenderTexture* image = swapChain->getTexture(imageIndex);
    list->begin();
    const Tarvis::RenderTextureBarrier writable(image, Tarvis::RenderTextureLayout::COLOR_WRITE);
    list->barriers(Tarvis::RenderBarrierStages::GRAPHICS, nullptr, 0, &writable, 1);

    VIRendererParams params;
    params.device = links.device;
    params.commandList = list;
    params.swapChain = swapChain;
    params.shaderLibrary = &shaderLibrary;
    params.filtering = settings.filtering;
    params.vi = vi;
    params.removeBlackBorders = settings.removeBlackBorders;
    Tarvis::RenderTexture* source = nullptr;
    if (target != nullptr) {
        params.resolutionScale = {target->resolutionScale.x, target->resolutionScale.y, 0.0f, 0.0f};
        // The picture keeps the proportions its scene was drawn for, not
        // those of its texel grid: its target's width went up to an even
        // number of texels.
        if (!fromRAM && settings.resolutionScale[1] > 0.0f) {
            // With a settings scale of 3.0 by 1.5 the aspect is 2, so a target scaled 1.5
            // vertically gets shapeScale 3.0 by 1.5, whatever its horizontal scale became.
            const float aspect = settings.resolutionScale[0] / settings.resolutionScale[1];
            params.shapeScale = {target->resolutionScale.y * aspect, target->resolutionScale.y, 0.0f, 0.0f};
        }
        // A multiplier of 0 or 1 shows the resolved texture at full size; with 2, a 640 by 480
        // target is shown from its 320 by 240 downsampled texture.
        if (target->downsampleMultiplier < 2) {
            target->resolveTarget(worker, shaderLibrary);
            source = target->getResolvedTexture();
            params.textureWidth = target->width;
            params.textureHeight = target->height;
            params.downsampleMultiplier = 1;
        } else {
            target->downsampleTarget(worker, shaderLibrary);
            source = target->downsampledTexture.get();
            params.textureWidth = target->width / target->downsampleMultiplier;
            params.textureHeight = target->height / target->downsampleMultiplier;
            params.downsampleMultiplier = target->downsampleMultiplier;
        }
    }

    Tarvis::RenderFramebuffer* framebuffer = queue.swapChainFramebuffers[imageIndex].get();
    list->setFramebuffer(framebuffer);
    // Clearing first leaves a black image when there is no source, and black wherever the VI pass
    // does not draw.
    list->clearColor(0, Tarvis::RenderColor{0.0f, 0.0f, 0.0f, 1.0f}, nullptr, 0);
    params.texture = source;
    if (source != nullptr) {
        const Tarvis::RenderTextureBarrier readable(source, Tarvis::RenderTextureLayout::SHADER_READ);
        list->barriers(Tarvis::RenderBarrierStages::GRAPHICS, nullptr, 0, &readable, 1);
        queue.viRenderer->render(params);
    }
    // The hook and then the inspector draw on top of the picture in the same pass.
    if (RenderHookDraw hook = getRenderHookDraw()) hook(list, framebuffer);

    // Held while the inspector draws, so another holder of inspectorMutex cannot reset or replace
    // it meanwhile.
    std::lock_guard<std::recursive_mutex> inspectorLock(queue.inspectorMutex);
    if (queue.inspector != nullptr) queue.inspector->draw(list);
    const Tarvis::RenderTextureBarrier presentable(image, Tarvis::RenderTextureLayout::PRESENT);
    list->barriers(Tarvis::RenderBarrierStages::NONE, nullptr, 0, &presentable, 1);
    list->end();
    const Tarvis::RenderCommandList* lists[] = {list};
    Tarvis::RenderCommandSemaphore* waits[] = {queue.acquireSemaphore.get()};
    // The submit waits for the image's acquisition and signals that image's release semaphore,
    // which present() waits on.
    Tarvis::RenderCommandSemaphore* signals[] = {queue.releaseSemaphores[imageIndex].get()};
    worker->commandQueue->executeCommandLists(lists, 1, waits, 1, signals, 1, worker->commandFence.get());
    worker->wait();
}

} // namespace

void PresentQueue::presentRequest(Present& request, ThreadState& state) {
    SharedResources& shared = *links.sharedResources;
    RenderWorker* worker = links.presentWorker;
    const ShaderLibrary& shaderLibrary = *links.shaderLibrary;
    Tarvis::RenderSwapChain* swapChain = links.swapChain;
    FramebufferManager& manager = shared.framebufferManager;
    RenderTargetManager& targets = shared.renderTargetManager;
    const VI& vi = request.vi;

    pictureTimer.start();
    // The settings are copied once under shared.mutex, so the rest of the step reads them without
    // that lock.
    PresentSettings settings;
    {
        std::lock_guard<std::mutex> lock(shared.mutex);
        settings.resolutionScale = shared.resolutionScale;
        settings.presentationMode = shared.enhancementConfig.presentationMode;
        settings.removeBlackBorders = shared.enhancementConfig.removeBlackBorders;
        settings.filtering = shared.userConfig.filtering;
        settings.sourceRate = shared.sourceRate;
        settings.targetRate = shared.targetRate;
    }

    // The request's own framebuffer operations are recorded with the present storage pool and no
    // RAM snapshots, taking the pool lock before the targets lock.
    if (!request.framebufferOperations.empty()) {
        std::lock_guard<std::mutex> poolLock(storagePoolMutex);
        std::lock_guard<std::mutex> targetsLock(shared.targetsMutex);
        static const RAMSnapshotBuffer noSnapshots;
        ResizedTargetSet resized;
        RenderWorkerExecution execution(worker);
        manager.setupAndRecordOperations(worker, presentStoragePool, noSnapshots, shaderLibrary, nullptr,
                                         request.framebufferOperations, targets,
                                         {settings.resolutionScale[0], settings.resolutionScale[1]}, 0, 0, resized);
    }

    // The shared targets and the framebuffer records are the workload
    // thread's too: they are read under the targets lock, held until the
    // picture's command list has run.
    std::unique_lock<std::mutex> targetsLock(shared.targetsMutex, std::defer_lock);
    RenderTarget* target = nullptr;
    bool fromRAM = false;
    std::uint32_t frameCount = 1;
    std::uint32_t progressIndex = 0;
    {
        std::lock_guard<std::mutex> lock(shared.progressMutex);
        progressIndex = shared.progressIndex;
    }
    if (vi.visible()) {
        // A copy: the workload thread rewrites the list for every frame.
        std::vector<std::uint32_t> drawn;
        {
            std::lock_guard<std::mutex> lock(shared.framebufferListMutex);
            drawn = shared.drawnFramebufferAddresses;
        }
        targetsLock.lock();

        // With ramViewEnabled the framebuffer records are ignored and the RAM branch below is
        // taken.
        Framebuffer* shown = ramViewEnabled ? nullptr : manager.find(vi.fbAddress());
        Framebuffer* picked = shown;
        // A framebuffer named by the request replaces the VI's own only when the VI's own is known
        // and the named one is found.
        if (shown != nullptr && request.presentFramebufferSet) {
            if (Framebuffer* chosen = manager.find(request.presentFramebufferAddress)) picked = chosen;
        }

        if (shown != nullptr) {
            const bool skipBuffering =
                settings.presentationMode == EnhancementConfiguration::PresentationMode::SkipBuffering &&
                !request.presentFramebufferSet;
            Framebuffer* chosen = nullptr;
            // The framebuffers drawn this frame are scanned in list order: each one passed over
            // loses its presented mark, and the first that is the picked one, or under
            // SkipBuffering matches a shown VI state, gets the mark and becomes the source.
            for (std::uint32_t address : drawn) {
                Framebuffer* framebuffer = manager.find(address);
                if (framebuffer == nullptr) continue;
                framebuffer->presented = false;
                if (framebuffer == picked || (skipBuffering && matchesHistory(*framebuffer, viHistory, vi))) {
                    framebuffer->presented = true;
                    chosen = framebuffer;
                    break;
                }
            }
            // If no drawn framebuffer qualified, the picked one is shown and its presented mark
            // stays as it was.
            Framebuffer& source = chosen != nullptr ? *chosen : *picked;
            // The workload interpolated only a framebuffer the last present
            // showed; anything else is a single picture.
            if (source.presented) {
                std::lock_guard<std::mutex> lock(shared.progressMutex);
                // At least one picture, even when the progress record plans none.
                frameCount = std::max<std::uint32_t>(shared.progress[progressIndex].frameCount, 1);
            }
            target = targets.get(RenderTargetKey(source.address, source.width, source.siz, RenderTargetKey::kColor),
                                 true);
            // An empty target leaves target null, so the image is only cleared to black.
            if (target->isEmpty()) {
                target = nullptr;
            } else if (source.lastWriteDiffers(RenderTargetKey::kColor)) {
                RenderTarget* other =
                    targets.get(RenderTargetKey(source.address, source.width, source.siz, source.lastWriteKind), true);
                if (!other->isEmpty()) {
                    RenderWorkerExecution execution(worker);
                    copyDirtyRectangle(worker, target, other, source.dirtyRect, shaderLibrary);
                }
            }
            // History grows only for a request not marked repeated whose VI differs from the
            // newest entry, stored with the shown framebuffer's width.
            if (!request.repeated && viHistory.current().vi.differs(vi)) viHistory.push(vi, shown->width);
        } else {
            // With no framebuffer record, the picture is rebuilt from the request's RDRAM copy
            // into a color target of the view's width.
            const VIViewRectangle view = vi.viewRectangle();
            const std::uint32_t width = view.width;
            ramFramebuffer.address = vi.fbAddress();
            ramFramebuffer.width = width;
            ramFramebuffer.siz = vi.fbSiz();
            const std::uint32_t rowBytes = ramFramebuffer.imageRowBytes(width);
            // No more rows than the copy holds.
            const std::uint32_t height =
                rowBytes != 0 ? static_cast<std::uint32_t>(std::min<std::size_t>(view.height, request.ramContent.size() / rowBytes)) : 0;
            ramFramebuffer.height = height;
            if (width != 0 && height != 0) {
                target = targets.get(RenderTargetKey(ramFramebuffer.address, width, ramFramebuffer.siz,
                                                     RenderTargetKey::kColor));
                target->resize(worker, width, height);
                // The RAM picture is at native size: scale 1 and no downsampling.
                target->resolutionScale = ResolutionScale{1.0f, 1.0f};
                target->downsampleMultiplier = 1;
                ramFramebuffer.changePool.reset();
                {
                    RenderWorkerExecution execution(worker);
                    target->clearColorTarget(worker);
                    FramebufferStorage* storage =
                        ramFramebuffer.copyRAMToStorage(worker, ramStoragePool, RenderTargetKey::kColor, 0,
                                                        request.ramContent, 0, height, shaderLibrary);
                    if (storage != nullptr)
                        target->copyFromChanges(worker, storage->changesSource(), width, height, 0, shaderLibrary);
                }
                // The RAM storage pool is marked unused again after each copy.
                ramStoragePool.resetUsed();
                if (target->isEmpty()) target = nullptr;
                // fromRAM keeps drawPicture from applying the settings' aspect to this picture.
                fromRAM = target != nullptr;
            }
            if (!request.repeated && viHistory.current().vi.differs(vi)) viHistory.push(vi, width);
        }
    }

    // Framebuffers for the swap-chain images are built lazily, one per image in image order, after
    // a resize has cleared them.
    if (swapChainFramebuffers.empty()) {
        const std::uint32_t count = swapChain->getTextureCount();
        for (std::uint32_t i = 0; i < count; i++) {
            const Tarvis::RenderTexture* attachment = swapChain->getTexture(i);
            Tarvis::RenderFramebufferDescription description;
            description.colorAttachments = &attachment;
            description.colorAttachmentsCount = 1;
            swapChainFramebuffers.push_back(links.device->createFramebuffer(description));
        }
    }

    // Interpolated pictures of the workload follow the first one as the
    // workload thread renders them; the record tells how far it has come.
    const bool multisampled = targets.multisampling.sampleCount >= 2;
    // With two or more pictures the targets lock is dropped before the loop, because the loop
    // waits on the progress record, which the workload thread advances, and that thread takes the
    // targets lock too.
    if (frameCount >= 2 && targetsLock.owns_lock()) targetsLock.unlock();
    for (std::uint32_t i = 0; i < frameCount && running; i++) {
        RenderTarget* frameTarget = target;
        std::optional<std::uint32_t> countToRecord;
        // j indexes interpolationTargets: when multisampled, every picture including the first
        // comes from them, so j = i; otherwise the first picture is the framebuffer's own target,
        // and picture 2 of 3 (i = 1) uses j = 0.
        if (frameCount >= 2 && (multisampled || i > 0)) {
            const std::uint32_t j = multisampled ? i : i - 1;
            std::unique_lock<std::mutex> lock(shared.progressMutex);
            const PresentProgress& progress = shared.progress[progressIndex];
            shared.progressCondition.wait(lock, [&] {
                // The wait ends when picture j is rendered, when rendering finished with exactly j
                // pictures, or on stop.
                return progress.renderedCount > j || (progress.renderedCount == j && progress.renderingDone) ||
                       !running;
            });
            if (!running) break;
            const bool rendered = progress.renderedCount > j;
            const std::uint32_t presentedCount = progress.presentedCount;
            const std::uint32_t plannedCount = progress.frameCount;
            // The workload thread takes the framebuffer list's lock before the
            // targets' and this thread the targets' before the progress lock,
            // so the list's is never taken under the progress lock.
            lock.unlock();
            if (rendered) {
                std::lock_guard<std::mutex> listLock(shared.framebufferListMutex);
                frameTarget = j < shared.interpolationTargets.size() ? shared.interpolationTargets[j].get() : nullptr;
                // One more picture of this workload has now been shown.
                countToRecord = presentedCount + 1;
            } else {
                // The workload stopped before this picture.
                frameCount = j;
                frameTarget = nullptr;
                countToRecord = plannedCount;
            }
        } else if (frameCount == 1) {
            std::lock_guard<std::mutex> lock(shared.progressMutex);
            // A single picture records the whole planned count at once.
            countToRecord = shared.progress[progressIndex].frameCount;
        }
        if (frameTarget != nullptr && frameTarget->isEmpty()) frameTarget = nullptr;

        std::uint32_t imageIndex = 0;
        bool acquired = false;
        // An image is acquired only for a picture within the count while the swap chain is valid;
        // a failed acquire marks it invalid, so handleRequest resizes on the next request.
        if (i < frameCount && state.swapChainValid) {
            state.swapChainValid = swapChain->acquireTexture(acquireSemaphore.get(), &imageIndex);
            acquired = state.swapChainValid && imageIndex < swapChainFramebuffers.size();
        }
        // fromRAM is passed only for the request's own target, not for an interpolation target.
        if (acquired) drawPicture(*this, frameTarget, fromRAM && frameTarget == target, vi, settings, imageIndex);
        // With a single picture the targets lock is held through the first draw, whose list
        // drawPicture has waited for, and is released here.
        if (i == 0 && targetsLock.owns_lock()) targetsLock.unlock();

        if (countToRecord) {
            {
                std::lock_guard<std::mutex> lock(shared.progressMutex);
                shared.progress[progressIndex].presentedCount = *countToRecord;
            }
            shared.progressCondition.notify_all();
        }
        if (i == 0) {
            // The present id is published after the first picture, so waitForPresentId callers do
            // not wait for the interpolated ones.
            publishPresentedId(request.presentId);
            pictureTimer.end();
            pictureTimer.log();
            pictureTimer.clear();
        }

        pacingTimer.start();
        if (acquired && state.swapChainValid) {
            // When pacingDeadline gives a deadline from the last present's time and the two rates,
            // the thread sleeps until it.
            if (const auto deadline = pacingDeadline(lastPresentTimestamp, settings.sourceRate, settings.targetRate))
                preciseSleep(*deadline);
            if (presentWaitSupported) swapChain->wait();
            // The timer logs the spacing that pacing controls, from one
            // present's timestamp to the next.
            const std::int64_t now = currentTimestamp();
            // Timestamps are in nanoseconds, so dividing by 1e6 logs milliseconds; a
            // lastPresentTimestamp of 0 means there was no earlier present, and nothing is logged.
            if (lastPresentTimestamp != 0) presentTimer.logValue(static_cast<double>(now - lastPresentTimestamp) / 1e6);
            lastPresentTimestamp = now;
            Tarvis::RenderCommandSemaphore* waits[] = {releaseSemaphores[imageIndex].get()};
            // Present waits on the release semaphore that this image's draw signalled; a failed
            // present marks the swap chain invalid for the next request.
            state.swapChainValid = swapChain->present(imageIndex, waits, 1);
        }
        pacingTimer.end();
    }
    // The lock is still held here when the loop ran no pass, as when stopping.
    if (targetsLock.owns_lock()) targetsLock.unlock();
    // pacingTimer runs across every picture of the request and is logged once.
    pacingTimer.log();
    pacingTimer.clear();
}

} // namespace Plix
