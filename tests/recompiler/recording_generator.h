/*
 * Turns every Generator hook into one formatted line appended to calls, kept in the order the
 * front end makes its calls, so a test can compare the whole sequence with an expected list of
 * strings. Each override passes its arguments to log. The operation and branch hooks also append
 * the instruction fields through fields. operations filters that log for comparison. recompile
 * configures the decoder, runs recompile_function on one function into a fresh Run while capturing
 * stdout and stderr, and returns the status, the log and the captured text together.
 */
#pragma once
// A Generator that writes each call, with its arguments, as one line of
// text, so that tests can compare what the front end asked for with what it
// should have asked for. Table entries are shown by their numeric kinds,
// operands by the instruction fields handed over.

#include "pellarin/generator.h"
#include "pellarin/recomp_program.h"
#include "pellarin/recompile_function.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

namespace recording {

class RecordingGenerator final : public Pellarin::Generator {
public:
    // Each entry starts with a keyword such as "binary", "label", "mode_check" or "comment"
    // followed by a space, which is what operations matches on.
    std::vector<std::string> calls;

    // The calls without the comments (and, unless asked, without the float
    // mode and NaN checks), which is what most tests compare.
    std::vector<std::string> operations(bool with_checks = false) const {
        std::vector<std::string> out;
        for (const std::string& call : calls) {
            // Each prefix includes its trailing space, so it matches the keyword exactly as log
            // writes it, for example "comment " or "mode_check 5".
            if (call.starts_with("comment ")) continue;
            if (!with_checks && (call.starts_with("mode_check ") || call.starts_with("nan_check "))) continue;
            out.push_back(call);
        }
        return out;
    }

