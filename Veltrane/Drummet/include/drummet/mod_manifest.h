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

// How reading one file of a mod went.
enum class ModFileRead : std::uint8_t {
    read,
    missing,    // no such file (a folder of that name counts as none)
    too_large,  // larger than the reader's limit: refused before anything is allocated
    not_a_file, // a named pipe, a device: never opened for reading
    unreadable, // damaged, or changed since the mod was opened, or an I/O error
};

// No file of a mod is read when it is larger than this unless its reader
// sets a smaller limit: it bounds what a container's declared sizes can make
// the program allocate.
inline constexpr std::uint64_t mod_file_size_limit = std::uint64_t{512} << 20;

// The files of one opened mod, a zip container or a folder. Names are the
// plain names of files at the mod's root. A container is read through its
// file, so one changed on disk while the mod is open reads as unreadable.
class ModFileHandle {
public:
    virtual ~ModFileHandle() = default;
    // The whole file; `found` false and no bytes when it is missing or cannot
    // be read in full (read_file_within with mod_file_size_limit).
    virtual std::vector<std::uint8_t> read_file(const std::string& name, bool& found) const;
    virtual bool file_exists(const std::string& name) const = 0;
    // The whole file in `out` when it holds at most `limit` bytes (a limit
    // above mod_file_size_limit counts as that); `out` is emptied on every
    // other result.
    virtual ModFileRead read_file_within(const std::string& name, std::uint64_t limit,
                                         std::vector<std::uint8_t>& out) const = 0;
};

// Why the file `name` of a mod did not read, as a detail text that names it:
// "mod.json is larger than 1 MiB". Empty for ModFileRead::read.
std::string describe_mod_file_read(ModFileRead result, const std::string& name, std::uint64_t limit);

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
// be discarded. An "id" that could not be a plain file name (empty, a NUL
// byte, a slash or backslash, "." or "..", over 255 bytes) is refused as
// IncorrectManifestFieldType, `detail` saying why ("id holds a path
// separator"). Text that is not JSON gives FailedToParseManifest with the
// place and the fault as `detail` ("line 3, column 5: expected ',' or '}',
// found ']'"), a document that is no object InvalidManifestSchema with what
// it is ("the document is an array, not an object").
ModOpenError parse_mod_manifest(ModManifest& manifest, std::span<const std::uint8_t> text, std::string& detail);

// Reads "mod.json" through the manifest's file handle and parses it.
// `found` is false, and the result Good, when the mod has none. A manifest
// over 1 MiB (refused before anything is allocated for it), one that is no
// regular file, and one that does not read in full give FileError with
// `detail` saying why ("mod.json is larger than 1 MiB").
ModOpenError read_mod_manifest(ModManifest& manifest, bool& found, std::string& detail);

// "id", "id:major.minor.patch[suffix]", "*" or ".". On success sets mod_id and
// version (0.0.0 for an id alone); on failure returns false and leaves `out`
// as it was. The caller sets `optional`.
bool parse_dependency_string(const std::string& text, ManifestDependency& out);

} // namespace drummet
