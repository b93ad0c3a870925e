#pragma once
// The "Game editor" window of the developer inspector: live editing of the
// renderer's user, emulator and enhancement configuration, texture-pack
// tools, the draw-call debugger and frame-time statistics.
//
// Runs on the game thread, from the recording state's inspect step (at the
// end of each recorded frame and, while the picker is paused, on screen
// updates). It holds the present queue's inspector lock for the whole frame
// build, and the inspector's frame mutex from newFrame to endFrame, so the
// present thread draws only finished frames; the file dialogs of the
// Textures tab are modal and run inside that frame. The shared resources'
// lock is taken only briefly, for the pick point and the publication.
//
// The window opens within the display whatever its size, and comes back
// within it when the display is made smaller (inspector/display_fit.h); rows
// of controls wider than the window go on to the next line.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "editor/line_plot.h"
#include "inspector/display_fit.h"
#include "textures/replacement_database.h"

namespace Plix {

class State;

// What the window changed in one frame; the publication at its end reads
// them.
struct EditorChanges {
    bool userConfiguration = false; // published, targets kept
    bool view = false;              // published, targets dropped
    bool enhancement = false;
    bool emulator = false;
};

// The texture-pack operations the Textures tab offers. The pack loader,
// its database editing and the dumper belong to the texture cache; where it
// has none yet the operation is left empty and the button does nothing
// beyond its dialogs.
struct TexturePackOperations {
    std::function<void(const std::filesystem::path&)> loadDirectory;
    std::function<void(const std::vector<std::filesystem::path>&)> loadDirectories;
    std::function<void()> saveDatabase;
    std::function<void()> removeUnusedEntries;
    std::function<void()> clearReplacements;
    // The loaded packs in load order, and whether they were loaded as one
    // directory (only then are their properties editable).
    std::function<std::vector<std::filesystem::path>()> loadedPacks;
    std::function<bool()> loadedAsSingleDirectory;
    // What the last load or save said, shown under the buttons.
    std::function<std::string()> lastOutcome;
    // The database's pack-wide defaults and their changes, which take
    // effect only while one directory is loaded.
    std::function<ReplacementConfiguration()> configuration;
    std::function<void(ReplacementShift)> setDefaultShift;
    std::function<void(ReplacementOperation)> setDefaultOperation;
};

// The panels of the draw-call debugger, free camera and picking; each is
// skipped while empty, so tests can leave some out.
struct DebuggerPanels {
    // A right click over the game picture, in VI view-rectangle pixels.
    std::function<void(State&, float x, float y)> pickDrawCalls;
    // True when a draw call was chosen in the picked calls' popup.
    std::function<bool(State&)> drawPickedCallsPopup;
    std::function<void(State&)> inspectWorkload;
    // The free camera's mouse step: ImGui's mouse position and display size.
    std::function<void(State&, std::int32_t x, std::int32_t y, std::int32_t width, std::int32_t height)>
        updateFreeCamera;
};

// The draw-call inspector, picking and free camera over the state's
// picker and the frame it shows while it builds the window.
DebuggerPanels drawCallDebuggerPanels();

class GameEditor {
public:
    GameEditor();

    // One frame of the window for `state` (its links name the application,
    // the queues and the shared resources). Only takes and releases the
    // present queue's inspector lock while no inspector exists.
    void inspect(State& state);

    TexturePackOperations packs;
    DebuggerPanels panels;

    // The Configuration tab's controls; raises the flags of what changed.
    void drawConfigurationTab(State& state, EditorChanges& changes);
    void drawTexturesTab(State& state);
    void drawRenderTab(State& state);

private:
    LinePlot frameTimes;
    DisplayFittedWindow placement;
};

// The end of a frame: each changed record copied into the shared resources
// under their lock, as the application's own updates do. A user or view
// change also raises the state's save request.
void publishEditorChanges(State& state, const EditorChanges& changes);

} // namespace Plix
