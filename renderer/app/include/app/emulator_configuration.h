#pragma once
// Switches of how faithfully the renderer follows the console. Set by the
// game's binding and the inspector; not stored between runs.

namespace Plix {

struct EmulatorConfiguration {
    bool postBlendNoise = true;          // "Post Blend Noise"
    bool postBlendNoiseNegative = false; // "Post Blend Noise Negative"
    bool renderToRAM = true;             // "Render to RAM"
    // Textures read from a drawn framebuffer come from GPU tile copies
    // instead of the RAM bytes ("Copy with GPU").
    bool copyWithGPU = true;
};

} // namespace Plix
