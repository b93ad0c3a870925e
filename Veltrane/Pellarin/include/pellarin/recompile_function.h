#pragma once
// The recompiler's front end: decodes one function of a program, finds its
// jump tables, and walks it instruction by instruction, describing through a
// `Generator` what to emit: labels, delay slots, likely branches, calls,
// tail calls, switches, and the table-driven data operations.
//
// Decoding uses the process-wide decoder options, so
// configure_instruction_decoder() must have run before the first function.

#include "pellarin/generator.h"

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <span>
#include <string>
#include <vector>

namespace Pellarin {

struct RecompProgram;

#ifdef NDEBUG
inline constexpr bool front_end_checks_by_default = false;
#else
inline constexpr bool front_end_checks_by_default = true;
#endif

// Translates function `function_index` of `program` into calls on
// `generator`, bracketed by begin_function and end_function. False when the
// function cannot be translated: the reason, the first and innermost, goes
// to `fault` when that is given and empty, and nothing is printed (the
// caller reports it once, with the function); without `fault` it is printed
// on standard error, followed by a line that names the function. The
// generator has then seen begin_function and what was emitted before the
// fault, and no end_function.
//
// `text` receives only what a source-text generator wants besides the calls:
// indentation, line breaks and the function's inserted text; its error state
// is reset on failure. `static_functions` has one list per section (or none):
// the targets of calls by a "static_" name are appended to the calling
// function's section's list. `tag_reference_relocations` marks reference
// relocations in the fields handed to the table-driven operations.
//
// With `TextOutput::none` the generator writes no source text: nothing goes
// to `text` and no instruction comments are built or emitted, which spares
// the disassembly of every instruction on the live path.
//
// With `checks`, the analysis and the translation are verified as they
// finish: the jump tables lie inside the function and the ROM bytes, every
// label that a jump or a switch names is placed exactly once, and every
// delay slot is consumed exactly once by the instruction that owns it. A
// broken promise is reported as "Internal check failed in ..." and fails the
// function.
enum class TextOutput {
    source, // indentation, line breaks, inserted text and a comment per instruction
    none,
};

bool recompile_function(Generator& generator, const RecompProgram& program, std::size_t function_index,
                        std::ostream& text, std::span<std::vector<std::uint32_t>> static_functions,
                        bool tag_reference_relocations, bool checks = front_end_checks_by_default,
                        TextOutput text_output = TextOutput::source, std::string* fault = nullptr);

// A data operation of the operation tables (or nop) that neither calls the
// runtime nor moves hi, lo or coprocessor state: translated alike wherever
// it is placed.
bool plain_data_instruction(const Instruction& in);

// The fields of an instruction that no relocation touches.
InstructionFields unrelocated_fields(const Instruction& in);

enum class JalTarget {
    not_found = 0,
    found = 1,     // `function_index` is set
    static_ = 2,   // inside the searched section, where no function starts
    by_lookup = 3, // ambiguous, or the program binds no call statically
};

// Which function a call to `target` from section `section_index` reaches.
JalTarget resolve_jal_target(const RecompProgram& program, std::uint32_t section_index, std::uint32_t target,
                             std::size_t& function_index);

} // namespace Pellarin
