#pragma once
// The edge-coefficient triangles of raw RDP command streams, turned back into
// three vertices each.

#include <cstdint>

namespace Plix {

class State;

// Decodes the triangle command at `command` (native 32-bit words, as the raw
// walk holds them) and records it; the whole command must be readable there.
// Returns the word after the command.
const std::uint32_t* decodeRawTriangle(State& state, const std::uint32_t* command);

} // namespace Plix
