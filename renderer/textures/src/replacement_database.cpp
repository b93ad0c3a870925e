#include "textures/replacement_database.h"

#include <nlohmann/json.hpp>

#include <array>
#include <cmath>
#include <cstdio>
#include <limits>
#include <ostream>
#include <string_view>

namespace Plix {

namespace {

using json = nlohmann::json;

// Each enumeration's JSON texts by value; value 0 is also what any other
// JSON value reads as, and what a value outside the table is written as.
template <typename Enum, std::size_t N> struct NameTable { std::array<const char*, N> names; };

constexpr NameTable<ReplacementAutoPath, 2> autoPathNames{{"plix", "rice"}};
constexpr NameTable<ReplacementOperation, 4> operationNames{{"preload", "stream", "stall", "auto"}};
constexpr NameTable<ReplacementShift, 3> shiftNames{{"none", "half", "auto"}};

template <typename Enum, std::size_t N> const char* nameOf(Enum value, const NameTable<Enum, N>& table) {
    const auto index = static_cast<std::size_t>(value);
    return index < N ? table.names[index] : table.names[0];
}

template <typename Enum, std::size_t N> Enum enumFrom(const json& value, const NameTable<Enum, N>& table) {
    if (value.is_string()) {
        const std::string& name = value.get_ref<const std::string&>();
        for (std::size_t i = 0; i < N; i++) {
            if (name == table.names[i]) return static_cast<Enum>(i);
        }
    }
    return static_cast<Enum>(0);
}

[[noreturn]] void wrongType(std::string_view key, const char* expected, const json& value) {
    throw json::type_error::create(302,
                                   "type must be " + std::string(expected) + ", but is " + value.type_name() + " (\"" +
                                       std::string(key) + "\")",
                                   nullptr);
}

const json* member(const json& object, const char* key) {
    const auto found = object.find(key);
    return found != object.end() ? &*found : nullptr;
}

const json& objectValue(std::string_view key, const json& value) {
    if (!value.is_object()) wrongType(key, "object", value);
    return value;
}

const json& arrayValue(std::string_view key, const json& value) {
    if (!value.is_array()) wrongType(key, "array", value);
    return value;
}

std::string stringValue(std::string_view key, const json& value) {
    if (!value.is_string()) wrongType(key, "string", value);
    return value.get<std::string>();
}

// Integers keep their low 32 bits, fractions are truncated toward zero (and
// then keep their low 32 bits too, so that no double out of range is ever
// converted), booleans are 0 and 1.
std::uint32_t u32Value(std::string_view key, const json& value) {
    if (value.is_number_unsigned()) return static_cast<std::uint32_t>(value.get<std::uint64_t>());
    if (value.is_number_integer()) return static_cast<std::uint32_t>(value.get<std::int64_t>());
    if (value.is_number_float()) {
        const double truncated = std::trunc(value.get<double>());
        if (!std::isfinite(truncated)) return 0;
        double low = std::fmod(truncated, 4294967296.0);
        if (low < 0) low += 4294967296.0;
        return static_cast<std::uint32_t>(low);
    }
    if (value.is_boolean()) return value.get<bool>() ? 1 : 0;
    wrongType(key, "number", value);
}

std::string stringOr(const json& object, const char* key, std::string fallback = {}) {
    const json* value = member(object, key);
    return value != nullptr ? stringValue(key, *value) : fallback;
}

std::uint32_t u32Or(const json& object, const char* key, std::uint32_t fallback) {
    const json* value = member(object, key);
    return value != nullptr ? u32Value(key, *value) : fallback;
}

template <typename Enum, std::size_t N>
Enum enumOr(const json& object, const char* key, const NameTable<Enum, N>& table, Enum fallback) {
    const json* value = member(object, key);
    return value != nullptr ? enumFrom(*value, table) : fallback;
}

// Wildcards are matched against paths with '/' separators.
std::string wildcardWithSlashes(std::string text) {
    for (char& c : text) {
        if (c == '\\') c = '/';
    }
    return text;
}

ReplacementConfiguration readConfiguration(const json& object) {
    ReplacementConfiguration configuration;
    configuration.configurationVersion = u32Or(object, "configurationVersion", 1);
    configuration.autoPath = enumOr(object, "autoPath", autoPathNames, ReplacementAutoPath::Plix);
    configuration.defaultOperation = enumOr(object, "defaultOperation", operationNames, ReplacementOperation::Stream);
    // Databases laid out before version 3 had no shift by default.
    const ReplacementShift shiftDefault =
        configuration.configurationVersion >= 3 ? ReplacementShift::Half : ReplacementShift::None;
    configuration.defaultShift = enumOr(object, "defaultShift", shiftNames, shiftDefault);
    configuration.hashVersion = u32Or(object, "hashVersion", 1);
    return configuration;
}

ReplacementTexture readTexture(const json& element) {
    objectValue("textures", element);
    ReplacementTexture texture;
    texture.path = stringOr(element, "path");
    if (const json* hashes = member(element, "hashes")) {
        objectValue("hashes", *hashes);
        // "plixv1" is the older name of "plix": read, never written.
        const json* plix = member(*hashes, "plix");
        if (plix == nullptr) plix = member(*hashes, "plixv1");
        if (plix != nullptr) texture.hashes.plix = stringValue("plix", *plix);
        texture.hashes.rice = stringOr(*hashes, "rice");
    }
    texture.operation = enumOr(element, "operation", operationNames, ReplacementOperation::Auto);
    texture.shift = enumOr(element, "shift", shiftNames, ReplacementShift::Auto);
    return texture;
}

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

} // namespace

std::string hashToString(std::uint64_t hash) {
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash));
    return text;
}

