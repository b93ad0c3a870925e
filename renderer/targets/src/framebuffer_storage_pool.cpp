#include "targets/framebuffer_storage_pool.h"

namespace Plix {

void FramebufferStoragePool::resetUsed() {
    for (auto& [id, storage] : entries)
        storage.inUse = false;
}

} // namespace Plix
