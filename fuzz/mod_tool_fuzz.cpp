// cvmod's reading of an ELF that a modder's tools (or anyone) wrote: any
// bytes give a mod or a ModToolError, without a sanitizer finding; a mod
// that comes out is one the mod loader's reader accepts whole.

#include "drummet/mod_symbols.h"
#include "mod_tool/elf_file.h"
#include "mod_tool/mod_from_elf.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    mod_tool::ModFiles files;
    try {
        files = mod_tool::mod_from_elf(mod_tool::read_elf(std::span<const std::uint8_t>(data, size)));
    } catch (const mod_tool::ModToolError&) {
        return 0;
    }
    Pellarin::RecompProgram program;
    if (drummet::parse_mod_symbols(files.symbols, files.binary, {}, program) != drummet::ModSymbolsResult::Good) {
        std::abort();
    }
    return 0;
}
