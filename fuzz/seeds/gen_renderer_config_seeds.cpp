// Writes the seeds of renderer_config_fuzz into the folder given as the only
// argument: "plix.json" as UserConfiguration::save writes it for the defaults
// and for settings at either end of their ranges, and variants of the saved
// text that a hand edit or an older program could leave (values out of range,
// unknown names, wrong types, the object without its wrapper). Built by the
// fuzz project as renderer_config_seeds; run it again when the fields change.

#include "app/user_configuration.h"

#include <nlohmann/json.hpp>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <sstream>
#include <string>

namespace {

using Plix::UserConfiguration;
using json = nlohmann::json;

std::string saved(const UserConfiguration& configuration) {
    std::stringstream text;
    configuration.save(text);
    return text.str();
}

// The saved text of the defaults, edited as a JSON document.
std::string edited(const std::function<void(json&)>& edit) {
    json document = json::parse(saved(UserConfiguration()));
    edit(document);
    return document.dump(4) + "\n";
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: renderer_config_seeds <folder>\n");
        return 2;
    }
    const std::filesystem::path folder = argv[1];
    std::filesystem::create_directories(folder);
    const auto write = [&](const char* name, const std::string& text) {
        std::ofstream(folder / name, std::ios::binary | std::ios::trunc) << text;
    };

    using C = UserConfiguration;
    write("defaults.json", saved(C()));

    C highest;
    highest.graphicsAPI = C::GraphicsAPI::Metal;
    highest.resolution = C::Resolution::Manual;
    highest.displayBuffering = 1;
    highest.antialiasing = C::Antialiasing::MSAA8X;
    highest.resolutionMultiplier = C::kResolutionMultiplierMax;
    highest.downsampleMultiplier = C::kDownsampleMultiplierMax;
    highest.filtering = C::Filtering::AntiAliasedPixelScaling;
    highest.aspectRatio = C::AspectRatio::Manual;
    highest.aspectTarget = C::kAspectTargetMax;
    highest.extAspectRatio = C::AspectRatio::Manual;
    highest.extAspectTarget = C::kAspectTargetMax;
    highest.upscale2D = C::Upscale2D::All;
    highest.threePointFiltering = false;
    highest.refreshRate = C::RefreshRate::Manual;
    highest.refreshRateTarget = C::kRefreshRateTargetMax;
    highest.internalColorFormat = C::InternalColorFormat::High;
    highest.hardwareResolve = C::HardwareResolve::Enabled;
    highest.idleWorkActive = false;
    highest.developerMode = true;
    write("highest.json", saved(highest));

    C lowest;
    lowest.graphicsAPI = C::GraphicsAPI::D3D12;
    lowest.resolution = C::Resolution::Original;
    lowest.resolutionMultiplier = C::kResolutionMultiplierMin;
    lowest.downsampleMultiplier = 1;
    lowest.filtering = C::Filtering::Nearest;
    lowest.aspectTarget = C::kAspectTargetMin;
    lowest.extAspectTarget = C::kAspectTargetMin;
    lowest.upscale2D = C::Upscale2D::Original;
    lowest.refreshRateTarget = C::kRefreshRateTargetMin;
    lowest.internalColorFormat = C::InternalColorFormat::Standard;
    lowest.hardwareResolve = C::HardwareResolve::Disabled;
    write("lowest.json", saved(lowest));

    write("out_of_range.json", edited([](json& d) {
              json& c = d["configuration"];
              c["resolutionMultiplier"] = 1e308;
              c["downsampleMultiplier"] = std::numeric_limits<std::uint64_t>::max();
              c["aspectTarget"] = -1.0;
              c["extAspectTarget"] = 0.0;
              c["refreshRateTarget"] = -1;
              c["displayBuffering"] = 7;
          }));
    write("unknown_names.json", edited([](json& d) {
              json& c = d["configuration"];
              c["graphicsAPI"] = "OpenGL";
              c["antialiasing"] = "msaa4x";
              c["filtering"] = "";
              c["unknownKey"] = 1;
          }));
    write("wrong_types.json", edited([](json& d) {
              json& c = d["configuration"];
              c["resolution"] = 2;
              c["resolutionMultiplier"] = "2";
              c["threePointFiltering"] = 1;
              c["developerMode"] = nullptr;
              c["aspectTarget"] = json::array({1.0});
          }));
    write("without_wrapper.json", json::parse(saved(C()))["configuration"].dump(4) + "\n");
    write("configuration_not_object.json", "{\"configuration\": [true, 2, \"Manual\"]}\n");
    write("empty_configuration.json", "{\"configuration\": {}}\n");
    return 0;
}
