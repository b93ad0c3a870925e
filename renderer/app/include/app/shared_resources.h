#pragma once
// What the game's thread, the workload thread and the present thread share:
// the swap chain's size and the display's rate, the configuration copies and
// their change flags, the workload side's framebuffer and render-target
// managers, the list of framebuffers the latest workload drew, and how far
// the pictures of a workload have come.
//
// Each group has its lock, named beside it; members without one are set up
// before the threads start, or belong to one thread (see each).

#include <array>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_set>
#include <vector>

#include "app/emulator_configuration.h"
#include "app/enhancement_configuration.h"
#include "app/present_progress.h"
#include "app/user_configuration.h"
#include "targets/framebuffer_manager.h"
#include "targets/render_target.h"
#include "targets/render_target_manager.h"

namespace Plix {

struct SharedResources {
    // Under `mutex`.
    std::uint32_t swapChainWidth = 0;
    std::uint32_t swapChainHeight = 0;
    std::uint32_t displayRefreshRate = 0; // Hz
    std::array<float, 4> resolutionScale{1.0f, 1.0f, 0.0f, 0.0f}; // written by the workload thread
    std::uint32_t targetRate = 0;                                  // Hz, 0: no pacing target
    UserConfiguration userConfig;
    EnhancementConfiguration enhancementConfig;
    EmulatorConfiguration emulatorConfig;
    bool swapChainSizeChanged = false;
    bool hardwareResolve = true;
    bool configurationChanged = true;
    bool discardTargets = true; // the workload thread discards render targets when it applies a change
    bool configurationApplied = false;
    std::uint32_t sourceRate = 0; // Hz the latest workload declared; 0: not declared
    std::mutex mutex;

    // The workload side's; the workload thread holds `targetsMutex` while it
    // changes them.
    FramebufferManager framebufferManager;
    RenderTargetManager renderTargetManager;

    // Under `framebufferListMutex`: the colour framebuffers the latest
    // processed workload drew (newest first), every framebuffer address seen
    // so far, and one target per interpolated picture.
    std::vector<std::uint32_t> drawnFramebufferAddresses;
    std::unordered_set<std::uint32_t> seenFramebufferAddresses;
    std::vector<std::unique_ptr<RenderTarget>> interpolationTargets;
    std::mutex framebufferListMutex;

    // Held by the workload thread for each workload it renders and by the
    // present thread while it shows a single rendered picture.
    std::mutex targetsMutex;

    // Under `progressMutex`; `progressCondition` is notified on each change.
    std::array<PresentProgress, 2> progress{};
    std::uint32_t progressIndex = 0; // the record of the newest workload
    std::mutex progressMutex;
    std::condition_variable progressCondition;
};

} // namespace Plix