std::uint64_t stringToHash(const std::string& text) {
    std::size_t at = 0;
    while (at < text.size() && isBlank(text[at]))
        at++;
    bool negative = false;
    if (at < text.size() && (text[at] == '+' || text[at] == '-')) negative = text[at++] == '-';
    // The prefix counts only when a digit follows; "0x" alone is the digit 0.
    if (at + 2 < text.size() && text[at] == '0' && (text[at + 1] == 'x' || text[at + 1] == 'X') &&
        hexDigit(text[at + 2]) >= 0) {
        at += 2;
    }
    std::uint64_t value = 0;
    bool overflow = false;
    for (; at < text.size() && hexDigit(text[at]) >= 0; at++) {
        if (value > std::numeric_limits<std::uint64_t>::max() >> 4) overflow = true;
        value = value << 4 | static_cast<std::uint64_t>(hexDigit(text[at]));
    }
    if (overflow) return std::numeric_limits<std::uint64_t>::max();
    return negative ? 0 - value : value;
}

std::uint32_t ReplacementDatabase::addReplacement(const ReplacementTexture& texture) {
    const std::uint64_t key = stringToHash(texture.hashes.plix);
    const auto found = textureIndex.find(key);
    if (found != textureIndex.end()) {
        ReplacementTexture& entry = textures[found->second];
        if (&entry != &texture) entry = texture;
        return found->second;
    }
    const auto index = static_cast<std::uint32_t>(textures.size());
    textureIndex[key] = index;
    textures.push_back(texture);
    return index;
}

ReplacementTexture ReplacementDatabase::getReplacement(std::uint64_t hash) const {
    const auto found = textureIndex.find(hash);
    return found != textureIndex.end() ? textures[found->second] : ReplacementTexture();
}

void ReplacementDatabase::rebuildTextureIndex() {
    textureIndex.clear();
    for (std::size_t i = 0; i < textures.size(); i++) {
        if (!textures[i].hashes.plix.empty())
            textureIndex[stringToHash(textures[i].hashes.plix)] = static_cast<std::uint32_t>(i);
    }
}

