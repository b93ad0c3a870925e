// cvmod <elf> <folder>: writes the code mod's mod_syms.bin and mod_binary.bin
// made from the ELF into the folder, and mod_names.txt, the names of its
// functions for the game's reports; the folder is made when it is missing.
// Exit status 0 on success; 1 with the reason on standard error when the ELF
// cannot become a mod (the ELF named) or the folder cannot be written (the
// path named); 2 for a wrong command line.

#include "mod_tool/elf_file.h"
#include "mod_tool/mod_folder.h"
#include "mod_tool/mod_from_elf.h"
#include "mod_tool/recompiler_check.h"

#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

namespace {

namespace fs = std::filesystem;

std::vector<std::uint8_t> read_file(const fs::path& path) {
    // Checked before opening: a FIFO would block the open.
    std::error_code error;
    const fs::file_status status = fs::status(path, error);
    if (status.type() == fs::file_type::not_found) throw mod_tool::ModToolError("No such file");
    if (error) throw mod_tool::ModToolError("Cannot read the file: " + error.message());
    if (!fs::is_regular_file(status)) throw mod_tool::ModToolError("Not a regular file");
    std::ifstream in(path, std::ios::binary);
    if (!in) throw mod_tool::ModToolError("Cannot read the file");
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: cvmod <mod.o or linked ELF> <output folder>\n"
                             "Writes mod_syms.bin, mod_binary.bin and mod_names.txt into the folder (see "
                             "docs/modding.md).\n");
        return 2;
    }
    mod_tool::ModFiles files;
    try {
        const auto elf = mod_tool::read_elf(read_file(argv[1]));
        files = mod_tool::mod_from_elf(elf);
        mod_tool::check_with_recompiler(files);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "cvmod: %s: %s\n", argv[1], e.what());
        return 1;
    }
    try {
        mod_tool::write_mod_folder(argv[2], files);
    } catch (const mod_tool::ModFolderError& e) {
        std::fprintf(stderr, "cvmod: %s: %s\n", e.path().c_str(), e.what());
        return 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "cvmod: %s: %s\n", argv[2], e.what());
        return 1;
    }
    return 0;
}
