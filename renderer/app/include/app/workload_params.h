#pragma once
// The view parameters the workload thread draws a frame with, derived from
// the frame's view size, the swap chain and the user configuration; and the
// scan that finds the framebuffer the last present showed among a frame's
// pairs.

#include <array>
#include <cstdint>
#include <unordered_set>
#include <vector>

#include "app/emulator_configuration.h"
#include "app/user_configuration.h"
#include "targets/render_target_manager.h"

namespace Plix {

class FramebufferManager;
class Workload;

// Kept by the workload thread from one frame to the next.
struct WorkloadParams {
    std::array<float, 4> resolutionScale{1.0f, 1.0f, 0.0f, 0.0f}; // x and y used
    std::uint32_t downsampleMultiplier = 1;
    float aspectRatio = 1.0f;       // of the console's view
    float targetAspectRatio = 1.0f; // drawn at
    float aspectScale = 1.0f;       // target / console
    float extendedAspectFactor = 1.0f;
    std::uint32_t targetRate = 0; // Hz; 0 paces nothing
    bool postBlendNoise = false;
    bool postBlendNoiseNegative = false;
};

// What the parameters depend on besides the frame, read under the shared
// resources' lock.
struct ViewSettings {
    std::uint32_t swapChainWidth = 0;
    std::uint32_t swapChainHeight = 0;
    std::uint32_t displayRefreshRate = 0; // Hz, 0 unknown
    UserConfiguration user;
    EmulatorConfiguration emulator;
};

// The parameters for a view of `viewWidth` x `viewHeight` lines; a height of
// 0 is taken as 240 lines at 4:3.
WorkloadParams computeWorkloadParams(const ViewSettings& settings, std::uint32_t viewWidth, std::uint32_t viewHeight);

// The framebuffer a frame shows, as far as the frame can tell.
struct DisplayFramebuffer {
    RenderTargetKey key;        // empty when none
    std::int32_t pairIndex = -1; // the pair that drew it last
};

// Walks the frame's pairs newest first. `drawn` receives the colour
// addresses of the pairs that drew something and pass the blend check, each
// once, newest first; `seen` every drawing colour address. The result names
// the newest of them whose framebuffer in `manager` was shown by the last
// present. Both lists are emptied first.
DisplayFramebuffer scanDisplayFramebuffers(const Workload& workload, FramebufferManager& manager,
                                           std::vector<std::uint32_t>& drawn, std::unordered_set<std::uint32_t>& seen);

} // namespace Plix
