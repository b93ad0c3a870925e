/*
 * Reads and writes UserConfiguration as JSON under a top-level "configuration" key. Enumerations
 * are stored by name through NameTables indexed by value. Numbers and booleans are type-checked,
 * and integers are saturated into their field's type. readJson starts from defaults and overwrites
 * only the keys present. load returns all defaults and false on any JSON error. validate runs
 * separately and clamps every enumeration and number into range.
 */
#include "app/user_configuration.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <cstdio>
#include <istream>
#include <limits>
#include <ostream>
#include <string>
#include <string_view>

namespace Plix {

namespace {

using json = nlohmann::json;
using Config = UserConfiguration;

// Each enumeration's names by value; the first name is also what an unknown
// name reads as.
template <typename Enum, std::size_t N>
struct NameTable {
    // enumFrom and nameOf cast straight between i and the enumeration, so this order is the value
    // order.
    std::array<const char*, N> names;
};

// A stored "Metal" reads back as Metal; validate then turns it into Automatic.
constexpr NameTable<Config::GraphicsAPI, 4> graphicsAPINames{{"D3D12", "Vulkan", "Metal", "Automatic"}};
constexpr NameTable<Config::Resolution, 3> resolutionNames{{"Original", "WindowIntegerScale", "Manual"}};
constexpr NameTable<Config::Antialiasing, 4> antialiasingNames{{"None", "MSAA2X", "MSAA4X", "MSAA8X"}};
constexpr NameTable<Config::Filtering, 3> filteringNames{{"Nearest", "Linear", "AntiAliasedPixelScaling"}};
constexpr NameTable<Config::AspectRatio, 3> aspectRatioNames{{"Original", "Expand", "Manual"}};
constexpr NameTable<Config::Upscale2D, 3> upscale2DNames{{"Original", "ScaledOnly", "All"}};
constexpr NameTable<Config::RefreshRate, 3> refreshRateNames{{"Original", "Display", "Manual"}};
constexpr NameTable<Config::InternalColorFormat, 3> colorFormatNames{{"Standard", "High", "Automatic"}};
constexpr NameTable<Config::HardwareResolve, 3> hardwareResolveNames{{"Disabled", "Enabled", "Automatic"}};

// Values past the table write as the first name, so they read back as value 0.
template <typename Enum, std::size_t N>
const char* nameOf(Enum value, const NameTable<Enum, N>& table) {
    const auto index = static_cast<std::size_t>(value);
    return index < N ? table.names[index] : table.names[0];
}

// Non-strings and unknown names give value 0, and matching is exact, so "vulkan" reads as D3D12.
template <typename Enum, std::size_t N>
Enum enumFrom(const json& value, const NameTable<Enum, N>& table) {
    if (value.is_string()) {
        const std::string& name = value.get_ref<const std::string&>();
        for (std::size_t i = 0; i < N; i++) {
            if (name == table.names[i]) return static_cast<Enum>(i);
        }
    }
    return static_cast<Enum>(0);
}

// Values past the table are clamped to the last name, unlike nameOf, which falls back to the
// first.
template <typename Enum, std::size_t N>
Enum clampEnum(Enum value, const NameTable<Enum, N>&) {
    return static_cast<Enum>(std::min<std::size_t>(static_cast<std::size_t>(value), N - 1));
}

// Thrown as the library's type_error, so load's json::exception handler catches it along with
// parse errors.
[[noreturn]] void wrongType(std::string_view key, const char* expected, const json& value) {
    throw json::type_error::create(
        302, "type must be " + std::string(expected) + ", but is " + value.type_name() + " (\"" + std::string(key) + "\")",
        nullptr);
}

// The library would take a boolean for a number; the file's format does not.
const json& numberAt(std::string_view key, const json& value) {
    if (!value.is_number()) wrongType(key, "number", value);
    return value;
}

// Any JSON number, saturated into the field's type: a double out of its
// range would be undefined to convert, and a wrapped integer would turn a
// large value into a small one before validate sees it.
template <typename Integer>
Integer readInteger(std::string_view key, const json& value) {
    using Limits = std::numeric_limits<Integer>;
    const json& number = numberAt(key, value);
    // Unsigned values are tested first because is_number_integer is also true for them; for an
    // int32 field, 5000000000 gives the int32 maximum.
    if (number.is_number_unsigned()) {
        const auto unsignedValue = number.get<std::uint64_t>();
        return unsignedValue > static_cast<std::uint64_t>(Limits::max()) ? Limits::max()
                                                                          : static_cast<Integer>(unsignedValue);
    }
    if (number.is_number_integer()) {
        const auto signedValue = number.get<std::int64_t>();
        // For a uint32 field, −3 is below the minimum of 0 and gives 0.
        if (signedValue < static_cast<std::int64_t>(Limits::min())) return Limits::min();
        if (signedValue > static_cast<std::int64_t>(Limits::max())) return Limits::max();
        return static_cast<Integer>(signedValue);
    }
    const double real = number.get<double>();
    // Values at or beyond a bound give that bound; values strictly inside are truncated toward
    // zero, so 2.9 gives 2.
    if (!(real > static_cast<double>(Limits::min()))) return Limits::min();
    if (!(real < static_cast<double>(Limits::max()))) return Limits::max();
    return static_cast<Integer>(real);
}

double readDouble(std::string_view key, const json& value) {
    // Doubles are not range-checked here; validate clamps them.
    return numberAt(key, value).get<double>();
}

bool readBool(std::string_view key, const json& value) {
    if (!value.is_boolean()) wrongType(key, "boolean", value);
    return value.get<bool>();
}

// Applies `read` to the value of `key` when the object has it.
template <typename Read>
void readKey(const json& object, const char* key, Read read) {
    // An absent key leaves the field at its default value.
    const auto found = object.find(key);
    if (found != object.end()) read(*found);
}

double clampReal(double value, double low, double high) {
    // Also catches NaN, which no comparison lets through.
    if (!(value >= low)) return low;
    return value > high ? high : value;
}

} // namespace

// Every key written here has a matching readKey in readJson, so a saved file reads back field for
// field.
void UserConfiguration::writeJson(json& object) const {
    object["graphicsAPI"] = nameOf(graphicsAPI, graphicsAPINames);
    object["resolution"] = nameOf(resolution, resolutionNames);
    object["displayBuffering"] = displayBuffering;
    object["antialiasing"] = nameOf(antialiasing, antialiasingNames);
    object["resolutionMultiplier"] = resolutionMultiplier;
    object["downsampleMultiplier"] = downsampleMultiplier;
    object["filtering"] = nameOf(filtering, filteringNames);
    object["aspectRatio"] = nameOf(aspectRatio, aspectRatioNames);
    object["aspectTarget"] = aspectTarget;
    // extAspectRatio shares aspectRatio's name table.
    object["extAspectRatio"] = nameOf(extAspectRatio, aspectRatioNames);
    object["extAspectTarget"] = extAspectTarget;
    object["upscale2D"] = nameOf(upscale2D, upscale2DNames);
    object["threePointFiltering"] = threePointFiltering;
    object["refreshRate"] = nameOf(refreshRate, refreshRateNames);
    object["refreshRateTarget"] = refreshRateTarget;
    object["internalColorFormat"] = nameOf(internalColorFormat, colorFormatNames);
    object["hardwareResolve"] = nameOf(hardwareResolve, hardwareResolveNames);
    object["idleWorkActive"] = idleWorkActive;
    object["developerMode"] = developerMode;
}

UserConfiguration UserConfiguration::readJson(const json& object) {
    if (!object.is_object()) wrongType("configuration", "object", object);
    // Starting from defaults is what lets absent keys keep their default values.
    UserConfiguration c;
    readKey(object, "graphicsAPI", [&](const json& v) { c.graphicsAPI = enumFrom(v, graphicsAPINames); });
    readKey(object, "resolution", [&](const json& v) { c.resolution = enumFrom(v, resolutionNames); });
    // A value of the wrong type throws out of readJson, while an unknown enumeration name does
    // not; it becomes value 0.
    readKey(object, "displayBuffering",
            [&](const json& v) { c.displayBuffering = readInteger<std::int32_t>("displayBuffering", v); });
    readKey(object, "antialiasing", [&](const json& v) { c.antialiasing = enumFrom(v, antialiasingNames); });
    readKey(object, "resolutionMultiplier",
            [&](const json& v) { c.resolutionMultiplier = readDouble("resolutionMultiplier", v); });
    readKey(object, "downsampleMultiplier",
            [&](const json& v) { c.downsampleMultiplier = readInteger<std::uint32_t>("downsampleMultiplier", v); });
    readKey(object, "filtering", [&](const json& v) { c.filtering = enumFrom(v, filteringNames); });
    readKey(object, "aspectRatio", [&](const json& v) { c.aspectRatio = enumFrom(v, aspectRatioNames); });
    readKey(object, "aspectTarget", [&](const json& v) { c.aspectTarget = readDouble("aspectTarget", v); });
    readKey(object, "extAspectRatio", [&](const json& v) { c.extAspectRatio = enumFrom(v, aspectRatioNames); });
    readKey(object, "extAspectTarget", [&](const json& v) { c.extAspectTarget = readDouble("extAspectTarget", v); });
    readKey(object, "upscale2D", [&](const json& v) { c.upscale2D = enumFrom(v, upscale2DNames); });
    readKey(object, "threePointFiltering",
            [&](const json& v) { c.threePointFiltering = readBool("threePointFiltering", v); });
    readKey(object, "refreshRate", [&](const json& v) { c.refreshRate = enumFrom(v, refreshRateNames); });
    readKey(object, "refreshRateTarget",
            [&](const json& v) { c.refreshRateTarget = readInteger<std::uint32_t>("refreshRateTarget", v); });
    readKey(object, "internalColorFormat",
            [&](const json& v) { c.internalColorFormat = enumFrom(v, colorFormatNames); });
    readKey(object, "hardwareResolve", [&](const json& v) { c.hardwareResolve = enumFrom(v, hardwareResolveNames); });
    readKey(object, "idleWorkActive", [&](const json& v) { c.idleWorkActive = readBool("idleWorkActive", v); });
    readKey(object, "developerMode", [&](const json& v) { c.developerMode = readBool("developerMode", v); });
    return c;
}

bool UserConfiguration::load(std::istream& stream) {
    try {
        // Malformed text throws json::parse_error, which the handler below catches.
        const json root = json::parse(stream);
        if (!root.is_object()) wrongType("the file's top level", "object", root);
        const auto found = root.find("configuration");
        *this = found != root.end() ? readJson(*found) : UserConfiguration();
    } catch (const json::exception& error) {
        std::fprintf(stderr, "JSON parsing error: %s\n", error.what());
        *this = UserConfiguration();
        return false;
    }
    // Once parsing succeeds, only badbit makes the load false; end-of-file and failbit do not.
    return !stream.bad();
}

bool UserConfiguration::save(std::ostream& stream) const {
    json configuration = json::object();
    writeJson(configuration);
    // Each inner pair becomes a key and value, so this builds the object {"configuration": {...}}.
    const json root = {{"configuration", std::move(configuration)}};
    stream << root.dump(4) << '\n';
    stream.flush();
    // Only badbit counts as a failed save.
    return !stream.bad();
}

void UserConfiguration::validate() {
    graphicsAPI = clampEnum(graphicsAPI, graphicsAPINames);
    // Metal is replaced because isGraphicsAPISupported rejects it.
    if (graphicsAPI == GraphicsAPI::Metal) graphicsAPI = GraphicsAPI::Automatic;
    resolution = clampEnum(resolution, resolutionNames);
    // Any positive value becomes 1, and zero or a negative value becomes 0.
    displayBuffering = displayBuffering > 0 ? 1 : 0;
    antialiasing = clampEnum(antialiasing, antialiasingNames);
    resolutionMultiplier = clampReal(resolutionMultiplier, kResolutionMultiplierMin, kResolutionMultiplierMax);
    // A multiplier of 0 becomes 1.
    downsampleMultiplier = std::clamp<std::uint32_t>(downsampleMultiplier, 1, kDownsampleMultiplierMax);
    filtering = clampEnum(filtering, filteringNames);
    aspectRatio = clampEnum(aspectRatio, aspectRatioNames);
    aspectTarget = clampReal(aspectTarget, kAspectTargetMin, kAspectTargetMax);
    extAspectRatio = clampEnum(extAspectRatio, aspectRatioNames);
    extAspectTarget = clampReal(extAspectTarget, kAspectTargetMin, kAspectTargetMax);
    upscale2D = clampEnum(upscale2D, upscale2DNames);
    refreshRate = clampEnum(refreshRate, refreshRateNames);
    refreshRateTarget = std::clamp(refreshRateTarget, kRefreshRateTargetMin, kRefreshRateTargetMax);
    internalColorFormat = clampEnum(internalColorFormat, colorFormatNames);
    hardwareResolve = clampEnum(hardwareResolve, hardwareResolveNames);
}

bool UserConfiguration::isGraphicsAPISupported(GraphicsAPI api) {
    return api != GraphicsAPI::Metal;
}

// Automatic resolves to Vulkan; every other value, Metal included, passes through unchanged.
UserConfiguration::GraphicsAPI UserConfiguration::resolveGraphicsAPI(GraphicsAPI api) {
    return api == GraphicsAPI::Automatic ? GraphicsAPI::Vulkan : api;
}

} // namespace Plix
