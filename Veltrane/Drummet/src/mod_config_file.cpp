// A mod's configuration file in "mod_config": its stored option values.

#include "drummet/mod_storage.h"

#include "mod_json_file_private.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>

namespace drummet {

using json = nlohmann::json;

bool mod_id_names_config_file(const std::string& mod_id) {
    return mod_id.find_first_of(std::string("/\\:\0", 4)) == std::string::npos;
}

namespace {

// Two options of one id: the schema's index names the first, and the mod
// API reads through it, so only the first may store a value. A later one
// would put a value of its own kind, or an Enum index of its own entries,
// under the first one's id.
bool is_first_of_its_id(const ConfigSchema& schema, std::size_t index) {
    const auto found = schema.option_indices.find(schema.options[index].id);
    return found == schema.option_indices.end() || found->second == index;
}

std::optional<ConfigValue> stored_value(const ConfigOption& option, const json& value) {
    switch (option.type) {
    case ConfigOptionType::Enum: {
        const auto* entries = std::get_if<EnumOption>(&option.data);
        if (entries == nullptr || !value.is_string()) return std::nullopt;
        const auto& text = value.get_ref<const std::string&>();
        const auto match = std::find(entries->options.begin(), entries->options.end(), text);
        if (match == entries->options.end()) return std::nullopt;
        return ConfigValue{static_cast<std::uint32_t>(match - entries->options.begin())};
    }
    case ConfigOptionType::Number:
        if (!value.is_number()) return std::nullopt;
        return ConfigValue{value.get<double>()};
    case ConfigOptionType::String:
        if (!value.is_string()) return std::nullopt;
        return ConfigValue{value.get<std::string>()};
    }
    return std::nullopt;
}

// The JSON form of a stored value, or nothing when it does not fit its
// option: another kind, an Enum index past its entries, a Number that JSON
// cannot hold (it would be written as null).
std::optional<json> written_value(const ConfigOption& option, const ConfigValue& value) {
    switch (option.type) {
    case ConfigOptionType::Enum: {
        const auto* entries = std::get_if<EnumOption>(&option.data);
        const auto* index = std::get_if<std::uint32_t>(&value);
        if (entries == nullptr || index == nullptr || *index >= entries->options.size()) return std::nullopt;
        return json(entries->options[*index]);
    }
    case ConfigOptionType::Number: {
        const auto* number = std::get_if<double>(&value);
        if (number == nullptr || !std::isfinite(*number)) return std::nullopt;
        return json(*number);
    }
    case ConfigOptionType::String: {
        const auto* text = std::get_if<std::string>(&value);
        if (text == nullptr) return std::nullopt;
        return json(*text);
    }
    }
    return std::nullopt;
}

// The shortest text that reads back as `value`: 1e+300, not 1.0000000000000001e+300.
std::string number_text(double value) {
    char text[32];
    const auto written = std::to_chars(std::begin(text), std::end(text), value);
    return std::string(text, written.ptr);
}

std::string value_text(const ConfigOption& option, const ConfigValue& value) {
    if (const auto* number = std::get_if<double>(&value)) return number_text(*number);
    if (const auto* index = std::get_if<std::uint32_t>(&value)) {
        const auto* entries = std::get_if<EnumOption>(&option.data);
        if (entries != nullptr && *index < entries->options.size()) return "\"" + entries->options[*index] + "\"";
        return "entry " + std::to_string(*index);
    }
    return {};
}

void report_brought_into_range(const std::string& mod_id, const ConfigOption& option, const ConfigValue& stored,
                               const ConfigValue& used) {
    std::printf("Mod %s: the stored value %s of option \"%s\" is outside what the option allows; using %s\n",
                mod_id.c_str(), value_text(option, stored).c_str(), option.id.c_str(),
                value_text(option, used).c_str());
}

} // namespace

bool bring_into_range(const ConfigOption& option, ConfigValue& value) {
    if (auto* number = std::get_if<double>(&value)) {
        const auto* range = std::get_if<NumberOption>(&option.data);
        if (range == nullptr) return false;
        const bool was_nan = std::isnan(*number);
        double used = was_nan ? range->default_value : *number;
        // An option that leaves out "min" and "max" has the range [0, 0]; it
        // never meant every value to read as 0, so only a real range clamps.
        if (range->min < range->max) used = std::clamp(used, range->min, range->max);
        if (!was_nan && used == *number) return false;
        *number = used;
        return true;
    }
    if (auto* index = std::get_if<std::uint32_t>(&value)) {
        const auto* entries = std::get_if<EnumOption>(&option.data);
        if (entries == nullptr || *index < entries->options.size()) return false;
        const std::uint32_t last =
            entries->options.empty() ? 0 : static_cast<std::uint32_t>(entries->options.size() - 1);
        if (*index == last) return false;
        *index = last;
        return true;
    }
    return false;
}

bool read_mod_config(const std::filesystem::path& path, const std::string& mod_id, ConfigStorage& storage,
                     const ConfigSchema& schema) {
    if (!mod_id_names_config_file(mod_id)) return false;
    const std::optional<json> document = read_json_with_backup(path, mod_config_size_limit);
    if (!document || !document->is_object()) return false;
    const auto owner = document->find("mod_id");
    if (owner == document->end() || !owner->is_string() || owner->get_ref<const std::string&>() != mod_id) {
        return false;
    }
    const auto values = document->find("storage");
    if (values == document->end() || !values->is_object()) return false;

    for (std::size_t index = 0; index < schema.options.size(); ++index) {
        const ConfigOption& option = schema.options[index];
        if (!is_first_of_its_id(schema, index)) continue;
        const auto value = values->find(option.id);
        if (value == values->end()) continue;
        if (std::optional<ConfigValue> stored = stored_value(option, *value)) {
            // A hand-edited file may hold anything; the mod is only ever
            // given what its schema allows.
            const ConfigValue as_stored = *stored;
            if (bring_into_range(option, *stored)) report_brought_into_range(mod_id, option, as_stored, *stored);
            storage.insert_or_assign(option.id, std::move(*stored));
        }
    }
    return true;
}

bool write_mod_config(const std::filesystem::path& path, const std::string& mod_id, const Version& mod_version,
                      const Version& recomp_version, const ConfigStorage& storage, const ConfigSchema& schema) {
    if (!mod_id_names_config_file(mod_id)) return false;
    json document = json::object();
    document["mod_id"] = mod_id;
    document["mod_version"] = mod_version.to_string();
    document["recomp_version"] = recomp_version.to_string();
    document["storage"] = nullptr;
    for (const auto& [option_id, value] : storage) {
        const auto index = schema.option_indices.find(option_id);
        if (index == schema.option_indices.end() || index->second >= schema.options.size()) continue;
        if (std::optional<json> written = written_value(schema.options[index->second], value)) {
            document["storage"][option_id] = std::move(*written);
        }
    }
    return write_json_file(path, document, mod_config_size_limit);
}

} // namespace drummet
