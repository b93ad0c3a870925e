// Turns the VI states the game sets into present requests: only a change of
// the registers, of the picture's bytes or a CPU write into the shown
// framebuffer is worth a new present.

#include <xxhash.h>

#include <algorithm>

#include "app/enhancement_configuration.h"
#include "app/render_worker.h"
#include "app/user_configuration.h"
#include "app/workload.h"
#include "interpret/frame_queues.h"
#include "interpret/state.h"
#include "targets/framebuffer_manager.h"

namespace Plix {

namespace {

// presentationMode value that moves presenting from VI updates to presentEarly; it only applies
// while the RAM view is off.
constexpr std::uint32_t presentEarlyMode = 2;

} // namespace

// Republishes the last workload and present while the picker is paused. It waits until the
// workload thread has finished the last frame, inspects it in developer mode, and then bumps both
// counters. The repeat stamp carries lastVI and the picker's view. The return value tells
// updateScreen whether to stop there.
bool State::repeatPausedFrame() {
    FrameQueues& queues = *links.frameQueues;
    // The inspector writes the repeated frame's highlights, so the workload
    // thread must be done drawing it first.
    queues.waitForIds(workloadCounter, presentCounter);
    if (links.userConfiguration != nullptr && links.userConfiguration->developerMode) inspect(queues.lastWorkload());
    workloadCounter++;
    queues.lastWorkload().markPublished(workloadCounter, presentCounter, drawCallPicker.viewOptions(),
                                        drawCallPicker.camera, true);
    presentCounter++;
    PresentStamp stamp;
    stamp.vi = lastVI;
    stamp.presentId = presentCounter;
    stamp.workloadId = workloadCounter;
    stamp.repeated = true;
    stamp.presentFramebufferAddress = drawCallPicker.viewedImageAddress;
    stamp.presentFramebufferSet = drawCallPicker.viewFramebuffer >= 0;
    queues.repeatLast(stamp);
    return drawCallPicker.paused;
}

// Whether the CPU wrote the shown framebuffer since it was last hashed; its
// changes are then recorded into the request being filled.
bool State::uploadShownFramebuffer(const VI& vi, std::uint32_t viewWidth) {
    // Bails out when the framebuffer at the VI address is unknown, or its width or pixel size
    // differ from what the VI shows.
    Framebuffer* framebuffer = framebufferManager.find(vi.fbAddress());
    if (framebuffer == nullptr || framebuffer->width != viewWidth || framebuffer->siz != vi.fbSiz()) return false;
    const auto bytes = memory.range(framebuffer->address, framebuffer->ramSize);
    if (!bytes) return false;
    const std::uint64_t hash = XXH3_64bits(bytes->data(), bytes->size());
    // An unchanged hash means no CPU write since the last recorded upload.
    if (hash == framebuffer->ramHash) return false;
    if (links.framebufferWorker == nullptr || links.shaderLibrary == nullptr) return false;

    FrameQueues& queues = *links.frameQueues;
    std::vector<FramebufferOperation>& operations = queues.presentOperations();
    thread_local std::vector<std::uint32_t> discards;
    discards.clear();
    const std::vector<Framebuffer*> list = {framebuffer};
    {
        // The worker execution and the storage lock stay held while the upload and its operations
        // are recorded into the present storage pool.
        RenderWorkerExecution execution(links.framebufferWorker);
        std::lock_guard<std::mutex> lock(queues.presentStorageMutex());
        framebufferManager.uploadRAM(links.framebufferWorker, list, queues.presentStoragePool(), memory, false,
                                     operations, discards, *links.shaderLibrary);
        ResizedTargetSet resized;
        framebufferManager.setupAndRecordOperations(links.framebufferWorker, queues.presentStoragePool(),
                                                    workload->ramSnapshot, *links.shaderLibrary, links.textureCache,
                                                    operations, renderTargetManager, ResolutionScale{1.0f, 1.0f}, 0,
                                                    frameCounter, resized);
    }
    // The hash is only stored when the first operation writes changes; otherwise the operations
    // are dropped and the hash is left as it was, so the next call compares against the old value
    // again.
    if (!operations.empty() && operations.front().type == FramebufferOperation::Type::WriteChanges) {
        framebuffer->ramHash = hash;
        return true;
    }
    operations.clear();
    return false;
}

// Publishes a present when called from a full sync or when the VI registers, a CPU write into the
// shown framebuffer or the shown picture's bytes changed. VI updates also keep the VI history used
// by presentEarly. In early presentation mode they stop after that bookkeeping.
void State::updateScreen(const VI& vi, bool fromFullSync) {
    if (links.frameQueues == nullptr) return;
    FrameQueues& queues = *links.frameQueues;
    // Once the picker is no longer paused, the call goes on as a normal update.
    if (!fromFullSync && drawCallPicker.paused) {
        if (repeatPausedFrame()) return;
    }
    // Emptied on every call, so a present never carries content or operations from an earlier
    // call.
    queues.presentRAMContent().clear();
    queues.presentOperations().clear();
    const bool earlyPresent =
        !queues.ramViewEnabled() && links.enhancementConfiguration != nullptr &&
        static_cast<std::uint32_t>(links.enhancementConfiguration->presentationMode) == presentEarlyMode;

    const VIViewRectangle view = vi.viewRectangle();
    const std::uint8_t pixelSize = vi.fbSiz();
    const bool visible = vi.visible();
    bool viChanged = false;
    // History and counters change only on real VI updates, not on calls from presentEarly.
    if (!fromFullSync) {
        viChanged = vi.differs(lastVI);
        lastVI = vi;
        if (visible && viChanged) {
            viChangedTimer.logAndRestart();
            viHistory.push(vi, view.width);
            // Records how many updates the previous picture lasted, e.g. three unchanged updates
            // and then a change push 4 and reset the count to 0.
            viHistory.pushValue(screenUpdatesSincePictureChange + 1);
            screenUpdatesSincePictureChange = 0;
        } else if (visible) {
            screenUpdatesSincePictureChange++;
        }
        if (earlyPresent) return;
    }

    screenUpdateTimer.start();
    bool ramUploaded = false;
    bool ramChanged = false;
    if (visible) {
        ramUploaded = uploadShownFramebuffer(vi, view.width);
        // Size of the shown picture, e.g. 320x240 at pixel size 2 is 320 * 240 << 1 = 153600 bytes
        // and pixel size 3 shifts by 2.
        if (pixelSize == 2 || pixelSize == 3) {
            const std::uint64_t bytes = (std::uint64_t(view.width) * view.height) << (pixelSize - 1);
            if (const auto picture = memory.range(vi.fbAddress(), bytes)) {
                std::vector<std::uint8_t>& content = queues.presentRAMContent();
                content.assign(picture->begin(), picture->end());
                const std::uint64_t hash = XXH3_64bits(content.data(), content.size());
                // The stored hash is replaced on every visible call, so only a difference from the
                // previous call counts.
                ramChanged = hash != lastVIFramebufferHash;
                lastVIFramebufferHash = hash;
            }
        }
    }
    if (fromFullSync || viChanged || ramUploaded || ramChanged) {
        presentCounter++;
        PresentStamp stamp;
        stamp.vi = vi;
        stamp.presentId = presentCounter;
        stamp.workloadId = workloadCounter;
        stamp.presentFramebufferAddress = drawCallPicker.viewedImageAddress;
        stamp.presentFramebufferSet = drawCallPicker.viewFramebuffer >= 0;
        queues.publishPresent(stamp);
        // When the VI changed, the history was already pushed above.
        if (!fromFullSync && !viChanged && !ramUploaded) {
            // The game changed the picture without a VI change.
            viHistory.pushValue(screenUpdatesSincePictureChange);
            screenUpdatesSincePictureChange = 0;
        }
    }
    screenUpdateTimer.end();
}

// Presents from the newest framebuffer pairs of the workload. Pairs are walked from last to first,
// trying each colour address once, so only the last pair drawn to an address is tested. Its blend
// patterns must pass. The first VI history entry with the same address, width and pixel size is
// then presented as a full-sync update. When nothing matches, nothing is presented.
void State::presentEarly() {
    if (links.frameQueues == nullptr || links.frameQueues->ramViewEnabled()) return;
    if (links.enhancementConfiguration == nullptr ||
        static_cast<std::uint32_t>(links.enhancementConfiguration->presentationMode) != presentEarlyMode) {
        return;
    }
    const Workload& published = *workload;
    thread_local std::vector<std::uint32_t> triedAddresses;
    triedAddresses.clear();
    // The post-decrement test handles a count of 0 without wrapping.
    for (std::uint32_t i = published.framebufferPairCount; i-- > 0;) {
        const FramebufferPair& pair = published.framebufferPairs[i];
        if (std::find(triedAddresses.begin(), triedAddresses.end(), pair.colorAddress) != triedAddresses.end()) {
            continue;
        }
        triedAddresses.push_back(pair.colorAddress);
        if (!pair.checkBlendPatterns()) continue;
        for (const VIHistoryEntry& entry : viHistory.entries) {
            const VI& vi = entry.vi;
            if (vi.fbAddress() == pair.colorAddress && vi.viewRectangle().width == pair.colorWidth &&
                vi.fbSiz() == pair.colorPixelSize) {
                updateScreen(vi, true);
                return;
            }
        }
    }
}

} // namespace Plix
