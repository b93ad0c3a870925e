/*
 * Draws the texture replacement controls for one texture hash, along with the adapter that
 * connects them to a TextureCache. drawTextureReplacementPanel prints the hash with Replace and
 * Copy hash buttons. It also keeps three modal popups that replace opens when it stops early. When
 * the cache has an entry for the hash, it shows the entry's path with shift and operation combos,
 * editable only for a single-directory load. Every cache call goes through a callable member of
 * ReplacementPanelCache that is checked before use. replacementPanelCache fills those members with
 * lambdas capturing the cache by reference, so the result must not outlive the cache.
 */
#include "editor/replacement_panel.h"

#include <imgui.h>

#include <array>
#include <cinttypes>
#include <cstdio>
#include <system_error>

#include "app/file_dialog.h"
#include "flow_layout.h"
#include "textures/texture_cache.h"

namespace Plix {

namespace {

// Pack databases of this hash version or older hash differently from the
// cache: their entries cannot be matched by the hashes shown here.
constexpr std::uint32_t kOutdatedHashVersion = 4;

// These arrays are indexed by the ReplacementShift and ReplacementOperation values they are cast
// to and from.
constexpr std::array<const char*, 3> kShiftNames{"None", "Half", "Auto"};
constexpr std::array<const char*, 4> kOperationNames{"Preload", "Stream", "Stall", "Auto"};

void popup(const std::string& name, const char* message, const char* closeLabel) {
    // Draws nothing unless OpenPopup was called under the same name, which replace does when it
    // stops early.
    if (!ImGui::BeginPopupModal(name.c_str(), nullptr, ImGuiWindowFlags_AlwaysAutoResize)) return;
    ImGui::TextUnformatted(message);
    if (ImGui::Button(closeLabel)) ImGui::CloseCurrentPopup();
    ImGui::EndPopup();
}

// The value chosen in the list when it differs from the current one.
template <std::size_t N> bool combo(const char* label, const std::array<const char*, N>& names, std::uint32_t& value) {
    bool changed = false;
    // A value outside the array shows an empty preview instead of indexing past the end.
    if (!ImGui::BeginCombo(label, value < N ? names[value] : "")) return false;
    for (std::uint32_t i = 0; i < N; i++) {
        // Re-selecting the current entry is not reported as a change.
        if (ImGui::Selectable(names[i], i == value) && i != value) {
            value = i;
            changed = true;
        }
    }
    ImGui::EndCombo();
    return changed;
}

void replace(const ReplacementPanelContext& context, std::uint64_t hash, ReplacementShift newShift) {
    const ReplacementPanelCache& cache = context.cache;
    // The checks run in order: single-directory load, hash version, then the file dialog. A failed
    // check opens its popup and stops, while a missing dialog stops silently.
    if (!cache.loadedAsSingleDirectory || !cache.loadedAsSingleDirectory()) {
        ImGui::OpenPopup(context.directoryOnlyPopup.c_str());
        return;
    }
    if (cache.databaseHashVersion && cache.databaseHashVersion() <= kOutdatedHashVersion) {
        ImGui::OpenPopup(context.outdatedPopup.c_str());
        return;
    }
    if (context.fileDialog == nullptr) return;
    const std::filesystem::path file = context.fileDialog->openFile({{"Image Files", {"dds", "png"}}});
    // An empty path from the dialog adds nothing.
    if (file.empty()) return;
    const std::optional<std::string> relative =
        packRelativePath(cache.packDirectory ? cache.packDirectory() : std::filesystem::path{}, file);
    if (!relative) {
        ImGui::OpenPopup(context.errorPopup.c_str());
        return;
    }
    if (cache.addReplacement) cache.addReplacement(hash, *relative, newShift);
}

} // namespace

std::optional<std::string> packRelativePath(const std::filesystem::path& directory, const std::filesystem::path& file) {
    std::error_code error;
    // weakly_canonical resolves dot segments and symlinks for the parts that exist, so both paths
    // are compared in the same form.
    const std::filesystem::path root = std::filesystem::weakly_canonical(directory, error);
    if (error || root.empty()) return std::nullopt;
    const std::filesystem::path chosen = std::filesystem::weakly_canonical(file, error);
    if (error) return std::nullopt;
    const std::filesystem::path relative = chosen.lexically_relative(root);
    // Empty: no common root (another volume). A leading ".." leaves the
    // folder, and the pack loader refuses such paths.
    if (relative.empty() || relative == "." || *relative.begin() == "..") return std::nullopt;
    // The generic form uses forward slashes on every platform, and its UTF-8 bytes are copied into
    // the std::string unchanged.
    const std::u8string text = relative.generic_u8string();
    return std::string(text.begin(), text.end());
}

void drawTextureReplacementPanel(const ReplacementPanelContext& context, std::uint64_t hash,
                                 ReplacementShift newShift) {
    char digits[17];
    // Sixteen zero-padded lowercase hex digits plus the terminator fill the 17-byte buffer. The
    // same digits go to the clipboard without the 0x prefix.
    std::snprintf(digits, sizeof(digits), "%016" PRIx64, hash);
    ImGui::Text("Hash: 0x%s", digits);
    // Deep in the debugger's tree a narrow window has no room left beside
    // the hash.
    editor::sameLineIfFits(editor::buttonWidth("Replace"));
    if (ImGui::Button("Replace")) replace(context, hash, newShift);
    editor::sameLineIfFits(editor::buttonWidth("Copy hash"));
    if (ImGui::Button("Copy hash")) ImGui::SetClipboardText(digits);

    // The popups are drawn after the buttons, so a popup opened by replace in this frame appears
    // at once.
    popup(context.errorPopup, "The texture must be relative to the current texture pack's directory.",
          "Close##replaceError");
    popup(context.outdatedPopup,
          "The texture database must be upgraded before being able to do manual replacements (use the texture "
          "hasher tool).",
          "Close##replaceOutdated");
    popup(context.directoryOnlyPopup,
          "Textures can only be replaced when loading a texture pack as a single directory.",
          "Close##replaceDirectoryOnly");

    const ReplacementPanelCache& cache = context.cache;
    const std::optional<ReplacementTexture> entry =
        cache.findReplacement ? cache.findReplacement(hash) : std::optional<ReplacementTexture>{};
    if (!entry) return;
    const bool editable = cache.loadedAsSingleDirectory && cache.loadedAsSingleDirectory();
    // The entry is still shown but disabled when the pack was not loaded as a single directory.
    ImGui::BeginDisabled(!editable);
    ImGui::Text("Replacement: %s", entry->path.c_str());
    std::uint32_t shift = std::uint32_t(entry->shift);
    if (combo("Shift", kShiftNames, shift) && cache.setReplacementShift)
        cache.setReplacementShift(hash, ReplacementShift(shift));
    std::uint32_t operation = std::uint32_t(entry->operation);
    if (combo("Operation", kOperationNames, operation) && cache.setReplacementOperation)
        cache.setReplacementOperation(hash, ReplacementOperation(operation));
    ImGui::EndDisabled();
    if (!editable)
        ImGui::TextUnformatted("Properties can only be edited when loading a texture pack as a single directory.");
}

ReplacementPanelCache replacementPanelCache(TextureCache& cache) {
    ReplacementPanelCache panel;
    // Each lambda captures the cache by reference.
    panel.loadedAsSingleDirectory = [&cache] { return cache.replacementsLoadedAsSingleDirectory(); };
    panel.databaseHashVersion = [&cache] { return cache.replacementHashVersion(); };
    panel.packDirectory = [&cache] {
        const std::vector<NamedWidePath> packs = cache.loadedReplacementPacks();
        // Only a single loaded pack yields a directory; no packs or several packs give an empty
        // path.
        return packs.size() == 1 ? packs.front().path : std::filesystem::path();
    };
    panel.findReplacement = [&cache](std::uint64_t hash) { return cache.replacementEntry(hash); };
    panel.addReplacement = [&cache](std::uint64_t hash, const std::string& relativePath, ReplacementShift shift) {
        return cache.addReplacement(hash, relativePath, shift);
    };
    panel.setReplacementShift = [&cache](std::uint64_t hash, ReplacementShift shift) {
        cache.setReplacementShift(hash, shift);
    };
    panel.setReplacementOperation = [&cache](std::uint64_t hash, ReplacementOperation operation) {
        cache.setReplacementOperation(hash, operation);
    };
    return panel;
}

} // namespace Plix
