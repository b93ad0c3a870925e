// The Textures tab: the loaded texture packs and the pack tools, through the
// file dialogs, which are modal and run inside the overlay's frame.

#include <imgui.h>

#include <cstdint>

#include "app/application.h"
#include "app/file_dialog.h"
#include "editor/game_editor.h"
#include "editor_widgets.h"
#include "flow_layout.h"
#include "interpret/state.h"

namespace Plix {

namespace {

const FileDialog::Filters kPackFilters = {{"QVZ Files", {"qvz"}}};

// Dialogs one after another until one is cancelled.
template <typename Choose> std::vector<std::filesystem::path> chooseUntilCancelled(Choose choose) {
    std::vector<std::filesystem::path> chosen;
    for (std::filesystem::path path = choose(); !path.empty(); path = choose())
        chosen.push_back(path);
    return chosen;
}

// The choices of the pack-wide defaults, by enumeration value; Auto is no
// default and is left out.
void drawPackDefaults(const TexturePackOperations& packs, bool singleDirectory) {
    const ReplacementConfiguration configuration =
        packs.configuration ? packs.configuration() : ReplacementConfiguration{};
    // Shown for every load, editable only where a save can write them.
    ImGui::BeginDisabled(!singleDirectory);
    auto shift = static_cast<std::uint32_t>(configuration.defaultShift);
    if (editor::enumCombo("Default Shift", shift, {"None", "Half"}) && packs.setDefaultShift)
        packs.setDefaultShift(static_cast<ReplacementShift>(shift));
    auto operation = static_cast<std::uint32_t>(configuration.defaultOperation);
    if (editor::enumCombo("Default Operation", operation, {"Preload", "Stream", "Stall"}) && packs.setDefaultOperation)
        packs.setDefaultOperation(static_cast<ReplacementOperation>(operation));
    ImGui::EndDisabled();
    if (static_cast<ReplacementOperation>(operation) != ReplacementOperation::Stream) {
        ImGui::TextUnformatted("Operation modes other than 'Stream' are not good for performance.");
        ImGui::TextUnformatted("Only set this if you know what you're doing!");
    }
    if (!singleDirectory)
        ImGui::TextUnformatted("Properties can only be edited when loading a texture pack as a single directory.");
}

} // namespace

void GameEditor::drawTexturesTab(State& state) {
    FileDialog& dialog = *state.links.application->fileDialog;
    const std::vector<std::filesystem::path> loaded =
        packs.loadedPacks ? packs.loadedPacks() : std::vector<std::filesystem::path>{};
    const bool singleDirectory = packs.loadedAsSingleDirectory && packs.loadedAsSingleDirectory();
    for (const std::filesystem::path& pack : loaded) {
        const std::u8string text = pack.u8string();
        ImGui::Text("Texture replacement path: %s", reinterpret_cast<const char*>(text.c_str()));
    }
    if (!loaded.empty()) drawPackDefaults(packs, singleDirectory);

    // The buttons' lines, laid out first: the child leaves room for them
    // under it, two lines in 64 pixels and a frame more for each line a
    // narrow window wraps them onto.
    const bool dumping = !state.textureDumpFolder.empty();
    std::vector<const char*> firstRow = {"Load pack", "Load directory", "Save directory",
                                         dumping ? "Stop dumping textures" : "Start dumping textures"};
    if (singleDirectory) firstRow.push_back("Remove unused entries");
    if (!loaded.empty()) firstRow.push_back("Unload textures");
    const float available = ImGui::GetContentRegionAvail().x;
    const editor::ButtonFlow first(firstRow, available);
    const editor::ButtonFlow second({"Load packs", "Load directories"}, available);
    const int extraLines = first.lineCount() + second.lineCount() - 2;
    const float reserved = 64.0f + float(extraLines) * ImGui::GetFrameHeightWithSpacing();

    ImGui::BeginChild("##textureReplacements", ImVec2(0.0f, -reserved));
    // What the last load or save said, where the buttons' rows leave room.
    if (packs.lastOutcome) {
        const std::string outcome = packs.lastOutcome();
        if (!outcome.empty()) ImGui::TextWrapped("%s", outcome.c_str());
    }
    ImGui::EndChild();

    const std::vector<bool> firstPressed = first.draw();
    const std::vector<bool> secondPressed = second.draw();
    const bool loadPack = firstPressed[0];
    const bool loadDirectory = firstPressed[1];
    const bool saveDirectory = firstPressed[2];
    const bool dumpButton = firstPressed[3];
    std::size_t next = 4;
    bool removeUnused = false;
    if (singleDirectory) removeUnused = firstPressed[next++];
    bool unload = false;
    if (!loaded.empty()) unload = firstPressed[next++];
    const bool loadPacks = secondPressed[0];
    const bool loadDirectories = secondPressed[1];

    if (loadPack) {
        const std::filesystem::path path = dialog.openFile(kPackFilters);
        if (!path.empty() && packs.loadDirectory) packs.loadDirectory(path);
    } else if (loadDirectory) {
        const std::filesystem::path path = dialog.openFolder();
        if (!path.empty() && packs.loadDirectory) packs.loadDirectory(path);
    } else if (saveDirectory) {
        if (packs.saveDatabase) packs.saveDatabase();
    } else if (dumpButton) {
        if (dumping) {
            state.textureDumpFolder.clear();
        } else {
            state.textureDumpFolder = dialog.openFolder();
            state.uploadedTextures.startDumping();
        }
    }
    if (removeUnused && packs.removeUnusedEntries) packs.removeUnusedEntries();
    if (unload && packs.clearReplacements) packs.clearReplacements();
    if (loadPacks) {
        const std::vector<std::filesystem::path> chosen =
            chooseUntilCancelled([&dialog] { return dialog.openFile(kPackFilters); });
        if (!chosen.empty() && packs.loadDirectories) packs.loadDirectories(chosen);
    }
    if (loadDirectories) {
        const std::vector<std::filesystem::path> chosen =
            chooseUntilCancelled([&dialog] { return dialog.openFolder(); });
        if (!chosen.empty() && packs.loadDirectories) packs.loadDirectories(chosen);
    }
}

} // namespace Plix
