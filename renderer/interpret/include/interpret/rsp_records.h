#pragma once
// Parameter records of the RSP that the vertex-processing shader reads, one
// appended to the frame whenever the display list changes them; each vertex
// carries the index of the record that applies. Packed 32-bit members, as the
// shader declares them.

#include <cstdint>

#include "interpret/render_math.h"

namespace Plix {

struct RSPViewport {
    Float3 scale; // pixels for x and y, depth units for z
    Float3 translate;
};
static_assert(sizeof(RSPViewport) == 24);

struct RSPFog {
    float mul = 0.0f;
    float offset = 0.0f;
};
static_assert(sizeof(RSPFog) == 8);

struct RSPLight {
    Float3 posDir; // direction, or position for a positional light
    Float3 col;
    Float3 colc; // the copy colour
    // Attenuation of a positional light; 0 for a directional one.
    std::uint32_t kc = 0;
    std::uint32_t kl = 0;
    std::uint32_t kq = 0;
};
static_assert(sizeof(RSPLight) == 48);

struct RSPLookAt {
    Float3 x; // lookAt X direction
    Float3 y;
};
static_assert(sizeof(RSPLookAt) == 24);

} // namespace Plix
