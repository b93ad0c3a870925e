/*
 * compute stores each counted draw-data array's current size in current; commit then copies
 * current into committed, so the next upload starts after those elements.
 */
#include "app/buffer_counts.h"

namespace Plix {

void BufferCounts::compute(const DrawData& data) {
#define CV_COUNTED_ARRAY(name) name.current = data.name.size();
#include "app/draw_data_counted_arrays.inc"
}

void BufferCounts::commit() {
#define CV_COUNTED_ARRAY(name) name.committed = name.current;
#include "app/draw_data_counted_arrays.inc"
}

} // namespace Plix
