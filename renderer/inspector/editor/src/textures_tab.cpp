// The Textures tab: the loaded texture packs and the pack tools, through the
// file dialogs, which are modal and run inside the overlay's frame.

#include <imgui.h>

#include <cstdint>

#include "app/application.h"
#include "app/file_dialog.h"
#include "editor/game_editor.h"
#include "editor_widgets.h"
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

    ImGui::BeginChild("##textureReplacements", ImVec2(0.0f, -64.0f));
    // What the last load or save said, where the buttons' two rows leave room.
    if (packs.lastOutcome) {
        const std::string outcome = packs.lastOutcome();
        if (!outcome.empty()) ImGui::TextWrapped("%s", outcome.c_str());
    }
    ImGui::EndChild();

    const bool loadPack = ImGui::Button("Load pack");
    ImGui::SameLine();
    const bool loadDirectory = ImGui::Button("Load directory");
    ImGui::SameLine();
    const bool saveDirectory = ImGui::Button("Save directory");
    ImGui::SameLine();
    const bool dumping = !state.textureDumpFolder.empty();
    const bool dumpButton = ImGui::Button(dumping ? "Stop dumping textures" : "Start dumping textures");
    bool removeUnused = false;
    if (singleDirectory) {
        ImGui::SameLine();
        removeUnused = ImGui::Button("Remove unused entries");
    }
    bool unload = false;
    if (!loaded.empty()) {
        ImGui::SameLine();
        unload = ImGui::Button("Unload textures");
    }
    const bool loadPacks = ImGui::Button("Load packs");
    ImGui::SameLine();
    const bool loadDirectories = ImGui::Button("Load directories");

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
