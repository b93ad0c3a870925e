/*
 * Checks a mod's symbol file and binary the way the loader would. It parses the symbols into a
 * RecompProgram, installs the binary as ROM, and then recompiles every function with a generator
 * whose output is discarded. The first failure throws ModToolError, so a mod that the recompiler
 * cannot take is stopped before it ships.
 */
#include "mod_tool/recompiler_check.h"

#include "text.h"

#include "drummet/mod_symbols.h"
#include "pellarin/null_generator.h"
#include "pellarin/mips_decoder.h"
#include "pellarin/recomp_program.h"
#include "pellarin/recompile_function.h"

#include <sstream>

namespace mod_tool {

void check_with_recompiler(const ModFiles& files) {
    Pellarin::RecompProgram program;
    const drummet::ModSymbolsResult read = drummet::parse_mod_symbols(files.symbols, files.binary, {}, program);
    if (read != drummet::ModSymbolsResult::Good) {
        throw ModToolError(text("The mod loader refuses the symbol file cvmod wrote (result ", static_cast<int>(read),
                                "): this is a fault of cvmod"));
    }
    // As the mod loader hands it over: the binary is the program's ROM,
    // where jump tables are read.
    program.rom = files.binary;
    // The decoder is configured once, before any recompile_function call needs it.
    Pellarin::configure_instruction_decoder();
    // One list per section, created before the loop and passed to every call, so it is shared
    // across all functions.
    std::vector<std::vector<std::uint32_t>> static_functions(program.sections.size());
    for (std::size_t i = 0; i < program.functions.size(); ++i) {
        Pellarin::NullGenerator generator;
        std::ostringstream ignored;
        std::string why;
        if (!Pellarin::recompile_function(generator, program, i, ignored, static_functions, false, true,
                                          Pellarin::TextOutput::none, &why)) {
            const Pellarin::RecompFunction& f = program.functions[i];
            // An unnamed function is named by its RAM address, e.g. 0x80400000 gives "at
            // 0x80400000".
            throw ModToolError(text("The live recompiler cannot translate function ",
                                    f.name.empty() ? text("at 0x", hex(f.ram_address)) : f.name, ": ", why));
        }
    }
}

} // namespace mod_tool
