// cvmod <elf> <folder>: writes the code mod's mod_syms.bin and mod_binary.bin
// made from the ELF into the folder, and mod_names.txt, the names of its
// functions for the game's reports. Exit status 0 on success; 1 with the
// reason on standard error when the ELF cannot become a mod; 2 for a wrong
// command line.

#include "mod_tool/elf_file.h"
#include "mod_tool/mod_from_elf.h"
#include "mod_tool/recompiler_check.h"

#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string_view>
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

std::string_view as_text(const std::vector<std::uint8_t>& bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

void write_file(const fs::path& path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out.flush()) throw mod_tool::ModToolError("Cannot write " + path.string());
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: cvmod <mod.o or linked ELF> <output folder>\n"
                             "Writes mod_syms.bin, mod_binary.bin and mod_names.txt into the folder (see "
                             "docs/modding.md).\n");
        return 2;
    }
    try {
        const auto elf = mod_tool::read_elf(read_file(argv[1]));
        const mod_tool::ModFiles files = mod_tool::mod_from_elf(elf);
        mod_tool::check_with_recompiler(files);
        const fs::path folder = argv[2];
        write_file(folder / "mod_syms.bin", as_text(files.symbols));
        write_file(folder / "mod_binary.bin", as_text(files.binary));
        write_file(folder / "mod_names.txt", files.names);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "cvmod: %s: %s\n", argv[1], e.what());
        return 1;
    }
    return 0;
}
