/*
 * Turns user and display settings into per-workload scaling and rate parameters, and picks which
 * framebuffer a workload displays. computeWorkloadParams derives the aspect ratios, resolution
 * scale and target rate. scanDisplayFramebuffers walks the recorded framebuffer pairs from the
 * newest back.
 */
#include "app/workload_params.h"

#include <algorithm>

#include "app/workload.h"
#include "targets/framebuffer_manager.h"

namespace Plix {

WorkloadParams computeWorkloadParams(const ViewSettings& settings, std::uint32_t viewWidth, std::uint32_t viewHeight) {
    const UserConfiguration& user = settings.user;
    const std::uint32_t swapWidth = settings.swapChainWidth;
    const std::uint32_t swapHeight = settings.swapChainHeight;
    const bool swapChainKnown = swapWidth != 0 && swapHeight != 0;
    WorkloadParams params;

    // With no view height the frame defaults to 240 lines at 4:3; otherwise the line count never
    // drops below 60.
    std::uint32_t lines = 240;
    float aspect = 4.0f / 3.0f;
    if (viewHeight != 0) {
        lines = std::max(viewHeight, 60u);
        aspect = static_cast<float>(viewWidth) / static_cast<float>(viewHeight);
    }
    params.aspectRatio = aspect;

    switch (user.aspectRatio) {
    case UserConfiguration::AspectRatio::Manual:
        params.targetAspectRatio = static_cast<float>(user.aspectTarget);
        break;
    case UserConfiguration::AspectRatio::Expand:
        // Expand widens to the swap chain's aspect when that is wider: a 320×240 view (1.333) on a
        // 1920×1080 chain (1.778) targets 1.778.
        params.targetAspectRatio =
            swapChainKnown ? std::max(aspect, static_cast<float>(swapWidth) / static_cast<float>(swapHeight)) : aspect;
        break;
    default:
        params.targetAspectRatio = aspect;
        break;
    }

    switch (user.extAspectRatio) {
    case UserConfiguration::AspectRatio::Expand:
        params.extendedAspectFactor = 1.0f;
        break;
    case UserConfiguration::AspectRatio::Manual: {
        const float d = static_cast<float>(user.extAspectTarget) - aspect;
        const float e = params.targetAspectRatio - aspect;
        // The factor is the share of the added width that the extended target covers, capped at 1.
        // Example: aspect 1.333, target 1.778 and extended target 1.6 give 0.267/0.444 = 0.6. A
        // target not wider than the aspect gives 0.
        params.extendedAspectFactor = swapChainKnown && d > 0.0f && e > 0.0f ? std::min(1.0f, d / e) : 0.0f;
        break;
    }
    default:
        params.extendedAspectFactor = 0.0f;
        break;
    }

    float multiplier = 1.0f;
    switch (user.resolution) {
    case UserConfiguration::Resolution::Manual:
        multiplier = static_cast<float>(user.resolutionMultiplier);
        break;
    case UserConfiguration::Resolution::WindowIntegerScale:
        // Integer division rounded up: 1080 swap lines over 240 lines gives (1080+239)/240 = 5.
        if (swapHeight != 0) multiplier = std::max(1.0f, static_cast<float>((swapHeight + lines - 1) / lines));
        break;
    default:
        break;
    }

    // Only the horizontal scale carries the aspect change; the last two components stay 0.
    params.aspectScale = params.targetAspectRatio / params.aspectRatio;
    params.resolutionScale = {params.aspectScale * multiplier, multiplier, 0.0f, 0.0f};
    params.downsampleMultiplier = user.downsampleMultiplier;

    switch (user.refreshRate) {
    case UserConfiguration::RefreshRate::Manual:
        // A manual rate is capped by the display's rate when that rate is known.
        params.targetRate = settings.displayRefreshRate != 0
                                ? std::min(user.refreshRateTarget, settings.displayRefreshRate)
                                : user.refreshRateTarget;
        break;
    case UserConfiguration::RefreshRate::Display:
        params.targetRate = settings.displayRefreshRate;
        break;
    default:
        params.targetRate = 0;
        break;
    }

    params.postBlendNoise = settings.emulator.postBlendNoise;
    params.postBlendNoiseNegative = settings.emulator.postBlendNoiseNegative;
    return params;
}

DisplayFramebuffer scanDisplayFramebuffers(const Workload& workload, FramebufferManager& manager,
                                           std::vector<std::uint32_t>& drawn, std::unordered_set<std::uint32_t>& seen) {
    DisplayFramebuffer display;
    drawn.clear();
    seen.clear();
    // Going from the last pair backwards with seen means only the newest pair of each colour
    // address counts. The first shown and presented pair found becomes the display, while drawn
    // collects every shown address.
    for (std::uint32_t i = workload.framebufferPairCount; i > 0; i--) {
        const FramebufferPair& pair = workload.framebufferPairs[i - 1];
        if (pair.colorDrawArea.isEmpty() || seen.contains(pair.colorAddress)) continue;
        const bool shown = pair.checkBlendPatterns();
        if (shown) drawn.push_back(pair.colorAddress);
        seen.insert(pair.colorAddress);
        if (!shown || !display.key.isEmpty()) continue;
        const Framebuffer* framebuffer = manager.find(pair.colorAddress);
        if (framebuffer != nullptr && framebuffer->presented) {
            display.key = RenderTargetKey(pair.colorAddress, pair.colorWidth, pair.colorPixelSize, RenderTargetKey::kColor);
            display.pairIndex = static_cast<std::int32_t>(i - 1);
        }
    }
    return display;
}

} // namespace Plix
