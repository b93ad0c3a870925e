#pragma once
// The stacked records of the RSP model: one level of each matrix stack, the
// vertex override slots and a transform-group stack.

#include <array>
#include <cstdint>

#include "interpret/render_math.h"
#include "interpret/transform_group.h"

namespace Plix {

struct ModelViewLevel {
    Matrix matrix;
    std::uint32_t segmentedAddress = 0;
    std::uint32_t physicalAddress = 0;
};

struct ProjectionLevel {
    Matrix view;
    Matrix projection;
    Matrix loaded;  // view x projection, as the game gave it
    Matrix inverse; // of `loaded`, computed when the vertex path needs it
    std::uint32_t segmentedAddress = 0;
    std::uint32_t physicalAddress = 0;
};

// Positions (slot 0) or velocities (slot 1) that an extended command takes
// from a float buffer instead of from the loaded vertices.
struct VertexOverride {
    std::uint32_t bufferAddress = 0;
    std::uint32_t baseAddress = 0;
    std::uint8_t enabled = 0;
};

struct TransformGroupStack {
    static constexpr std::int32_t maxDepth = 256;

    std::array<TransformGroup, maxDepth> levels{};
    std::int32_t level = 1; // 1..256
    // The top changed since the vertex or projection path last recorded it.
    bool pending = false;
    // Where the workload's transformGroups holds the last recorded top.
    std::uint32_t recordedIndex = 0;

    TransformGroup& top() { return levels[level - 1]; }
    const TransformGroup& top() const { return levels[level - 1]; }
};

} // namespace Plix
