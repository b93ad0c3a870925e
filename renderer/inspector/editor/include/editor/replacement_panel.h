#pragma once
// The texture replacement panel of the draw-call inspector: the texture's
// hash with "Replace" and "Copy hash", and the properties of the loaded
// pack's replacement of it. Drawn at the current layout position on the
// thread that draws the inspector, inside the caller's window, once per
// frame while visible. It keeps no state: its popups stay open under their
// names until their buttons close them.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "textures/replacement_database.h"

namespace Plix {

class FileDialog;
class TextureCache;

// What the panel needs of the texture cache. The cache's own operations
// take its lock and may hold the frame while it is busy.
struct ReplacementPanelCache {
    // Exactly one pack folder is loaded: only then can it be edited.
    std::function<bool()> loadedAsSingleDirectory;
    // The hash version of the loaded pack's database.
    std::function<std::uint32_t()> databaseHashVersion;
    std::function<std::filesystem::path()> packDirectory;
    // The resolved entry of `hash` in the loaded packs, newest first; none
    // when no pack replaces it.
    std::function<std::optional<ReplacementTexture>(std::uint64_t hash)> findReplacement;
    std::function<bool(std::uint64_t hash, const std::string& relativePath, ReplacementShift shift)> addReplacement;
    std::function<void(std::uint64_t hash, ReplacementShift shift)> setReplacementShift;
    std::function<void(std::uint64_t hash, ReplacementOperation operation)> setReplacementOperation;
};

// The panel's operations on the texture cache's loaded packs.
ReplacementPanelCache replacementPanelCache(TextureCache& cache);

struct ReplacementPanelContext {
    ReplacementPanelCache cache;
    FileDialog* fileDialog = nullptr; // "Replace" does nothing past its checks without one
    std::string directoryOnlyPopup = "Replace directory only";
    std::string outdatedPopup = "Replace outdated";
    std::string errorPopup = "Replace error";
};

void drawTextureReplacementPanel(const ReplacementPanelContext& context, std::uint64_t hash, ReplacementShift newShift);

// `file` relative to `directory`, both made canonical as far as they exist,
// with '/' separators; none when the file lies outside the directory (a
// sibling folder or another volume), as a pack only reads its own files.
std::optional<std::string> packRelativePath(const std::filesystem::path& directory, const std::filesystem::path& file);

} // namespace Plix
