// "plix.json" as anything may have left it: any bytes must load without a
// sanitizer finding. A refused file leaves the defaults; after validate every
// field lies in its range and a second validate changes nothing; the result
// is saved and loads back the same.

#include "app/user_configuration.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>

namespace {

using Plix::UserConfiguration;

void check(bool condition) {
    if (!condition) std::abort();
}

template <typename Enum>
bool within(Enum value, Enum last) {
    return static_cast<std::uint32_t>(value) <= static_cast<std::uint32_t>(last);
}

void checkRanges(const UserConfiguration& c) {
    using C = UserConfiguration;
    check(within(c.graphicsAPI, C::GraphicsAPI::Automatic) && c.graphicsAPI != C::GraphicsAPI::Metal);
    check(within(c.resolution, C::Resolution::Manual));
    check(c.displayBuffering == 0 || c.displayBuffering == 1);
    check(within(c.antialiasing, C::Antialiasing::MSAA8X));
    check(c.resolutionMultiplier >= C::kResolutionMultiplierMin && c.resolutionMultiplier <= C::kResolutionMultiplierMax);
    check(c.downsampleMultiplier >= 1 && c.downsampleMultiplier <= C::kDownsampleMultiplierMax);
    check(within(c.filtering, C::Filtering::AntiAliasedPixelScaling));
    check(within(c.aspectRatio, C::AspectRatio::Manual) && within(c.extAspectRatio, C::AspectRatio::Manual));
    check(c.aspectTarget >= C::kAspectTargetMin && c.aspectTarget <= C::kAspectTargetMax);
    check(c.extAspectTarget >= C::kAspectTargetMin && c.extAspectTarget <= C::kAspectTargetMax);
    check(within(c.upscale2D, C::Upscale2D::All));
    check(within(c.refreshRate, C::RefreshRate::Manual));
    check(c.refreshRateTarget >= C::kRefreshRateTargetMin && c.refreshRateTarget <= C::kRefreshRateTargetMax);
    check(within(c.internalColorFormat, C::InternalColorFormat::Automatic));
    check(within(c.hardwareResolve, C::HardwareResolve::Automatic));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::istringstream input(std::string(reinterpret_cast<const char*>(data), size));
    UserConfiguration configuration;
    configuration.developerMode = true; // a refused file must not keep it
    const bool loaded = configuration.load(input);
    if (!loaded) check(configuration == UserConfiguration());

    configuration.validate();
    checkRanges(configuration);
    UserConfiguration again = configuration;
    again.validate();
    check(again == configuration);

    std::stringstream saved;
    check(configuration.save(saved));
    UserConfiguration read;
    check(read.load(saved));
    check(read == configuration);
    return 0;
}
