// "mod.json": every failure code with its detail, the parsed fields, the
// dependency-string syntax, the configuration schema, and the fixed messages
// of the mod system's result codes. Expected texts are the manifest format's
// and the message tables' own.

#include "drummet/mod_errors.h"
#include "drummet/mod_manifest.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <string>
#include <vector>

namespace {

using drummet::ModManifest;
using drummet::ModOpenError;

// A field of the manifest as raw JSON; a null value leaves the key out.
struct Field {
    // Both members point at text the caller owns; manifest_text keeps the pointers, so that text
    // must outlive the call.
    const char* key;
    const char* value;
};

// The smallest valid manifest, changed by `changes` (a changed key keeps its
// place; a new key is appended).
std::string manifest_text(std::initializer_list<Field> changes) {
    // The six base fields in written order; a change to one of these keys replaces its value in
    // place, so the output's key order stays fixed.
    std::vector<Field> fields = {
        {"game_id", R"("game")"},  {"id", R"("mod_a")"},      {"display_name", R"("Mod A")"},
        {"version", R"("1.2.3")"}, {"authors", R"(["Ann"])"}, {"minimum_recomp_version", R"("0.1.0")"},
    };
    // Changes apply in order, so a later change to the same key wins. A null value for a base key
    // drops it at output; a null value for a new key is appended and then skipped, adding nothing.
    for (const Field& change : changes) {
        auto same = std::find_if(fields.begin(), fields.end(),
                                 [&](const Field& f) { return std::string(f.key) == change.key; });
        if (same != fields.end()) {
            same->value = change.value;
        } else {
            fields.push_back(change);
        }
    }
    // A separator is added only once text holds more than the brace, so the first field written
    // gets none even if earlier fields were dropped: {{"id", nullptr}} gives {"game_id": "game",
    // "display_name": "Mod A", ...} with no stray comma.
    std::string text = "{";
    for (const Field& field : fields) {
        if (field.value == nullptr) continue;
        if (text.size() > 1) text += ", ";
        text += "\"" + std::string(field.key) + "\": " + field.value;
    }
    return text + "}";
}

// The string's bytes are handed over as a view sized by size(); the code returned is the result
// and detail the text that goes with it.
ModOpenError parse(const std::string& text, ModManifest& manifest, std::string& detail) {
    return drummet::parse_mod_manifest(manifest, {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()},
                                       detail);
}

// One expected refusal. Its detail names the field for type and missing-field codes, repeats the
// refused text for version and dependency codes, and places the fault for syntax codes.
struct FailureCase {
    const char* name;
    std::string text;
    ModOpenError error;
    const char* detail;
};

// Appends a config_schema whose options list is the given text: with_options("5") adds
// "config_schema": {"options": [5]}. The temporary string's c_str stays valid to the end of the
// full expression, which covers the whole manifest_text call.
std::string with_options(const char* options) {
    return manifest_text({{"config_schema", (std::string(R"({"options": [)") + options + "]}").c_str()}});
}

// Built once and shared by reference. The rows also fix the order of checks: an empty object
// reports game_id first, a second option is reported only after the first passes, and an option
// that is not an object is reported as missing its id.
const std::vector<FailureCase>& failure_cases() {
    static const std::vector<FailureCase> cases = {
        {"truncated document", R"({"game_id": "game")", ModOpenError::FailedToParseManifest,
         "line 1, column 19: expected ',' or '}', found the end of the file"},
        {"comment", "{/* note */ " + manifest_text({}).substr(1), ModOpenError::FailedToParseManifest,
         "line 1, column 2: expected a key in double quotes or '}', found '/' (JSON has no comments)"},
        {"array document", "[]", ModOpenError::InvalidManifestSchema, "the document is an array, not an object"},
        {"string document", R"("mod")", ModOpenError::InvalidManifestSchema, "the document is a string, not an object"},
        {"empty object", "{}", ModOpenError::MissingManifestField, "game_id"},
        {"no id", manifest_text({{"id", nullptr}}), ModOpenError::MissingManifestField, "id"},
        {"no display_name", manifest_text({{"display_name", nullptr}}), ModOpenError::MissingManifestField,
         "display_name"},
        {"no version", manifest_text({{"version", nullptr}}), ModOpenError::MissingManifestField, "version"},
        {"no authors", manifest_text({{"authors", nullptr}}), ModOpenError::MissingManifestField, "authors"},
        {"no minimum_recomp_version", manifest_text({{"minimum_recomp_version", nullptr}}),
         ModOpenError::MissingManifestField, "minimum_recomp_version"},
        {"game_id a number", manifest_text({{"game_id", "5"}}), ModOpenError::IncorrectManifestFieldType, "game_id"},
        {"description an array", manifest_text({{"description", "[]"}}), ModOpenError::IncorrectManifestFieldType,
         "description"},
        {"short_description a number", manifest_text({{"short_description", "1"}}),
         ModOpenError::IncorrectManifestFieldType, "short_description"},
        {"version a number", manifest_text({{"version", "1"}}), ModOpenError::IncorrectManifestFieldType, "version"},
        {"authors a string", manifest_text({{"authors", R"("Ann")"}}), ModOpenError::IncorrectManifestFieldType,
         "authors"},
        {"authors holding a number", manifest_text({{"authors", R"(["Ann", 2])"}}),
         ModOpenError::IncorrectManifestFieldType, "authors"},
        {"enabled_by_default a string", manifest_text({{"enabled_by_default", R"("yes")"}}),
         ModOpenError::IncorrectManifestFieldType, "enabled_by_default"},
        {"dependencies an object", manifest_text({{"dependencies", "{}"}}), ModOpenError::IncorrectManifestFieldType,
         "dependencies"},
        {"optional_dependencies holding a number", manifest_text({{"optional_dependencies", "[1]"}}),
         ModOpenError::IncorrectManifestFieldType, "optional_dependencies"},
        {"native_libraries an array", manifest_text({{"native_libraries", "[]"}}),
         ModOpenError::IncorrectManifestFieldType, "native_libraries"},
        {"native library exports a string", manifest_text({{"native_libraries", R"({"lib": "f"})"}}),
         ModOpenError::IncorrectManifestFieldType, "native_libraries"},
        {"native library export a number", manifest_text({{"native_libraries", R"({"lib": ["f", 1]})"}}),
         ModOpenError::IncorrectManifestFieldType, "native_libraries"},
        {"config_schema an array", manifest_text({{"config_schema", "[]"}}), ModOpenError::IncorrectManifestFieldType,
         "config_schema"},
        {"options an object", manifest_text({{"config_schema", R"({"options": {}})"}}),
         ModOpenError::IncorrectManifestFieldType, "options"},
        {"config_schema without options", manifest_text({{"config_schema", "{}"}}),
         ModOpenError::MissingConfigSchemaField, "options"},
        {"option without id", with_options(R"({"name": "N", "type": "String"})"),
         ModOpenError::MissingConfigSchemaField, "id"},
        {"option without name", with_options(R"({"id": "o", "type": "String"})"),
         ModOpenError::MissingConfigSchemaField, "name"},
        {"option without type", with_options(R"({"id": "o", "name": "N"})"), ModOpenError::MissingConfigSchemaField,
         "type"},
        {"option that is no object", with_options("5"), ModOpenError::MissingConfigSchemaField, "id"},
        {"option id a number", with_options(R"({"id": 5, "name": "N", "type": "String"})"),
         ModOpenError::IncorrectConfigSchemaType, "id"},
        {"option description a number", with_options(R"({"id": "o", "name": "N", "description": 1, "type": "String"})"),
         ModOpenError::IncorrectConfigSchemaType, "description"},
        {"type in lower case", with_options(R"({"id": "o", "name": "N", "type": "number"})"),
         ModOpenError::IncorrectConfigSchemaType, "type"},
        {"type a number", with_options(R"({"id": "o", "name": "N", "type": 2})"),
         ModOpenError::IncorrectConfigSchemaType, "type"},
        {"String default a number", with_options(R"({"id": "o", "name": "N", "type": "String", "default": 5})"),
         ModOpenError::IncorrectConfigSchemaType, "default"},
        {"Number min a string", with_options(R"({"id": "o", "name": "N", "type": "Number", "min": "0"})"),
         ModOpenError::IncorrectConfigSchemaType, "min"},
        {"Number step a boolean", with_options(R"({"id": "o", "name": "N", "type": "Number", "step": true})"),
         ModOpenError::IncorrectConfigSchemaType, "step"},
        {"Number precision a boolean", with_options(R"({"id": "o", "name": "N", "type": "Number", "precision": true})"),
         ModOpenError::IncorrectConfigSchemaType, "precision"},
        {"Number percent a number", with_options(R"({"id": "o", "name": "N", "type": "Number", "percent": 1})"),
         ModOpenError::IncorrectConfigSchemaType, "percent"},
        {"Number default a string", with_options(R"({"id": "o", "name": "N", "type": "Number", "default": "1"})"),
         ModOpenError::IncorrectConfigSchemaType, "default"},
        {"Enum options holding a number",
         with_options(R"({"id": "o", "name": "N", "type": "Enum", "options": ["a", 1]})"),
         ModOpenError::IncorrectConfigSchemaType, "options"},
        {"Enum default a number",
         with_options(R"({"id": "o", "name": "N", "type": "Enum", "options": ["a"], "default": 0})"),
         ModOpenError::IncorrectConfigSchemaType, "default"},
        {"Enum default not an option",
         with_options(R"({"id": "o", "name": "N", "type": "Enum", "options": ["a", "b"], "default": "c"})"),
         ModOpenError::InvalidConfigSchemaDefault, "default"},
        {"Enum default without options", with_options(R"({"id": "o", "name": "N", "type": "Enum", "default": "a"})"),
         ModOpenError::InvalidConfigSchemaDefault, "default"},
        {"second option bad after a good one",
         with_options(R"({"id": "a", "name": "A", "type": "String"}, {"id": "b", "name": "B", "type": "Bool"})"),
         ModOpenError::IncorrectConfigSchemaType, "type"},
        {"version of two numbers", manifest_text({{"version", R"("1.2")"}}), ModOpenError::InvalidVersionString, "1.2"},
        {"version with a bad suffix", manifest_text({{"version", R"("1.2.3beta")"}}),
         ModOpenError::InvalidVersionString, "1.2.3beta"},
        {"minimum version not a version", manifest_text({{"minimum_recomp_version", R"("latest")"}}),
         ModOpenError::InvalidMinimumRecompVersionString, "latest"},
        {"dependency id starting with a digit", manifest_text({{"dependencies", R"(["9lives"])"}}),
         ModOpenError::InvalidDependencyString, "9lives"},
        {"dependency id with a hyphen", manifest_text({{"dependencies", R"(["good", "bad-id:1.0.0"])"}}),
         ModOpenError::InvalidDependencyString, "bad-id:1.0.0"},
        {"dependency colon without version", manifest_text({{"dependencies", R"(["mod_b:"])"}}),
         ModOpenError::InvalidDependencyString, "mod_b:"},
        {"dependency colon without id", manifest_text({{"dependencies", R"([":1.0.0"])"}}),
         ModOpenError::InvalidDependencyString, ":1.0.0"},
        {"empty dependency", manifest_text({{"optional_dependencies", R"([""])"}}),
         ModOpenError::InvalidDependencyString, ""},
    };
    return cases;
}

// Every row is checked without stopping at a mismatch, and code and detail are compared apart, so
// a right code with a wrong detail still fails and names the row.
TEST(mod_manifest, every_failure_has_its_code_and_detail) {
    for (const FailureCase& row : failure_cases()) {
        ModManifest manifest;
        std::string detail;
        EXPECT_EQ(parse(row.text, manifest, detail), row.error) << row.name << ": " << row.text;
        EXPECT_EQ(detail, row.detail) << row.name;
    }
}

// The id names the mod's files (its configuration file), so it must be one
// plain file name: a name of at most 255 bytes, not "." or "..", with no
// separator and no NUL byte.
TEST(mod_manifest, mod_limits_ids_that_cannot_be_file_names_are_refused) {
    std::string umlauts; // 128 of them: "ü" is two bytes in UTF-8
    for (int i = 0; i < 128; ++i)
        umlauts += "\u00fc";
    const struct {
        std::string id;     // as written in the JSON text
        const char* detail; // empty: accepted
    } rows[] = {
        {"", "id is empty"},
        {"mods/a", "id holds a path separator"},
        {"/", "id holds a path separator"},
        {R"(mods\\a)", "id holds a path separator"},
        {".", R"(id is ".")"},
        {"..", R"(id is "..")"},
        {R"(a\u0000b)", "id holds a NUL byte"},
        {std::string(256, 'a'), "id is longer than 255 bytes"},
        {umlauts, "id is longer than 255 bytes"},
        {std::string(255, 'a'), ""},
        {umlauts.substr(2) + "a", ""}, // 127 umlauts and a letter: 255 bytes
        {"...", ""},
        {".hidden", ""},
        {"*", ""},
        {"mod a:b", ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.id);
        ModManifest manifest;
        std::string detail;
        const std::string id = "\"" + row.id + "\"";
        // A non-empty detail means refusal, which for every refused id here is
        // IncorrectManifestFieldType. An empty one means Good, and the detail must then stay empty
        // too.
        const ModOpenError want = *row.detail != 0 ? ModOpenError::IncorrectManifestFieldType : ModOpenError::Good;
        EXPECT_EQ(parse(manifest_text({{"id", id.c_str()}}), manifest, detail), want);
        EXPECT_EQ(detail, row.detail);
    }
}

TEST(mod_manifest, a_full_manifest_fills_every_field) {
    // Sets every key, some in edge forms: an unknown key, a repeated dependency id, a repeated
    // option id, native libraries written b before a, a String option carrying an options key, and
    // option fields left out of the last two options.
    const std::string text = R"({
        "game_id": "corvane", "id": "mod_full", "display_name": "Full Mod",
        "description": "Long text", "short_description": "Short",
        "version": "2.0.1-rc.1", "authors": ["Ann", "Bo"], "minimum_recomp_version": "1.0.0+build",
        "enabled_by_default": false,
        "dependencies": ["base_mod:1.2.3", "any_mod", "base_mod:9.9.9"],
        "optional_dependencies": ["*", "."],
        "native_libraries": {"b": ["f"], "a": []},
        "unknown_key": {"ignored": true},
        "config_schema": {"options": [
            {"id": "speed", "name": "Speed", "type": "Enum", "options": ["Slow", "Fast"], "default": "Fast"},
            {"id": "scale", "name": "Scale", "description": "How big", "type": "Number",
             "min": -1, "max": 18446744073709551615, "step": 0.5, "precision": 2.9, "percent": true, "default": 3},
            {"id": "label", "name": "Label", "type": "String", "default": "hi", "options": 5},
            {"id": "speed", "name": "Second speed", "type": "Enum"},
            {"id": "bare", "name": "Bare", "type": "Number"}
        ]}
    })";
    ModManifest manifest;
    std::string detail;
    ASSERT_EQ(parse(text, manifest, detail), ModOpenError::Good) << detail;
    EXPECT_TRUE(detail.empty());
    EXPECT_EQ(manifest.game_ids, std::vector<std::string>{"corvane"});
    EXPECT_EQ(manifest.id, "mod_full");
    EXPECT_EQ(manifest.display_name, "Full Mod");
    EXPECT_EQ(manifest.description, "Long text");
    EXPECT_EQ(manifest.short_description, "Short");
    // Version text splits into three numbers and a suffix that keeps its leading '-' or '+':
    // "2.0.1-rc.1" gives 2, 0, 1 and "-rc.1".
    EXPECT_EQ(manifest.version, (drummet::Version{2, 0, 1, "-rc.1"}));
    EXPECT_EQ(manifest.minimum_recomp_version, (drummet::Version{1, 0, 0, "+build"}));
    EXPECT_EQ(manifest.authors, (std::vector<std::string>{"Ann", "Bo"}));
    EXPECT_FALSE(manifest.enabled_by_default);

    // Required dependencies come first in written order, then the optional ones with their flag
    // set; a repeated id stays as its own entry.
    struct Dependency {
        const char* id;
        drummet::Version version;
        bool optional;
    } const dependencies[] = {
        {"base_mod", {1, 2, 3, ""}, false},
        {"any_mod", {}, false},
        {"base_mod", {9, 9, 9, ""}, false},
        {"*", {}, true},
        {".", {}, true},
    };
    ASSERT_EQ(manifest.dependencies.size(), std::size(dependencies));
    for (std::size_t i = 0; i < std::size(dependencies); ++i) {
        EXPECT_EQ(manifest.dependencies[i].mod_id, dependencies[i].id) << i;
        EXPECT_EQ(manifest.dependencies[i].version, dependencies[i].version) << i;
        EXPECT_EQ(manifest.dependencies[i].optional, dependencies[i].optional) << i;
    }
    // The index map keeps each id's first position: base_mod maps to 0, not 2, and the optional
    // ids follow at 3 and 4.
    EXPECT_EQ(manifest.dependency_indices,
              (std::unordered_map<std::string, std::uint64_t>{{"base_mod", 0}, {"any_mod", 1}, {"*", 3}, {".", 4}}));

    // Libraries come out in name order, a before b, not as written; an empty export list still
    // yields a library.
    ASSERT_EQ(manifest.native_libraries.size(), 2u);
    EXPECT_EQ(manifest.native_libraries[0].name, "a");
    EXPECT_TRUE(manifest.native_libraries[0].exports.empty());
    EXPECT_EQ(manifest.native_libraries[1].name, "b");
    EXPECT_EQ(manifest.native_libraries[1].exports, std::vector<std::string>{"f"});

    const auto& options = manifest.config_schema.options;
    ASSERT_EQ(options.size(), 5u);
    // As with dependencies, a repeated option id keeps its first index: speed maps to 0, while the
    // second speed stays in the list at 3, and bare is at 4.
    EXPECT_EQ(manifest.config_schema.option_indices,
              (std::unordered_map<std::string, std::uint64_t>{{"speed", 0}, {"scale", 1}, {"label", 2}, {"bare", 4}}));
    EXPECT_EQ(options[0].type, drummet::ConfigOptionType::Enum);
    const auto& speed = std::get<drummet::EnumOption>(options[0].data);
    EXPECT_EQ(speed.options, (std::vector<std::string>{"Slow", "Fast"}));
    // An Enum default is stored as the index of its text in the options: "Fast" is second, so 1.
    EXPECT_EQ(speed.default_index, 1u);
    EXPECT_EQ(options[1].description, "How big");
    const auto& scale = std::get<drummet::NumberOption>(options[1].data);
    EXPECT_EQ(scale.min, -1.0);
    // The max is read as a double; the literal here is a double too, so both are the same rounded
    // value.
    EXPECT_EQ(scale.max, 18446744073709551615.0);
    EXPECT_EQ(scale.step, 0.5);
    // Precision 2.9 is cut to 2.
    EXPECT_EQ(scale.precision, 2);
    EXPECT_TRUE(scale.percent);
    EXPECT_EQ(scale.default_value, 3.0);
    // The String option's options key, 5, is not read, so it raises no type error.
    EXPECT_EQ(std::get<drummet::StringOption>(options[2].data).default_value, "hi");
    EXPECT_EQ(options[3].name, "Second speed");
    const auto& second = std::get<drummet::EnumOption>(options[3].data);
    // An Enum with no options key gets an empty list and default index 0.
    EXPECT_TRUE(second.options.empty());
    EXPECT_EQ(second.default_index, 0u);
    const auto& bare = std::get<drummet::NumberOption>(options[4].data);
    // A Number with no min, max, step, precision, percent or default gets zero or false for each.
    EXPECT_EQ(bare.min, 0.0);
    EXPECT_EQ(bare.max, 0.0);
    EXPECT_EQ(bare.step, 0.0);
    EXPECT_EQ(bare.precision, 0);
    EXPECT_FALSE(bare.percent);
    EXPECT_EQ(bare.default_value, 0.0);
}

