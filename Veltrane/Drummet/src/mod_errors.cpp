/*
 * Turns the three mod error enumerations into readable text for reports. Each enumeration has its
 * own table of messages, indexed by the enumerator's integer value. One shared template looks the
 * value up, and falls back to a prefix followed by the number when the value lies outside the
 * table. Position is the only link between a value and its text, so each table has to keep the
 * order of its enumerators.
 */
#include "drummet/mod_errors.h"

#include <array>
#include <string_view>

namespace drummet {

namespace {

// Index 0 is the Good text. Every later entry is the text for the enumerator whose integer value
// equals its index.
constexpr std::array<std::string_view, 18> open_messages = {
    "Good",
    "Mod does not exist",
    "Mod is not a file or folder",
    "Error reading mod file(s)",
    "Mod is an invalid zip file",
    "Mod is missing a mod.json",
    "Failed to parse mod's mod.json",
    "Mod's mod.json has an invalid schema",
    "Incorrect type for field in mod.json",
    "Missing required field in config schema in mod.json",
    "Incorrect type for field in config schema in mod.json",
    "Invalid default for option in config schema in mod.json",
    "Invalid version string in mod.json",
    "Invalid minimum recomp version string in mod.json",
    "Invalid dependency string in mod.json",
    "Missing required field in mod.json",
    "Duplicate mod found",
    "Mod is for a different game",
};

constexpr std::array<std::string_view, 8> load_messages = {
    "Good",
    "Invalid game",
    "Mod requires a newer version of this project",
    "Missing dependency",
    "Wrong dependency version",
    "Failed to load mod code",
    "ROM patch mod conflict",
    "Invalid ROM patch",
};

constexpr std::array<std::string_view, 25> code_messages = {
    "Good",
    "Code mod loading internal error",
    "Mod has a symbol file but no binary file",
    "Mod has a binary file but no symbol file",
    "Failed to parse mod symbol file",
    "Dependency is present in mod symbols but not in the manifest",
    "Failed to load offline mod library",
    "Failed to load mod library",
    "Failed to find native export",
    "Failed to recompile mod",
    "Reference symbol does not exist",
    "Imported function not found",
    "Event for callback not found",
    "Function to be replaced does not exist",
    "Function hooks are currently unavailable in this project",
    "Function to be hooked does not exist",
    "Function is not hookable",
    "Failed to find replacement function",
    "Attempted to replace a function that's been patched by the base recomp",
    "Conflicts with other mod",
    "Duplicate exports in mod",
    "Offline recompiled mod has a function hooked by another mod",
    "Mod DLL does not specify an API version",
    "Mod DLL has an unsupported API version",
    "Failed to read mod code file",
};

// Returns messages[value] when 0 <= value < N. Otherwise it returns the unknown prefix with the
// number appended; with N = 8, a value of 9 gives the prefix followed by "9", and -1 gives the
// prefix followed by "-1".
template <std::size_t N>
std::string message(const std::array<std::string_view, N>& messages, std::int32_t value, std::string_view unknown) {
    // The sign test runs first, so only non-negative values are converted to size_t for the bound
    // check.
    if (value >= 0 && static_cast<std::size_t>(value) < N)
        return std::string(messages[static_cast<std::size_t>(value)]);
    return std::string(unknown) + std::to_string(value);
}

} // namespace

std::string mod_open_error_to_string(ModOpenError error) {
    // An out-of-range value of 20 gives "Unknown mod opening error: 20".
    return message(open_messages, static_cast<std::int32_t>(error), "Unknown mod opening error: ");
}

std::string mod_load_error_to_string(ModLoadError error) {
    // An out-of-range value of 9 gives "Unknown mod loading error 9".
    return message(load_messages, static_cast<std::int32_t>(error), "Unknown mod loading error ");
}

std::string code_mod_load_error_to_string(CodeModLoadError error) {
    return message(code_messages, static_cast<std::int32_t>(error), "Unknown code mod loading error ");
}

} // namespace drummet
