// Parsing "mod.json" and its configuration schema.

#include "drummet/mod_manifest.h"

#include "drummet/file_names.h"

#include "json_syntax_private.h"
#include "mod_numbers_private.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <optional>

namespace drummet {

namespace {

using json = nlohmann::json;

// A manifest is a few kilobytes of text read at every start; one of many
// megabytes would cost the start-up its size several times over in memory.
constexpr std::uint64_t manifest_size_limit = std::uint64_t{1} << 20;
// Both the file read and the messages about it use this name.
constexpr const char* manifest_name = "mod.json";

// The typed getters: a present key of another JSON type gives
// IncorrectManifestFieldType, a missing required one MissingManifestField,
// both with the key as detail.

// One scalar field of JSON type `is_type`, or `default_value` when it is
// absent and not required.
template <typename Value, typename IsType>
ModOpenError get_scalar_field(Value& out, const json& object, const std::string& key, bool required,
                              std::string& detail, const Value& default_value, IsType is_type) {
    // Example: for key "description", not required, an absent key sets out to default_value and
    // returns Good. A present number sets the detail to "description" and returns
    // IncorrectManifestFieldType.
    const auto found = object.find(key);
    if (found == object.end()) {
        if (required) {
            detail = key;
            return ModOpenError::MissingManifestField;
        }
        out = default_value;
        return ModOpenError::Good;
    }
    if (!is_type(*found)) {
        detail = key;
        return ModOpenError::IncorrectManifestFieldType;
    }
    // `template` is needed because `found` depends on the json type. The type test has already
    // passed, so get<Value> converts a matching value.
    out = found->template get<Value>();
    return ModOpenError::Good;
}

// The default is the empty string unless a caller passes one.
ModOpenError get_string_field(std::string& out, const json& object, const std::string& key, bool required,
                              std::string& detail, const std::string& default_value = {}) {
    return get_scalar_field(out, object, key, required, detail, default_value,
                            [](const json& value) { return value.is_string(); });
}

// A version is always required. The caller picks the error for unparsable text, so "version" and
// "minimum_recomp_version" fail differently, and the detail is then the text rather than the key.
ModOpenError get_version_field(Version& out, const json& object, const std::string& key, std::string& detail,
                               ModOpenError invalid) {
    std::string text;
    const ModOpenError result = get_string_field(text, object, key, true, detail);
    if (result != ModOpenError::Good) return result;
    if (!Version::from_string(text, out)) {
        detail = text;
        return invalid;
    }
    return ModOpenError::Good;
}

// An absent optional key leaves `out` untouched. A non-string element empties `out` and names the
// key, so a partial list is never kept.
ModOpenError get_string_array_field(std::vector<std::string>& out, const json& object, const std::string& key,
                                    bool required, std::string& detail) {
    const auto found = object.find(key);
    if (found == object.end()) {
        if (!required) return ModOpenError::Good;
        detail = key;
        return ModOpenError::MissingManifestField;
    }
    if (!found->is_array()) {
        detail = key;
        return ModOpenError::IncorrectManifestFieldType;
    }
    out.clear();
    for (const json& element : *found) {
        if (!element.is_string()) {
            out.clear();
            detail = key;
            return ModOpenError::IncorrectManifestFieldType;
        }
        out.push_back(element.get<std::string>());
    }
    return ModOpenError::Good;
}

ModOpenError get_bool_field(bool& out, const json& object, const std::string& key, bool required, std::string& detail,
                            bool default_value) {
    return get_scalar_field(out, object, key, required, detail, default_value,
                            [](const json& value) { return value.is_boolean(); });
}

// Type names must match exactly, case included.
constexpr std::array<std::pair<std::string_view, ConfigOptionType>, 3> option_type_names = {{
    {"Enum", ConfigOptionType::Enum},
    {"Number", ConfigOptionType::Number},
    {"String", ConfigOptionType::String},
}};

// Inside an option a missing required key is MissingConfigSchemaField and a
// key of the wrong type IncorrectConfigSchemaType, the key being the detail.
struct OptionReader {
    // Both members are references, so the reader must not outlive the element or the detail string
    // it writes into.
    const json& option;
    std::string& detail;

    // Nothing when the key is absent; an error result when it has another type.
    template <typename Test> std::optional<const json*> get(const char* key, Test is_type, ModOpenError& result) const {
        const auto found = option.find(key);
        if (found == option.end()) return nullptr;
        if (!is_type(*found)) {
            detail = key;
            result = ModOpenError::IncorrectConfigSchemaType;
            return std::nullopt;
        }
        return &*found;
    }