// Only the six base keys are given: enabled_by_default then defaults to true, and every other
// optional field is empty.
TEST(mod_manifest, absent_optional_keys_take_their_defaults) {
    ModManifest manifest;
    std::string detail;
    ASSERT_EQ(parse(manifest_text({}), manifest, detail), ModOpenError::Good);
    EXPECT_TRUE(manifest.enabled_by_default);
    EXPECT_EQ(manifest.description, "");
    EXPECT_EQ(manifest.short_description, "");
    EXPECT_TRUE(manifest.dependencies.empty());
    EXPECT_TRUE(manifest.native_libraries.empty());
    EXPECT_TRUE(manifest.config_schema.options.empty());
}

// Doubles beyond the range of a 32-bit precision saturate; converting them
// directly would be undefined behaviour (UBSan reports it).
TEST(mod_manifest, precision_truncates_toward_zero_and_saturates) {
    // Worked rows: 2.9 gives 2 and -0.5 gives 0, both cut toward zero; 2147483648, one past
    // INT_MAX, gives INT_MAX, and -2147483649, one below INT_MIN, gives INT_MIN; 1e300, -1e300 and
    // 18446744073709551615 saturate the same way.
    struct Row {
        const char* json;
        std::int32_t precision;
    } const rows[] = {
        {"2.9", 2},         {"-2.9", -2},        {"2147483647", INT_MAX},  {"2147483648", INT_MAX},
        {"1e300", INT_MAX}, {"-1e300", INT_MIN}, {"-2147483649", INT_MIN}, {"18446744073709551615", INT_MAX},
        {"-0.5", 0},
    };
    for (const Row& row : rows) {
        // Each value goes into the only option, a Number, so it is read back from options[0].
        const std::string option =
            std::string(R"({"id": "p", "name": "P", "type": "Number", "precision": )") + row.json + "}";
        ModManifest manifest;
        std::string detail;
        ASSERT_EQ(parse(with_options(option.c_str()), manifest, detail), ModOpenError::Good) << row.json;
        EXPECT_EQ(std::get<drummet::NumberOption>(manifest.config_schema.options[0].data).precision, row.precision)
            << row.json;
    }
}

