// A mod's configuration file in "mod_config", as anything may have left it
// there: any bytes, in the file or in its ".bak" copy, must read without a
// sanitizer finding into values that fit the schema (only its ids, the first
// option of each id, each value of its option's kind, Enum indices within the
// entries); values that read are written back and read again unchanged.
//
// Inputs are laid out as json_file_inputs.h says, at the 1 MiB limit.

#include "drummet/mod_storage.h"
#include "json_file_inputs.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

namespace {

using namespace fuzz_json;
using drummet::ConfigOption;
using drummet::ConfigOptionType;
using drummet::ConfigStorage;
using drummet::ConfigValue;

const fs::path& folder() {
    static const ScratchFolder scratch("mod_config_fuzz");
    return scratch.path;
}

// Options of each kind, an Enum without entries, and a second "speed" of
// another kind that must never store under the first one's id.
drummet::ConfigSchema make_schema() {
    drummet::ConfigSchema schema;
    const auto add = [&](std::string id, ConfigOptionType type, decltype(ConfigOption::data) data) {
        schema.option_indices.try_emplace(id, schema.options.size());
        schema.options.push_back({std::move(id), "name", "", type, std::move(data)});
    };
    add("speed", ConfigOptionType::Enum, drummet::EnumOption{{"Slow", "Fast", "", "Ünï", "Fast"}, 0});
    add("scale", ConfigOptionType::Number, drummet::NumberOption{});
    add("name", ConfigOptionType::String, drummet::StringOption{"none"});
    add("none", ConfigOptionType::Enum, drummet::EnumOption{});
    add("speed", ConfigOptionType::Number, drummet::NumberOption{});
    return schema;
}

const drummet::ConfigSchema& schema() {
    static const drummet::ConfigSchema made = make_schema();
    return made;
}

void check_fits_schema(const ConfigStorage& storage) {
    for (const auto& [id, value] : storage) {
        const auto index = schema().option_indices.find(id);
        check(index != schema().option_indices.end());
        const ConfigOption& option = schema().options[index->second];
        switch (option.type) {
        case ConfigOptionType::Enum:
            check(std::holds_alternative<std::uint32_t>(value) &&
                  std::get<std::uint32_t>(value) < std::get<drummet::EnumOption>(option.data).options.size());
            break;
        case ConfigOptionType::Number:
            check(std::holds_alternative<double>(value));
            break;
        case ConfigOptionType::String:
            check(std::holds_alternative<std::string>(value));
            break;
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::size_t limit = drummet::mod_config_size_limit;
    Input input;
    if (!split_input(data, size, limit, input)) return 0;
    const fs::path path = folder() / "tuned.json";
    lay_out(input, path, limit, "{\"mod_id\": ", R"({"mod_id": "tuned", "storage": {"scale": 0.5}})");

    ConfigStorage storage;
    const bool read = drummet::read_mod_config(path, "tuned", storage, schema());
    check_fits_schema(storage);
    if (!read) {
        check(storage.empty());
        return 0;
    }
    if (input.padded > limit && input.layout == Layout::file_with_good_backup) {
        // Past the limit the file is not read: the backup is.
        check(storage.size() == 1 && std::get<double>(storage.at("scale")) == 0.5);
    }

    const fs::path again = folder() / "again.json";
    remove_with_backup(again);
    // Indented, the values may no longer fit the limit: then nothing is written.
    if (!drummet::write_mod_config(again, "tuned", {1, 0, 0, "-fuzz"}, {}, storage, schema())) {
        check(!fs::exists(again));
        return 0;
    }
    ConfigStorage storage_again;
    const bool read_again = drummet::read_mod_config(again, "tuned", storage_again, schema());
    check(read_again == !storage.empty());
    check(storage_again == storage);
    return 0;
}