    // A missing required key gives MissingConfigSchemaField. A missing optional key leaves `out`
    // as it was.
    ModOpenError string(std::string& out, const char* key, bool required) const {
        ModOpenError result = ModOpenError::Good;
        const auto value = get(
            key, [](const json& v) { return v.is_string(); }, result);
        if (!value) return result;
        if (*value == nullptr) {
            if (!required) return ModOpenError::Good;
            detail = key;
            return ModOpenError::MissingConfigSchemaField;
        }
        out = (*value)->get<std::string>();
        return ModOpenError::Good;
    }

    // An absent number leaves `out` unchanged, so the field keeps whatever the caller put there.
    // No number key is required.
    ModOpenError number(double& out, const char* key) const {
        ModOpenError result = ModOpenError::Good;
        const auto value = get(
            key, [](const json& v) { return v.is_number(); }, result);
        if (!value) return result;
        if (*value != nullptr) out = (*value)->get<double>();
        return ModOpenError::Good;
    }
};

// min, max and step are read in that order, stopping at the first one of the wrong type.
ModOpenError parse_number_option(const OptionReader& reader, NumberOption& number) {
    ModOpenError result = ModOpenError::Good;
    for (auto [key, field] :
         {std::pair{"min", &number.min}, std::pair{"max", &number.max}, std::pair{"step", &number.step}}) {
        if ((result = reader.number(*field, key)) != ModOpenError::Good) return result;
    }
    // precision starts at zero, so an absent precision stores saturate_to_i32(0).
    double precision = 0;
    if ((result = reader.number(precision, "precision")) != ModOpenError::Good) return result;
    number.precision = saturate_to_i32(precision);
    const auto percent = reader.get(
        "percent", [](const json& v) { return v.is_boolean(); }, result);
    // A non-boolean percent returns the error set by get. An absent one leaves the field
    // unchanged.
    if (!percent) return result;
    if (*percent != nullptr) number.percent = (*percent)->get<bool>();
    // default is read last, into the option's default_value.
    return reader.number(number.default_value, "default");
}

ModOpenError parse_enum_option(const OptionReader& reader, EnumOption& choices) {
    ModOpenError result = ModOpenError::Good;
    // The whole options key is refused if any entry is not a string.
    const auto is_string_array = [](const json& v) {
        return v.is_array() && std::all_of(v.begin(), v.end(), [](const json& e) { return e.is_string(); });
    };
    const auto options = reader.get("options", is_string_array, result);
    if (!options) return result;
    if (*options != nullptr) {
        for (const json& entry : **options)
            choices.options.push_back(entry.get<std::string>());
    }
    const auto chosen = reader.get(
        "default", [](const json& v) { return v.is_string(); }, result);
    if (!chosen) return result;
    // With no default, default_index stays as EnumOption was constructed.
    if (*chosen == nullptr) return ModOpenError::Good;
    const std::string& text = (*chosen)->get_ref<const std::string&>();
    // Example: options ["Low", "High"] with default "High" gives index 1. A default naming no
    // option gives InvalidConfigSchemaDefault, and so does any default when options is absent.
    const auto at = std::find(choices.options.begin(), choices.options.end(), text);
    if (at == choices.options.end()) {
        reader.detail = "default";
        return ModOpenError::InvalidConfigSchemaDefault;
    }
    choices.default_index = static_cast<std::uint32_t>(at - choices.options.begin());
    return ModOpenError::Good;
}

// Appends one option of "options" to the manifest's schema.
ModOpenError parse_config_schema(const json& element, ModManifest& manifest, std::string& detail) {
    // An element that is no object has none of the required keys (find
    // gives end() for anything but an object).
    const OptionReader reader{element, detail};
    ConfigOption option;
    ModOpenError result = ModOpenError::Good;
    // id, name, description and type are read in that order, so the first bad key is the one
    // reported.
    if ((result = reader.string(option.id, "id", true)) != ModOpenError::Good) return result;
    if ((result = reader.string(option.name, "name", true)) != ModOpenError::Good) return result;
    if ((result = reader.string(option.description, "description", false)) != ModOpenError::Good) return result;
    std::string type_name;
    if ((result = reader.string(type_name, "type", true)) != ModOpenError::Good) return result;
    const auto type = std::find_if(option_type_names.begin(), option_type_names.end(),
                                   [&](const auto& entry) { return entry.first == type_name; });
    // A type name outside the table is reported as the wrong type for the type key.
    if (type == option_type_names.end()) {
        detail = "type";
        return ModOpenError::IncorrectConfigSchemaType;
    }
    option.type = type->second;

    switch (option.type) {
    case ConfigOptionType::String: {
        StringOption text;
        if ((result = reader.string(text.default_value, "default", false)) != ModOpenError::Good) return result;
        option.data = std::move(text);
        break;
    }
    case ConfigOptionType::Number: {
        NumberOption number;
        if ((result = parse_number_option(reader, number)) != ModOpenError::Good) return result;
        option.data = number;
        break;
    }
    case ConfigOptionType::Enum: {
        EnumOption choices;
        if ((result = parse_enum_option(reader, choices)) != ModOpenError::Good) return result;
        option.data = std::move(choices);
        break;
    }
    }

    ConfigSchema& schema = manifest.config_schema;
    // try_emplace keeps the index of the first option with a given id, and the option is appended
    // either way.
    schema.option_indices.try_emplace(option.id, schema.options.size());
    schema.options.push_back(std::move(option));
    return ModOpenError::Good;
}

ModOpenError add_dependencies(ModManifest& manifest, const json& object, const std::string& key, bool optional,
                              std::string& detail) {
    std::vector<std::string> texts;
    // An absent key adds nothing. Entries are appended in order, and a bad string stops the loop
    // with that string as the detail.
    const ModOpenError result = get_string_array_field(texts, object, key, false, detail);
    if (result != ModOpenError::Good) return result;
    for (const std::string& text : texts) {
        ManifestDependency dependency;
        if (!parse_dependency_string(text, dependency)) {
            detail = text;
            return ModOpenError::InvalidDependencyString;
        }
        dependency.optional = optional;
        // The index map keeps the first entry for an id that is repeated within or across both
        // lists.
        manifest.dependency_indices.try_emplace(dependency.mod_id, manifest.dependencies.size());
        manifest.dependencies.push_back(std::move(dependency));
    }
    return ModOpenError::Good;
}

ModOpenError add_native_libraries(ModManifest& manifest, const json& object, std::string& detail) {
    const auto found = object.find("native_libraries");
    if (found == object.end()) return ModOpenError::Good;
    // Any problem inside the object is reported against the object's key.
    const auto wrong_type = [&] {
        detail = "native_libraries";
        return ModOpenError::IncorrectManifestFieldType;
    };
    if (!found->is_object()) return wrong_type();
    // nlohmann::json objects keep their keys sorted, so libraries are added in name order. Each
    // entry is appended before its exports are checked.
    for (const auto& [name, exports] : found->items()) {
        NativeLibraryEntry& library = manifest.native_libraries.emplace_back();
        library.name = name;
        if (!exports.is_array()) return wrong_type();
        for (const json& entry : exports) {
            if (!entry.is_string()) return wrong_type();
            library.exports.push_back(entry.get<std::string>());
        }
    }
    return ModOpenError::Good;
}

ModOpenError add_config_schema(ModManifest& manifest, const json& object, std::string& detail) {
    const auto found = object.find("config_schema");
    if (found == object.end()) return ModOpenError::Good;
    // The schema must be an object holding an options array. A missing options key is a schema
    // field error, while a wrong type is reported as a manifest field type error.
    if (!found->is_object()) {
        detail = "config_schema";
        return ModOpenError::IncorrectManifestFieldType;
    }
    const auto options = found->find("options");
    if (options == found->end()) {
        detail = "options";
        return ModOpenError::MissingConfigSchemaField;
    }
    if (!options->is_array()) {
        detail = "options";
        return ModOpenError::IncorrectManifestFieldType;
    }
    // Options are appended in order, stopping at the first one that fails.
    for (const json& option : *options) {
        const ModOpenError result = parse_config_schema(option, manifest, detail);
        if (result != ModOpenError::Good) return result;
    }
    return ModOpenError::Good;
}

// The id names the mod's configuration file and the mod's entries in the
// mod list, so it must be usable as one plain file name on any host. Why it
// is not, as a detail text; empty when it is.
std::string id_file_name_problem(std::string_view id) {
    const std::string problem = file_name_problem(id);
    // The text from file_name_problem gets the prefix "id " so the message names the field.
    return problem.empty() ? problem : "id " + problem;
}

// As the text of a message: "an array", "a string", ...
std::string json_type_name(const json& value) {
    // The kinds not listed, integer, unsigned and floating, fall to the default.
    switch (value.type()) {
    case json::value_t::array:
        return "an array";
    case json::value_t::string:
        return "a string";
    case json::value_t::boolean:
        return "a boolean";
    case json::value_t::null:
        return "null";
    case json::value_t::object:
        return "an object";
    default:
        return "a number";
    }
}

bool valid_mod_id(std::string_view id) {
    // These two ids are accepted as they stand; load_mod_code skips them among a program's
    // dependencies.
    if (id == "*" || id == ".") return true;
    const auto letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; };
    const auto digit = [](char c) { return c >= '0' && c <= '9'; };
    // Otherwise the id needs a letter or underscore first, then only letters, digits or
    // underscores. "my_mod2" passes, while "2mod" and "my-mod" fail.
    if (id.empty() || !letter(id.front())) return false;
    return std::all_of(id.begin() + 1, id.end(), [&](char c) { return letter(c) || digit(c); });
}

} // namespace