// Per the rows, an id may not start with a digit, and "*" or "." stand alone as ids while "**" is
// refused. A colon must be followed by a full three-number version with an optional suffix. An
// empty id or version, a two-number version, a second colon, a space or a hyphen is refused.
TEST(mod_manifest, dependency_strings) {
    struct Row {
        const char* text;
        bool valid;
        const char* id;
        drummet::Version version;
    } const rows[] = {
        {"mod_b:1.2.3", true, "mod_b", {1, 2, 3, ""}},
        {"mod_b", true, "mod_b", {0, 0, 0, ""}},
        {"_x9:0.0.1-pre", true, "_x9", {0, 0, 1, "-pre"}},
        {"*", true, "*", {}},
        {".", true, ".", {}},
        {"*:1.0.0", true, "*", {1, 0, 0, ""}},
        {"9mod", false, "", {}},
        {"mod-b", false, "", {}},
        {"mod_b:", false, "", {}},
        {":1.2.3", false, "", {}},
        {"", false, "", {}},
        {"**", false, "", {}},
        {"mod b", false, "", {}},
        {"mod_b:1.2", false, "", {}},
        {"mod_b:1.2.3:4", false, "", {}},
    };
    for (const Row& row : rows) {
        // Filled with marker values first, so a refused string must leave every field as it was;
        // the optional flag stays true even on success because only the caller sets it.
        drummet::ManifestDependency dependency{"untouched", {7, 7, 7, "-x"}, true};
        EXPECT_EQ(drummet::parse_dependency_string(row.text, dependency), row.valid) << row.text;
        EXPECT_EQ(dependency.mod_id, row.valid ? row.id : "untouched") << row.text;
        EXPECT_EQ(dependency.version, (row.valid ? row.version : drummet::Version{7, 7, 7, "-x"})) << row.text;
        EXPECT_TRUE(dependency.optional) << "the caller sets the flag";
    }
}

