#pragma once
// A mod's manifest "mod.json": what the mod is, what it needs, and the
// configuration options it offers.

#include "drummet/mod_errors.h"
#include "drummet/version.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

namespace drummet {

// The files of one opened mod, a zip container or a folder. Names are the
// plain names of files at the mod's root.
class ModFileHandle {
public:
    virtual ~ModFileHandle() = default;
    // The whole file; `found` false and no bytes when it is missing or cannot
    // be read in full.
    virtual std::vector<std::uint8_t> read_file(const std::string& name, bool& found) const = 0;
    virtual bool file_exists(const std::string& name) const = 0;
};

struct ManifestDependency {
    std::string mod_id;
    Version version; // the oldest version of that mod that satisfies this one
    bool optional = false;
};

struct NativeLibraryEntry {
    std::string name; // without extension
    std::vector<std::string> exports;
};

enum class ConfigOptionType : std::uint32_t {
    Enum = 1,
    Number = 2,
    String = 3,
};

struct EnumOption {
    std::vector<std::string> options;
    std::uint32_t default_index = 0;
};

struct NumberOption {
    double min = 0;
    double max = 0;
    double step = 0;
    std::int32_t precision = 0;
    bool percent = false;
    double default_value = 0;
};

struct StringOption {
    std::string default_value;
};

struct ConfigOption {
    std::string id;
    std::string name;
    std::string description;
    ConfigOptionType type = ConfigOptionType::Enum;
    std::variant<EnumOption, NumberOption, StringOption> data; // the record of `type`
};

struct ConfigSchema {
    std::vector<ConfigOption> options;
    // The first option of each id.
    std::unordered_map<std::string, std::uint64_t> option_indices;
};

// Movable, not copyable: it owns the mod's file handle.
struct ModManifest {
    std::filesystem::path path; // container or folder; empty for a mod held in memory
    std::vector<std::string> game_ids;
    std::string id;
    std::string display_name;
    std::string description;
    std::string short_description;
    std::vector<std::string> authors;
    std::vector<ManifestDependency> dependencies;                      // "dependencies", then "optional_dependencies"
    std::unordered_map<std::string, std::uint64_t> dependency_indices; // first entry of each id
    ConfigSchema config_schema;
    Version minimum_recomp_version;
    Version version;
    bool enabled_by_default = true;
    std::vector<NativeLibraryEntry> native_libraries;
    std::unique_ptr<ModFileHandle> file_handle;
};

// Fills `manifest` (which holds only its path and file handle) from the
// bytes of "mod.json". On failure returns the code and names the offending
// key or text in `detail`; the manifest is then partly filled and is meant to
// be discarded.
ModOpenError parse_mod_manifest(ModManifest& manifest, std::span<const std::uint8_t> text, std::string& detail);

// "id", "id:major.minor.patch[suffix]", "*" or ".". On success sets mod_id and
// version (0.0.0 for an id alone); on failure returns false and leaves `out`
// as it was. The caller sets `optional`.
bool parse_dependency_string(const std::string& text, ManifestDependency& out);

} // namespace drummet
