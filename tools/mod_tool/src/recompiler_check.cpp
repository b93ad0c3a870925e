#include "mod_tool/recompiler_check.h"

#include "text.h"

#include "drummet/mod_symbols.h"
#include "pellarin/generator.h"
#include "pellarin/mips_decoder.h"
#include "pellarin/recomp_program.h"
#include "pellarin/recompile_function.h"

#include <sstream>

namespace mod_tool {

namespace {

// Takes the front end's description of a function and keeps nothing: only
// whether the front end could walk it counts here.
class DiscardingGenerator final : public Pellarin::Generator {
public:
    void emit_binary_operation(const Pellarin::BinaryOperation&, const Pellarin::InstructionFields&) override {}
    void emit_unary_operation(const Pellarin::UnaryOperation&, const Pellarin::InstructionFields&) override {}
    void emit_store_operation(const Pellarin::StoreOperation&, const Pellarin::InstructionFields&) override {}
    void begin_function(std::string_view, std::size_t) override {}
    void end_function() override {}
    void emit_call_by_lookup(std::uint32_t) override {}
    void emit_call_by_register(int) override {}
    void emit_call_to_relocated_symbol(const Pellarin::RecompProgram&, std::uint16_t, std::size_t,
                                       std::uint32_t) override {}
    void emit_call_to_function(const Pellarin::RecompProgram&, std::size_t) override {}
    void emit_call_by_name(std::string_view) override {}
    void emit_jump_to_label(std::string_view) override {}
    void emit_label(std::string_view) override {}
    void emit_jump_table_base_add(const Pellarin::JumpTable&, std::uint32_t) override {}
    void begin_conditional_branch(const Pellarin::ConditionalBranch&, const Pellarin::InstructionFields&) override {}
    void end_conditional_branch() override {}
    void emit_jump_table_switch(const Pellarin::RecompProgram&, const Pellarin::JumpTable&, int) override {}
    void emit_switch_case(std::size_t, std::string_view) override {}
    void emit_switch_default_error(std::uint32_t, std::uint32_t) override {}
    void end_switch() override {}
    void emit_return(const Pellarin::RecompProgram&, std::size_t) override {}
    void emit_float_register_mode_check(int) override {}
    void emit_nan_check(int, bool) override {}
    void emit_status_register_read(int) override {}
    void emit_status_register_write(int) override {}
    void emit_fp_control_read(int) override {}
    void emit_fp_control_write(int) override {}
    void emit_multiply_divide(Pellarin::InstrId, int, int) override {}
    void emit_system_call(std::uint32_t) override {}
    void emit_break(std::uint32_t) override {}
    void emit_self_jump() override {}
    void emit_event_trigger(std::uint32_t) override {}
    void emit_comment(std::string_view) override {}
};

} // namespace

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
    Pellarin::configure_instruction_decoder();
    std::vector<std::vector<std::uint32_t>> static_functions(program.sections.size());
    for (std::size_t i = 0; i < program.functions.size(); ++i) {
        DiscardingGenerator generator;
        std::ostringstream ignored;
        if (!Pellarin::recompile_function(generator, program, i, ignored, static_functions, false, true,
                                          Pellarin::TextOutput::none)) {
            const Pellarin::RecompFunction& f = program.functions[i];
            throw ModToolError(text("The live recompiler cannot translate function ",
                                    f.name.empty() ? text("at 0x", hex(f.ram_address)) : f.name,
                                    " (its reason is above)"));
        }
    }
}

} // namespace mod_tool