// A raw code value and the exact message it must convert to.
struct MessageCase {
    std::int32_t value;
    const char* message;
};

// Codes 0 to 17 have fixed messages. 18, one past the last listed, and -1 fall to an unknown-code
// message ending in ": " and the number.
constexpr MessageCase open_messages[] = {
    {0, "Good"},
    {1, "Mod does not exist"},
    {2, "Mod is not a file or folder"},
    {3, "Error reading mod file(s)"},
    {4, "Mod is an invalid zip file"},
    {5, "Mod is missing a mod.json"},
    {6, "Failed to parse mod's mod.json"},
    {7, "Mod's mod.json has an invalid schema"},
    {8, "Incorrect type for field in mod.json"},
    {9, "Missing required field in config schema in mod.json"},
    {10, "Incorrect type for field in config schema in mod.json"},
    {11, "Invalid default for option in config schema in mod.json"},
    {12, "Invalid version string in mod.json"},
    {13, "Invalid minimum recomp version string in mod.json"},
    {14, "Invalid dependency string in mod.json"},
    {15, "Missing required field in mod.json"},
    {16, "Duplicate mod found"},
    {17, "Mod is for a different game"},
    {18, "Unknown mod opening error: 18"},
    {-1, "Unknown mod opening error: -1"},
};