    // The kind, register and conversion enums are printed as plain numbers, for example "binary
    // kind=3 out=1 in=2,4 conv=0,0 | rd=…". An expected string therefore pins the numeric values
    // of those enums.
    void emit_binary_operation(const Pellarin::BinaryOperation& op, const Pellarin::InstructionFields& f) override {
        log("binary kind=%u out=%u in=%u,%u conv=%u,%u%s", unsigned(op.kind), unsigned(op.output),
            unsigned(op.inputs[0]), unsigned(op.inputs[1]), unsigned(op.conversions[0]), unsigned(op.conversions[1]),
            fields(f).c_str());
    }
    void emit_unary_operation(const Pellarin::UnaryOperation& op, const Pellarin::InstructionFields& f) override {
        log("unary kind=%u out=%u in=%u%s", unsigned(op.kind), unsigned(op.output), unsigned(op.input),
            fields(f).c_str());
    }
    void emit_store_operation(const Pellarin::StoreOperation& op, const Pellarin::InstructionFields& f) override {
        log("store kind=%u value=%u%s", unsigned(op.kind), unsigned(op.value), fields(f).c_str());
    }
    void begin_function(std::string_view name, std::size_t index) override {
        // A string_view need not end in a null character, so this hook and the other name and
        // label hooks print with %.*s and an explicit length.
        log("begin_function %.*s %zu", int(name.size()), name.data(), index);
    }
    void end_function() override { log("end_function"); }
    // Only the target address is logged, as eight hex digits. The unnamed second argument does not
    // appear in the line.
    void emit_call_by_lookup(std::uint32_t vram, std::uint32_t) override { log("call_by_lookup 0x%08X", vram); }
    void emit_call_by_register(int reg, std::uint32_t) override { log("call_by_register %d", reg); }
    // The program and the last argument are ignored. Only section (hex), symbol index and offset
    // (hex) appear.
    void emit_call_to_relocated_symbol(const Pellarin::RecompProgram&, std::uint16_t section, std::size_t symbol,
                                       std::uint32_t offset, std::uint32_t) override {
        log("call_relocated section=0x%X symbol=%zu offset=0x%X", unsigned(section), symbol, offset);
    }
    void emit_call_to_function(const Pellarin::RecompProgram& program, std::size_t index) override {
        // Reads functions[index].ram_address, so index must be valid in the program passed in. An
        // example line is "call_function 2 0x80001000".
        log("call_function %zu 0x%08X", index, program.functions[index].ram_address);
    }
    void emit_call_by_name(std::string_view name) override { log("call_by_name %.*s", int(name.size()), name.data()); }
    void emit_jump_to_label(std::string_view label) override { log("jump %.*s", int(label.size()), label.data()); }
    void emit_label(std::string_view label) override { log("label %.*s", int(label.size()), label.data()); }
    void emit_jump_table_base_add(const Pellarin::JumpTable& table, std::uint32_t base) override {
        log("jump_table_base_add 0x%08X %u", table.table_address, base);
    }
    void begin_conditional_branch(const Pellarin::ConditionalBranch& b, const Pellarin::InstructionFields& f) override {
        log("begin_branch cmp=%u in=%u,%u conv=%u,%u link=%d likely=%d%s", unsigned(b.comparison),
            unsigned(b.inputs[0]), unsigned(b.inputs[1]), unsigned(b.conversions[0]), unsigned(b.conversions[1]),
            int(b.link), int(b.likely), fields(f).c_str());
    }
    void end_conditional_branch() override { log("end_branch"); }
    void emit_jump_table_switch(const Pellarin::RecompProgram&, const Pellarin::JumpTable& table, int reg) override {
        // Only the table address, the register and the entry count are logged. The individual
        // targets show up as the following "case" lines from emit_switch_case.
        log("switch 0x%08X reg=%d entries=%zu", table.table_address, reg, table.entries.size());
    }
    void emit_switch_case(std::size_t index, std::string_view label) override {
        log("case %zu %.*s", index, int(label.size()), label.data());
    }
    void emit_switch_default_error(std::uint32_t vram, std::uint32_t table) override {
        log("switch_default 0x%08X 0x%08X", vram, table);
    }
    void end_switch() override { log("end_switch"); }
    void emit_return(const Pellarin::RecompProgram&, std::size_t index) override { log("return %zu", index); }
    void emit_float_register_mode_check(int fpr) override { log("mode_check %d", fpr); }
    void emit_nan_check(int fpr, bool is_double) override { log("nan_check %d %d", fpr, int(is_double)); }
    void emit_status_register_read(int reg) override { log("status_read %d", reg); }
    void emit_status_register_write(int reg) override { log("status_write %d", reg); }
    void emit_fp_control_read(int reg) override { log("fp_control_read %d", reg); }
    void emit_fp_control_write(int reg) override { log("fp_control_write %d", reg); }
    // The instruction id is logged by its text from instr_name rather than by number, for example
    // "multiply_divide <name> 4 5".
    void emit_multiply_divide(Pellarin::InstrId id, int rs, int rt) override {
        const std::string_view name = Pellarin::instr_name(id);
        log("multiply_divide %.*s %d %d", int(name.size()), name.data(), rs, rt);
    }
    void emit_system_call(std::uint32_t vram) override { log("syscall 0x%08X", vram); }
    void emit_break(std::uint32_t vram) override { log("break 0x%08X", vram); }
    void emit_self_jump() override { log("self_jump"); }
    void emit_event_trigger(std::uint32_t index) override { log("event %u", index); }
    void emit_comment(std::string_view text) override { log("comment %.*s", int(text.size()), text.data()); }

private:
    // Produces " | rd=.. rs=.. rt=.. sa=.. imm=0x...." with imm16 as four hex digits. The
    // relocation part is added only when reloc_type is nonzero, with " ref" when
    // reloc_tag_as_reference is set.
    static std::string fields(const Pellarin::InstructionFields& f) {
        char text[160];
        int n = std::snprintf(text, sizeof text, " | rd=%d rs=%d rt=%d sa=%d imm=0x%04X", f.rd, f.rs, f.rt, f.sa,
                              unsigned(f.imm16));
        if (f.reloc_type != 0) {
            // Continues at offset n, where the first snprintf stopped, with the room left in the
            // 160-byte buffer.
            std::snprintf(text + n, sizeof text - n, " reloc=%u:0x%X+0x%X%s", unsigned(f.reloc_type),
                          f.reloc_section_index, f.reloc_target_section_offset, f.reloc_tag_as_reference ? " ref" : "");
        }
        return text;
    }

    // Formats into a 512-byte buffer. snprintf truncates a longer line instead of writing past the
    // buffer.
    template <typename... Args> void log(const char* format, Args... args) {
        char text[512];
        std::snprintf(text, sizeof text, format, args...);
        calls.emplace_back(text);
    }
    // Calls that pass only a string pick this non-template overload, which stores the text as is
    // without treating it as a format.
    void log(const char* text) { calls.emplace_back(text); }
};

// One front-end run with the checks on, its result, calls and messages.
struct Run {
    // recompile_function's return value. It is false until the run has finished.
    bool ok = false;
    RecordingGenerator generator;
    // Captured stdout and stderr of the run, in that order.
    std::string out, err;
    std::vector<std::string> operations(bool with_checks = false) const { return generator.operations(with_checks); }
};

inline Run recompile(const Pellarin::RecompProgram& program, std::size_t function_index,
                     std::span<std::vector<std::uint32_t>> static_functions = {}) {
    // The decoder is configured before every run.
    Pellarin::configure_instruction_decoder();
    Run run;
    // This stream is local to recompile, so what recompile_function writes to it is not kept in
    // Run. Only the generator's record and the captured streams are.
    std::ostringstream text;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    run.ok = Pellarin::recompile_function(run.generator, program, function_index, text, static_functions, true, true);
    // Each GetCaptured call ends its capture. Both captures were started before the call, so
    // everything printed during it lands in err or out.
    run.err = testing::internal::GetCapturedStderr();
    run.out = testing::internal::GetCapturedStdout();
    return run;
}

} // namespace recording
