#pragma once
// The draw-call inspector, the body of the Game editor's "Debugger" tab: the
// frame published last as frame-wide lists and as a tree of framebuffer
// pairs, projections, draw calls, loads and tiles, and the debugging
// controls over the renderer (pause, view limits, highlight modes, free
// camera, dumps, texture replacement, a new draw-call preset's key).
//
// Runs on the thread that builds the inspector's frame, inside it, with the
// inspector's frame mutex held. It writes the picker and the shown frame's
// draw-call highlights, which reach the frame pipeline with the frame's
// publication; the save dialogs block that thread while they are open. A
// dump that writes no file whole says why in a line on standard error and
// under its button; a prepared draw-call preset shows its key under the
// button of each draw call of that key.

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "editor/replacement_panel.h"

namespace Plix {

class FileDialog;
class TextureCache;
class Workload;
struct DrawCallKey;
struct DrawCallLibraryInspector;
struct DrawCallPicker;
struct TileCopy;
struct VI;

// What the inspector needs beyond the frame and the picker.
struct DrawCallInspectorContext {
    FileDialog* fileDialog = nullptr; // the dumps write nothing without one
    // The framebuffer manager's tile copies, by id; none without.
    const std::map<std::uint64_t, TileCopy>* tileCopies = nullptr;
    // The TMEM bytes of the cached texture of `hash`, which is marked used
    // in `frame`; false when the cache has none. The bytes are a copy taken
    // under the cache's lock: a texture may be evicted and freed while a
    // save dialog is open.
    std::function<bool(std::uint64_t hash, std::uint64_t frame, std::vector<std::uint8_t>& bytes)> copyTextureTMEM;
    // The replacement panels of the tiles and S2D commands.
    ReplacementPanelCache replacementCache;
    // Where "Create draw call mod" prepares its preset; without one the key
    // is only handed back.
    DrawCallLibraryInspector* drawCallLibrary = nullptr;
};

// copyTextureTMEM over the texture cache.
std::function<bool(std::uint64_t, std::uint64_t, std::vector<std::uint8_t>&)> textureTMEMCopier(TextureCache& cache);

// Draws the tab body for `workload`. `createRequested` comes back true when
// "Create draw call mod" was pressed; `key` then holds that draw call's key,
// which the context's draw-call library has prepared as its new preset.
void inspectWorkload(DrawCallPicker& picker, const VI& vi, Workload& workload, const DrawCallInspectorContext& context,
                     DrawCallKey& key, bool& createRequested);

// "Framebuffers #" and the index.
std::string framebufferPairLabel(std::uint32_t index);
// The projection's type name ("Unknown" for none), " #" and its index. The
// indices must be in range.
std::string projectionLabel(const Workload& workload, std::uint32_t pair, std::uint32_t projection);

} // namespace Plix