// This table's unknown-code text has no colon before the number, unlike the opening table's, and
// each table is held to its own form.
constexpr MessageCase load_messages[] = {
    {0, "Good"},
    {1, "Invalid game"},
    {2, "Mod requires a newer version of this project"},
    {3, "Missing dependency"},
    {4, "Wrong dependency version"},
    {5, "Failed to load mod code"},
    {6, "ROM patch mod conflict"},
    {7, "Invalid ROM patch"},
    {8, "Unknown mod loading error 8"},
    {-3, "Unknown mod loading error -3"},
};

// Only codes 0 to 24 are listed; no unknown code is tried for this table.
constexpr MessageCase code_messages[] = {
    {0, "Good"},
    {1, "Code mod loading internal error"},
    {2, "Mod has a symbol file but no binary file"},
    {3, "Mod has a binary file but no symbol file"},
    {4, "Failed to parse mod symbol file"},
    {5, "Dependency is present in mod symbols but not in the manifest"},
    {6, "Failed to load offline mod library"},
    {7, "Failed to load mod library"},
    {8, "Failed to find native export"},
    {9, "Failed to recompile mod"},
    {10, "Reference symbol does not exist"},
    {11, "Imported function not found"},
    {12, "Event for callback not found"},
    {13, "Function to be replaced does not exist"},
    {14, "Function hooks are currently unavailable in this project"},
    {15, "Function to be hooked does not exist"},
    {16, "Function is not hookable"},
    {17, "Failed to find replacement function"},
    {18, "Attempted to replace a function that's been patched by the base recomp"},
    {19, "Conflicts with other mod"},
    {20, "Duplicate exports in mod"},
    {21, "Offline recompiled mod has a function hooked by another mod"},
    {22, "Mod DLL does not specify an API version"},
    {23, "Mod DLL has an unsupported API version"},
    {24, "Failed to read mod code file"},
};

// Each raw value is cast to its enum, including values with no enumerator, and the text is
// compared whole; the value is printed on failure to name the row.
TEST(mod_errors, every_code_converts_to_its_message) {
    for (const MessageCase& row : open_messages) {
        EXPECT_EQ(drummet::mod_open_error_to_string(static_cast<ModOpenError>(row.value)), row.message) << row.value;
    }
    for (const MessageCase& row : load_messages) {
        EXPECT_EQ(drummet::mod_load_error_to_string(static_cast<drummet::ModLoadError>(row.value)), row.message)
            << row.value;
    }
    for (const MessageCase& row : code_messages) {
        EXPECT_EQ(drummet::code_mod_load_error_to_string(static_cast<drummet::CodeModLoadError>(row.value)),
                  row.message)
            << row.value;
    }
}

} // namespace