bool parse_dependency_string(const std::string& text, ManifestDependency& out) {
    if (text.empty()) return false;
    // Without a colon the whole text is the id and the version stays default-constructed. An empty
    // id, as in ":1.0.0", fails valid_mod_id.
    const std::size_t colon = text.find(':');
    const std::string_view id = std::string_view(text).substr(0, colon);
    if (!valid_mod_id(id)) return false;
    Version version;
    if (colon != std::string::npos && !Version::from_string(std::string_view(text).substr(colon + 1), version)) {
        return false;
    }
    // `out` is written only after both parts are valid, so a failure leaves it unchanged.
    out.mod_id = std::string(id);
    out.version = std::move(version);
    return true;
}

ModOpenError parse_mod_manifest(ModManifest& manifest, std::span<const std::uint8_t> text, std::string& detail) {
    // With exceptions off, bad JSON gives a discarded value instead of throwing, and comments are
    // not allowed.
    const json document = json::parse(text.begin(), text.end(), nullptr, false, false);
    if (document.is_discarded()) {
        detail = describe_json_syntax_error(text);
        return ModOpenError::FailedToParseManifest;
    }
    if (!document.is_object()) {
        detail = "the document is " + json_type_name(document) + ", not an object";
        return ModOpenError::InvalidManifestSchema;
    }

    ModOpenError result = ModOpenError::Good;
    std::string game_id;
    if ((result = get_string_field(game_id, document, "game_id", true, detail)) != ModOpenError::Good) return result;
    // The single game_id becomes the one entry of game_ids.
    manifest.game_ids.push_back(std::move(game_id));

    if ((result = get_string_field(manifest.id, document, "id", true, detail)) != ModOpenError::Good) return result;
    // The id is checked as a file name right after it is read.
    if (std::string problem = id_file_name_problem(manifest.id); !problem.empty()) {
        detail = std::move(problem);
        return ModOpenError::IncorrectManifestFieldType;
    }

    // Each entry pairs a field with its key and whether that key is required; display_name is the
    // only required one.
    const std::pair<std::string*, std::pair<const char*, bool>> strings[] = {
        {&manifest.display_name, {"display_name", true}},
        {&manifest.description, {"description", false}},
        {&manifest.short_description, {"short_description", false}},
    };
    for (const auto& [field, key] : strings) {
        if ((result = get_string_field(*field, document, key.first, key.second, detail)) != ModOpenError::Good) {
            return result;
        }
    }
    if ((result = get_version_field(manifest.version, document, "version", detail,
                                    ModOpenError::InvalidVersionString)) != ModOpenError::Good) {
        return result;
    }
    if ((result = get_string_array_field(manifest.authors, document, "authors", true, detail)) != ModOpenError::Good) {
        return result;
    }
    if ((result = get_version_field(manifest.minimum_recomp_version, document, "minimum_recomp_version", detail,
                                    ModOpenError::InvalidMinimumRecompVersionString)) != ModOpenError::Good) {
        return result;
    }
    // enabled_by_default is optional and is true when absent.
    if ((result = get_bool_field(manifest.enabled_by_default, document, "enabled_by_default", false, detail, true)) !=
        ModOpenError::Good) {
        return result;
    }
    // Required dependencies are added first, so the optional ones follow them in the dependency
    // list.
    if ((result = add_dependencies(manifest, document, "dependencies", false, detail)) != ModOpenError::Good) {
        return result;
    }
    if ((result = add_dependencies(manifest, document, "optional_dependencies", true, detail)) != ModOpenError::Good) {
        return result;
    }
    if ((result = add_native_libraries(manifest, document, detail)) != ModOpenError::Good) return result;
    // The fields are read in a fixed order and reading stops at the first failure, leaving the
    // fields read so far in the manifest.
    return add_config_schema(manifest, document, detail);
}

ModOpenError read_mod_manifest(ModManifest& manifest, bool& found, std::string& detail) {
    std::vector<std::uint8_t> bytes;
    const ModFileRead read = manifest.file_handle->read_file_within(manifest_name, manifest_size_limit, bytes);
    // found is false only for a missing file. That case returns Good with the manifest untouched,
    // leaving the choice to the caller.
    found = read != ModFileRead::missing;
    if (read == ModFileRead::missing) return ModOpenError::Good;
    // A manifest that exists but does not read is not a missing one: the mod
    // is refused as unreadable.
    if (read != ModFileRead::read) {
        // The detail describes the refusal with the file name and the size limit.
        detail = describe_mod_file_read(read, manifest_name, manifest_size_limit);
        return ModOpenError::FileError;
    }
    return parse_mod_manifest(manifest, bytes, detail);
}

} // namespace drummet
