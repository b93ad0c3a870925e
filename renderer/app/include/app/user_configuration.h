#pragma once
// The renderer's persistent user settings, as plain data with their
// defaults. The frame pipeline reads copies of it through the shared
// resources; its validation and its file come with the application.

#include <cstdint>

namespace Plix {

struct UserConfiguration {
    enum class GraphicsAPI : std::uint32_t {
        D3D12 = 0,
        Vulkan = 1,
        Metal = 2,
        Automatic = 3,
    };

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

    enum class Upscale2D : std::uint32_t {
        Original = 0,
        ScaledOnly = 1,
        All = 2,
    };

    enum class RefreshRate : std::uint32_t {
        Original = 0,
        Display = 1,
        Manual = 2,
    };

    enum class InternalColorFormat : std::uint32_t {
        Standard = 0,
        High = 1,
        Automatic = 2,
    };

    enum class HardwareResolve : std::uint32_t {
        Disabled = 0,
        Enabled = 1,
        Automatic = 2,
    };

    GraphicsAPI graphicsAPI = GraphicsAPI::Automatic;
    Resolution resolution = Resolution::WindowIntegerScale;
    std::int32_t displayBuffering = 0;
    Antialiasing antialiasing = Antialiasing::None;
    double resolutionMultiplier = 2.0;
    std::int32_t downsampleMultiplier = 1;
    Filtering filtering = Filtering::AntiAliasedPixelScaling;
    AspectRatio aspectRatio = AspectRatio::Original;
    double aspectTarget = 1.7777777910232544; // 16 / 9 in single precision
    AspectRatio extAspectRatio = AspectRatio::Original;
    double extAspectTarget = 1.7777777910232544;
    Upscale2D upscale2D = Upscale2D::ScaledOnly;
    bool threePointFiltering = true;
    RefreshRate refreshRate = RefreshRate::Original;
    std::int32_t refreshRateTarget = 60; // Hz
    InternalColorFormat internalColorFormat = InternalColorFormat::Automatic;
    HardwareResolve hardwareResolve = HardwareResolve::Automatic;
    bool idleWorkActive = true;
    // Collects what the recording could only approximate, for the inspector,
    // and lets the window pass developer keys to the renderer.
    bool developerMode = false;
};

} // namespace Plix
