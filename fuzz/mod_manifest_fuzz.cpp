// "mod.json" from a mod that anyone may have written, read from a mod folder
// as the scan reads it: any bytes must give a manifest result code without a
// sanitizer finding, and a manifest that parses must hold together (its id
// is a plain file name, indices point at the first entry of their id, each
// option's record matches its type, an Enum default lies among its entries).
//
// Some inputs are laid out at the manifest's 1 MiB limit: padded with
// spaces to exactly the limit they must parse as they do unpadded, and one
// byte past it they must be refused before anything is read.

#include "drummet/mod_manifest.h"
#include "mod_file_handles_private.h"

#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

namespace fs = std::filesystem;

// The limit the mod system states for "mod.json".
constexpr std::size_t manifest_limit = 1 << 20;

void check(bool holds) {
    if (!holds) std::abort();
}

bool is_manifest_code(drummet::ModOpenError error) {
    const auto value = static_cast<std::int32_t>(error);
    return value == 0 || (value >= 6 && value <= 15);
}

bool is_plain_file_name(const std::string& name) {
    return !name.empty() && name.size() <= 255 && name != "." && name != ".." &&
           name.find_first_of(std::string("/\\\0", 3)) == std::string::npos;
}

template <typename Entries, typename Id>
void check_first_of_each_id(const Entries& entries, const auto& indices, Id id_of) {
    for (const auto& [id, index] : indices) {
        check(index < entries.size() && id_of(entries[index]) == id);
        for (std::size_t i = 0; i < index; ++i)
            check(id_of(entries[i]) != id);
    }
    for (const auto& entry : entries)
        check(indices.contains(id_of(entry)));
}

void check_parsed(const drummet::ModManifest& manifest, const std::string& detail) {
    check(detail.empty());
    check(manifest.game_ids.size() == 1);
    check(is_plain_file_name(manifest.id));
    check_first_of_each_id(manifest.dependencies, manifest.dependency_indices,
                           [](const drummet::ManifestDependency& d) { return d.mod_id; });
    const drummet::ConfigSchema& schema = manifest.config_schema;
    check_first_of_each_id(schema.options, schema.option_indices, [](const drummet::ConfigOption& o) { return o.id; });
    for (const drummet::ConfigOption& option : schema.options) {
        check(option.data.index() + 1 == static_cast<std::size_t>(option.type));
        if (const auto* choices = std::get_if<drummet::EnumOption>(&option.data)) {
            check(choices->default_index == 0 || choices->default_index < choices->options.size());
        }
    }
}

// The mod folder every input is written into, removed when the run ends.
struct ScratchFolder {
    fs::path path;
    ScratchFolder() {
        std::string pattern = (fs::temp_directory_path() / "mod_manifest_fuzz_XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) std::abort();
        path = pattern;
    }
    ~ScratchFolder() {
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
};

const fs::path& mod_folder() {
    static const ScratchFolder folder;
    return folder.path;
}

// The input as "mod.json", padded to `size` bytes: with spaces, or (past the
// limit, where nothing may be read) as a sparse tail.
void write_manifest(const std::uint8_t* data, std::size_t size, std::size_t padded) {
    const fs::path path = mod_folder() / "mod.json";
    {
        std::ofstream file(path, std::ios::binary | std::ios::trunc);
        file.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
        if (padded > size && padded <= manifest_limit) file << std::string(padded - size, ' ');
    }
    if (padded > manifest_limit) fs::resize_file(path, padded);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > manifest_limit) return 0;
    // A few inputs of each kind; the others as they are.
    const std::size_t padded = size % 32 == 0 ? manifest_limit : size % 32 == 1 ? manifest_limit + 1 : size;
    write_manifest(data, size, padded);

    drummet::ModManifest manifest;
    drummet::ModOpenError opened = drummet::ModOpenError::Good;
    manifest.file_handle = std::make_unique<drummet::LooseModFileHandle>(mod_folder(), opened);
    check(opened == drummet::ModOpenError::Good);
    bool found = false;
    std::string detail;
    const drummet::ModOpenError result = drummet::read_mod_manifest(manifest, found, detail);
    check(found);
    if (padded > manifest_limit) {
        check(result == drummet::ModOpenError::FileError && detail == "mod.json is larger than 1 MiB");
        return 0;
    }
    check(is_manifest_code(result));
    if (padded != size) {
        // Trailing spaces are JSON whitespace: the verdict of the bytes alone.
        drummet::ModManifest alone;
        std::string alone_detail;
        check(drummet::parse_mod_manifest(alone, {data, size}, alone_detail) == result && alone_detail == detail);
    }
    if (result == drummet::ModOpenError::Good) check_parsed(manifest, detail);
    return 0;
}
