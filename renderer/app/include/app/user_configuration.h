#pragma once
// The renderer's persistent user settings, as "plix.json" stores them: one
// JSON object whose key "configuration" holds these fields, enumerations by
// name.

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <iosfwd>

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

    // The ranges `validate` clamps into.
    static constexpr std::uint32_t kRefreshRateTargetMin = 10;
    static constexpr std::uint32_t kRefreshRateTargetMax = 1000;
    static constexpr std::uint32_t kDownsampleMultiplierMax = 32;
    // The inspector edits the multiplier with six decimals, so its smallest
    // step is also the smallest multiplier it keeps. Zero would scale every
    // target to nothing and divide by zero in the VI pass.
    static constexpr double kResolutionMultiplierMin = 0.000001;
    static constexpr double kResolutionMultiplierMax = 32.0;
    static constexpr double kAspectTargetMin = 0.10000000149011612; // 0.1 in single precision
    static constexpr double kAspectTargetMax = 100.0;

    GraphicsAPI graphicsAPI = GraphicsAPI::Automatic;
    Resolution resolution = Resolution::WindowIntegerScale;
    // 1 asks the swap chain for a third buffer.
    std::int32_t displayBuffering = 0;
    Antialiasing antialiasing = Antialiasing::None;
    double resolutionMultiplier = 2.0;
    std::uint32_t downsampleMultiplier = 1;
    Filtering filtering = Filtering::AntiAliasedPixelScaling;
    AspectRatio aspectRatio = AspectRatio::Original;
    double aspectTarget = 1.7777777910232544; // 16/9 in single precision
    AspectRatio extAspectRatio = AspectRatio::Original;
    double extAspectTarget = 1.7777777910232544;
    Upscale2D upscale2D = Upscale2D::ScaledOnly;
    bool threePointFiltering = true;
    RefreshRate refreshRate = RefreshRate::Original;
    std::uint32_t refreshRateTarget = 60; // Hz
    InternalColorFormat internalColorFormat = InternalColorFormat::Automatic;
    HardwareResolve hardwareResolve = HardwareResolve::Automatic;
    // Keeps the GPU busy between frames with an empty dispatch.
    bool idleWorkActive = true;
    // Collects what the recording could only approximate, for the inspector.
    bool developerMode = false;

    // The fields as the object under "configuration": every key, enumerations
    // by name.
    void writeJson(nlohmann::json& object) const;
    // Reads each key present; absent keys keep their defaults. An enumeration
    // value that is no known name reads as its table's first name. Raises the
    // JSON library's type error for a key of the wrong JSON type.
    static UserConfiguration readJson(const nlohmann::json& object);

    // Reads a whole "plix.json". On a syntax or type error prints
    // "JSON parsing error: ..." to standard error, resets every field to its
    // default and returns false; also false when the stream failed badly.
    // A file without "configuration" reads as the defaults.
    bool load(std::istream& stream);
    // Writes {"configuration": ...} with an indent of 4 and a line feed.
    bool save(std::ostream& stream) const;

    // Clamps every field into its range and turns "Metal" into "Automatic".
    void validate();

    static bool isGraphicsAPISupported(GraphicsAPI api);
    // "Automatic" is Vulkan here: the renderer's shaders exist only for it.
    static GraphicsAPI resolveGraphicsAPI(GraphicsAPI api);

    bool operator==(const UserConfiguration&) const = default;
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
