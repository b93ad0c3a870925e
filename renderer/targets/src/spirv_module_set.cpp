/*
 * Parses each of the six embedded modules into the slot `kEmbeddedSlots` gives it, reporting
 * whether all succeeded.
 */
#include "targets/spirv_module_set.h"

namespace Plix {

bool SpirvModuleSet::prepare(const std::array<EmbeddedModule, 6>& embedded) {
    bool all = true;
    for (std::size_t i = 0; i < embedded.size(); ++i) {
        // The parse comes before `&& all`, so one failure does not skip the modules after it.
        all = modules[kEmbeddedSlots[i]].parse(embedded[i].words, embedded[i].byteSize) && all;
    }
    return all;
}

} // namespace Plix
