#pragma once
// Switches of the renderer's departures from the console that fix or improve
// what the game draws. Set by the game's binding and the inspector; not
// stored between runs.

#include <cstdint>

namespace Plix {

struct EnhancementConfiguration {
    enum class PresentationMode : std::uint32_t {
        Console = 0,
        SkipBuffering = 1,
        PresentEarly = 2,
    };

    bool framebufferReinterpretationFix = true; // "Reinterpretation Fix ULS"
    PresentationMode presentationMode = PresentationMode::SkipBuffering;
    bool removeBlackBorders = true;  // "Remove Black Borders"
    bool rectLowerRightFix = true;   // "Fix LR with Scissor"
    bool forceBranch = false;        // "Force Branch"
    bool fixBilerpMismatch = true;   // "Fix Bilerp Mismatch"
    bool framebufferFastPath = true; // "Framebuffer Fast Path"
    bool scaleLOD = false;           // "Scale LOD"
};

} // namespace Plix
