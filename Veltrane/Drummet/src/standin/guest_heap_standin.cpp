/*
 * Heap setup and its export registration both return without doing anything.
 */
#include "drummet/guest_heap.h"

namespace drummet {

void register_heap_exports() {}
void init_guest_heap(std::uint8_t*, gpr) {}

} // namespace drummet
