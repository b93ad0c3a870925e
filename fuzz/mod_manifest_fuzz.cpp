// "mod.json" from a mod that anyone may have written: any bytes must give a
// manifest result code without a sanitizer finding, and a manifest that
// parses must hold together (indices point at the first entry of their id,
// each option's record matches its type, an Enum default lies among its
// entries).

#include "drummet/mod_manifest.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

void check(bool holds) {
    if (!holds) std::abort();
}

bool is_manifest_code(drummet::ModOpenError error) {
    const auto value = static_cast<std::int32_t>(error);
    return value == 0 || (value >= 6 && value <= 15);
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

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    drummet::ModManifest manifest;
    std::string detail;
    const drummet::ModOpenError result = drummet::parse_mod_manifest(manifest, {data, size}, detail);
    check(is_manifest_code(result));
    if (result != drummet::ModOpenError::Good) return 0;

    check(detail.empty());
    check(manifest.game_ids.size() == 1);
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
    return 0;
}
