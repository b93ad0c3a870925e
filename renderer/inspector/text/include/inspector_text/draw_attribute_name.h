#pragma once
// The inspector's name of a draw-attribute number, as it lists the
// attributes that changed before a draw call; "Unknown" for a number without
// one.

#include <cstdint>

namespace Plix {

const char* drawAttributeName(std::uint32_t attribute);

} // namespace Plix
