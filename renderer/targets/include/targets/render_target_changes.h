#pragma once

namespace Tarvis {
class RenderDescriptorSet;
class RenderTexture;
} // namespace Tarvis

namespace Plix {

// What copyFromChanges draws from: the GPU half of a framebuffer storage
// entry, its change textures (either may be absent) and the set that reads
// them.
struct FramebufferChangesSource {
    Tarvis::RenderTexture* changeTexture = nullptr;
    Tarvis::RenderTexture* booleanTexture = nullptr;
    Tarvis::RenderDescriptorSet* readSet = nullptr;
};

} // namespace Plix
