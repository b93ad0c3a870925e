#pragma once
// The value forms the preset readers share. Each raises the JSON library's
// own exceptions, as its typed getters would, on a value of the wrong kind,
// and its out-of-range error on a number its field cannot hold.

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include <nlohmann/json.hpp>

#include "interpret/render_math.h"

namespace Plix::preset_json {

using nlohmann::json;

// As the library's value-with-default does, a lookup in anything but an
// object is a type error.
inline void requireObject(const json& object) {
    if (!object.is_object()) {
        throw json::type_error::create(306, std::string("cannot use value() with ") + object.type_name(), &object);
    }
}

// A float field: any JSON number whose value a float keeps finite, rounded
// to the nearest float (as Python's struct.pack('f') rounds it, and refuses
// what it does). A larger one, 1e300, would become infinity, which JSON
// writes as null.
inline float number(const json& value) {
    if (!value.is_number()) {
        throw json::type_error::create(302, std::string("type must be number, but is ") + value.type_name(), &value);
    }
    // Past the largest float IEEE rounding gives infinity, never undefined.
    const float narrow = static_cast<float>(value.get<double>());
    if (!std::isfinite(narrow)) {
        throw json::out_of_range::create(406, "number overflow: " + value.dump() + " is no finite float", &value);
    }
    return narrow;
}

inline float valueNumber(const json& object, const char* key, float absent) {
    requireObject(object);
    const auto found = object.find(key);
    return found == object.end() ? absent : number(*found);
}

// Elements 0 to 2 (or 3) of an array; further elements are not read.
inline Float3 toFloat3(const json& value) { return {number(value.at(0)), number(value.at(1)), number(value.at(2))}; }
inline Float4 toFloat4(const json& value) {
    return {number(value.at(0)), number(value.at(1)), number(value.at(2)), number(value.at(3))};
}

inline Float3 valueFloat3(const json& object, const char* key, Float3 absent) {
    requireObject(object);
    const auto found = object.find(key);
    return found == object.end() ? absent : toFloat3(*found);
}

inline Float4 valueFloat4(const json& object, const char* key, Float4 absent) {
    requireObject(object);
    const auto found = object.find(key);
    return found == object.end() ? absent : toFloat4(*found);
}

// An integer field of type T: a JSON integer within T's range, or a
// floating-point number within it, cut to its integer part. Anything outside
// the range is refused (the library's own conversion would wrap an integer,
// 2^40 to 0 and -1 to 4294967295, and is undefined for a float).
template <typename T> T integer(const json& value) {
    using Limits = std::numeric_limits<T>;
    const auto refuse = [&value]() {
        return json::out_of_range::create(406,
                                          "number overflow: " + value.dump() + " is outside " +
                                              std::to_string(Limits::min()) + " to " + std::to_string(Limits::max()),
                                          &value);
    };
    if (value.is_number_float()) {
        const double number = value.get<double>();
        constexpr double low = Limits::is_signed ? double(Limits::min()) - 1.0 : -1.0;
        constexpr double high = double(Limits::max()) + 1.0;
        if (!(number > low && number < high)) throw refuse();
        return static_cast<T>(number);
    }
    if (value.is_number_unsigned()) {
        const std::uint64_t number = value.get<std::uint64_t>();
        if (number > static_cast<std::uint64_t>(Limits::max())) throw refuse();
        return static_cast<T>(number);
    }
    if (value.is_number_integer()) {
        const std::int64_t number = value.get<std::int64_t>();
        if (number < 0 ? (!Limits::is_signed || number < static_cast<std::int64_t>(Limits::min()))
                       : static_cast<std::uint64_t>(number) > static_cast<std::uint64_t>(Limits::max()))
            throw refuse();
        return static_cast<T>(number);
    }
    return value.get<T>(); // the library's type error
}

template <typename T> T valueInteger(const json& object, const char* key, T absent) {
    requireObject(object);
    const auto found = object.find(key);
    return found == object.end() ? absent : integer<T>(*found);
}

inline json floats(const Float3& value) { return json::array({value.x, value.y, value.z}); }
inline json floats(const Float4& value) { return json::array({value.x, value.y, value.z, value.w}); }

} // namespace Plix::preset_json
