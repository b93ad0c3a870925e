#pragma once
// Writing a mod's three files into its folder, as the game reads them: the
// folder is made when it is missing (with its parents, as mkdir -p), and the
// files replace the ones there together or not at all, so that the game never
// finds the symbol file of one build beside the binary of another.

#include "mod_tool/mod_from_elf.h"

#include <filesystem>
#include <stdexcept>
#include <string>

namespace mod_tool {

// A failure to write the folder: the path it concerns (the folder, or the
// file of it that failed) and what went wrong, with the system's reason.
class ModFolderError : public std::runtime_error {
public:
    ModFolderError(std::filesystem::path path, const std::string& what)
        : std::runtime_error(what), path_(std::move(path)) {}
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// Writes mod_syms.bin, mod_binary.bin and mod_names.txt into `folder`;
// other files there (mod.json, native libraries) are left alone. Each file
// is written whole and synced under a hidden side name first, and only then
// are the three renamed into place, the old files kept under hidden names
// meanwhile (exchanged with the new ones, or, on a file system that cannot
// exchange, linked or renamed there first); should a rename fail, those
// already made are turned back, so that the folder keeps its old mod. The
// old binary is taken away first and the new one put in last, so that the
// game never finds a binary beside the symbol file of another build, even
// from a cvmod stopped part-way. Throws ModFolderError.
void write_mod_folder(const std::filesystem::path& folder, const ModFiles& files);

} // namespace mod_tool
