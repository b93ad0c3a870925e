#pragma once
// The value forms the preset readers share. Each raises the JSON library's
// own exceptions, as its typed getters would, on a value of the wrong kind.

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

inline float number(const json& value) {
    if (!value.is_number()) {
        throw json::type_error::create(302, std::string("type must be number, but is ") + value.type_name(), &value);
    }
    return value.get<float>();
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

// An integer of type T as the library converts it, except that a
// floating-point number outside T's range is refused: the library's own
// conversion of one is undefined.
template <typename T> T integer(const json& value) {
    if (value.is_number_float()) {
        const double number = value.get<double>();
        constexpr double low = std::numeric_limits<T>::is_signed ? double(std::numeric_limits<T>::min()) - 1.0 : -1.0;
        constexpr double high = double(std::numeric_limits<T>::max()) + 1.0;
        if (!(number > low && number < high)) {
            throw json::out_of_range::create(406, "number overflow: " + value.dump() + " is no 32- or 64-bit integer",
                                             &value);
        }
        return static_cast<T>(number);
    }
    return value.get<T>();
}

template <typename T> T valueInteger(const json& object, const char* key, T absent) {
    requireObject(object);
    const auto found = object.find(key);
    return found == object.end() ? absent : integer<T>(*found);
}

inline json floats(const Float3& value) { return json::array({value.x, value.y, value.z}); }
inline json floats(const Float4& value) { return json::array({value.x, value.y, value.z, value.w}); }

} // namespace Plix::preset_json