void from_json(const json& value, ReplacementDatabase& database) {
    objectValue("plix.json", value);
    // Built aside, so that a throw leaves the caller's database as it was.
    ReplacementDatabase read;
    if (const json* configuration = member(value, "configuration"))
        read.configuration = readConfiguration(objectValue("configuration", *configuration));
    if (const json* textures = member(value, "textures")) {
        for (const json& element : arrayValue("textures", *textures))
            read.textures.push_back(readTexture(element));
    }
    if (const json* filters = member(value, "operationFilters")) {
        for (const json& element : arrayValue("operationFilters", *filters)) {
            objectValue("operationFilters", element);
            read.operationFilters.push_back(
                {wildcardWithSlashes(stringOr(element, "wildcard")),
                 enumOr(element, "operation", operationNames, ReplacementOperation::Stream)});
        }
    }
    if (const json* filters = member(value, "shiftFilters")) {
        for (const json& element : arrayValue("shiftFilters", *filters)) {
            objectValue("shiftFilters", element);
            read.shiftFilters.push_back({wildcardWithSlashes(stringOr(element, "wildcard")),
                                         enumOr(element, "shift", shiftNames, ReplacementShift::Half)});
        }
    }
    if (const json* extraFiles = member(value, "extraFiles")) {
        for (const json& element : arrayValue("extraFiles", *extraFiles))
            read.extraFiles.push_back(stringValue("extraFiles", element));
    }
    read.rebuildTextureIndex();
    // The file's version only chose the shift default above.
    read.configuration.configurationVersion = 3;
    database = std::move(read);
}

void to_json(json& value, const ReplacementDatabase& database) {
    const ReplacementConfiguration& configuration = database.configuration;
    json textures = json::array();
    for (const ReplacementTexture& texture : database.textures) {
        json entry = {{"path", texture.path},
                      {"hashes", {{"plix", texture.hashes.plix}, {"rice", texture.hashes.rice}}}};
        if (texture.operation != ReplacementOperation::Auto)
            entry["operation"] = nameOf(texture.operation, operationNames);
        if (texture.shift != ReplacementShift::Auto) entry["shift"] = nameOf(texture.shift, shiftNames);
        textures.push_back(std::move(entry));
    }
    json operationFilters = json::array();
    for (const ReplacementOperationFilter& filter : database.operationFilters)
        operationFilters.push_back(
            {{"wildcard", filter.wildcard}, {"operation", nameOf(filter.operation, operationNames)}});
    json shiftFilters = json::array();
    for (const ReplacementShiftFilter& filter : database.shiftFilters)
        shiftFilters.push_back({{"wildcard", filter.wildcard}, {"shift", nameOf(filter.shift, shiftNames)}});
    json extraFiles = json::array();
    for (const std::string& file : database.extraFiles)
        extraFiles.push_back(file);

    value = json::object();
    value["configuration"] = {{"configurationVersion", std::uint32_t(3)},
                              {"autoPath", nameOf(configuration.autoPath, autoPathNames)},
                              {"defaultOperation", nameOf(configuration.defaultOperation, operationNames)},
                              {"defaultShift", nameOf(configuration.defaultShift, shiftNames)},
                              {"hashVersion", configuration.hashVersion}};
    value["textures"] = std::move(textures);
    value["operationFilters"] = std::move(operationFilters);
    value["shiftFilters"] = std::move(shiftFilters);
    value["extraFiles"] = std::move(extraFiles);
}

bool ReplacementDatabase::save(std::ostream& stream) const {
    try {
        // The default object type keeps its keys sorted; text that is not
        // UTF-8 makes dump throw.
        stream << json(*this).dump(4) << '\n';
        stream.flush();
    } catch (const json::exception& error) {
        std::fprintf(stderr, "JSON writing error: %s\n", error.what());
        return false;
    }
    return !stream.bad();
}

} // namespace Plix
