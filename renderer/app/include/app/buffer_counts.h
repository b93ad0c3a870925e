#pragma once
// How much of each uploaded draw-data array the GPU copies already hold. A
// frame may be uploaded in several passes (drawing part of it early); each
// pass copies only the elements after the committed count, so no element is
// copied twice once its pass has been committed.

#include <cstdint>

#include "app/draw_data.h"

namespace Plix {

struct BufferCount {
    std::uint64_t committed = 0; // elements already in the GPU copy
    std::uint64_t current = 0;   // elements in the array when last counted

    bool operator==(const BufferCount&) const = default;
};

// One count per counted array, named after it and in the order of
// draw_data_counted_arrays.inc. Counted in elements of the array: floats for
// the position and texture-coordinate arrays, bytes for the colours.
struct BufferCounts {
#define CV_COUNTED_ARRAY(name) BufferCount name;
#include "app/draw_data_counted_arrays.inc"

    // Every current count becomes its array's length.
    void compute(const DrawData& data);
    // Every committed count becomes its current count.
    void commit();

    bool operator==(const BufferCounts&) const = default;
};

static_assert(sizeof(BufferCounts) == 29 * sizeof(BufferCount));

} // namespace Plix
