/*
 * Maps a draw-attribute number to its display name by a linear search of a fixed table. The table
 * pairs the DrawAttribute enumerators, plus three inspector-only rows, with their names.
 */
#include "inspector_text/draw_attribute_name.h"

#include <array>

#include "interpret/draw_attribute.h"

namespace Plix {

namespace {

struct Named {
    std::uint32_t number;
    const char* name;
};

// Converts an enumerator to the plain number the table is matched on; it is constexpr so the table
// can be built at compile time.
constexpr std::uint32_t number(DrawAttribute attribute) { return static_cast<std::uint32_t>(attribute); }

// The first three are numbers the recording never marks: the inspector's
// own rows for the draw call's id and triangle count.
constexpr std::array<Named, 15> names = {{
    {0, "Zero"},
    {1, "UID"},
    {2, "Tris"},
    {number(DrawAttribute::Scissor), "Scissor"},
    {number(DrawAttribute::Combine), "Combine"},
    {number(DrawAttribute::Texture), "Texture"},
    {number(DrawAttribute::OtherMode), "OtherMode"},
    {number(DrawAttribute::GeometryMode), "GeometryMode"},
    {number(DrawAttribute::PrimColor), "PrimColor"},
    {number(DrawAttribute::EnvColor), "EnvColor"},
    {number(DrawAttribute::FogColor), "FogColor"},
    {number(DrawAttribute::FillColor), "FillColor"},
    {number(DrawAttribute::BlendColor), "BlendColor"},
    {number(DrawAttribute::Light), "Lights"},
    {number(DrawAttribute::Extended), "Extended"},
}};

} // namespace

// Returns the first entry whose number matches, so if an enumerator ever equalled 0, 1 or 2 the
// earlier row's name would win. A number not in the table yields "Unknown". Every result is a
// string literal, so the pointer stays valid.
const char* drawAttributeName(std::uint32_t attribute) {
    for (const Named& entry : names) {
        if (entry.number == attribute) return entry.name;
    }
    return "Unknown";
}

} // namespace Plix
