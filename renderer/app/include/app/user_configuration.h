#pragma once
// The renderer's persistent user settings. For now the settings the recording
// and the frame pipeline read; the rest of the record, its validation and its
// file come with the application.

#include <cstdint>

namespace Plix {

struct UserConfiguration {
    enum class Resolution : std::uint32_t {
        Original = 0,
        WindowIntegerScale = 1,
        Manual = 2,
    };

    enum class Antialiasing : std::uint32_t {
        None = 0,
        MSAA2X = 1,
        MSAA4X = 2,
        MSAA8X = 3,
    };

    enum class Filtering : std::uint32_t {
        Nearest = 0,
        Linear = 1,
        AntiAliasedPixelScaling = 2,
    };

    enum class AspectRatio : std::uint32_t {
        Original = 0,
        Expand = 1,
        Manual = 2,
    };

    enum class RefreshRate : std::uint32_t {
        Original = 0,
        Display = 1,
        Manual = 2,
    };

    Resolution resolution = Resolution::WindowIntegerScale;
    Antialiasing antialiasing = Antialiasing::None;
    double resolutionMultiplier = 2.0;
    std::uint32_t downsampleMultiplier = 1;
    Filtering filtering = Filtering::AntiAliasedPixelScaling;
    AspectRatio aspectRatio = AspectRatio::Original;
    double aspectTarget = 1.7777777910232544; // 16/9 in single precision
    AspectRatio extAspectRatio = AspectRatio::Original;
    double extAspectTarget = 1.7777777910232544;
    RefreshRate refreshRate = RefreshRate::Original;
    std::uint32_t refreshRateTarget = 60; // Hz
    // Keeps the GPU busy between frames with an empty dispatch.
    bool idleWorkActive = true;
    // Collects what the recording could only approximate, for the inspector.
    bool developerMode = false;
};

// The render sample count of an antialiasing setting: 1, 2, 4 or 8.
inline std::uint32_t msaaSampleCountOf(UserConfiguration::Antialiasing antialiasing) {
    switch (antialiasing) {
    case UserConfiguration::Antialiasing::MSAA2X:
        return 2;
    case UserConfiguration::Antialiasing::MSAA4X:
        return 4;
    case UserConfiguration::Antialiasing::MSAA8X:
        return 8;
    default:
        return 1;
    }
}

inline std::uint32_t msaaSampleCount(const UserConfiguration& configuration) {
    return msaaSampleCountOf(configuration.antialiasing);
}

} // namespace Plix
