/*
 * Every Generator hook is overridden with an empty body, so the front end can walk a function and
 * call the hooks in whatever order it follows while nothing is recorded or emitted. The class
 * holds no state, so one instance can serve any number of functions in turn, and no call can fail
 * or leave anything behind.
 */
#pragma once
// A generator that keeps nothing of what the front end describes: for
// callers that only ask whether the front end can walk a function, or how
// fast it does.

#include "pellarin/generator.h"

namespace Pellarin {

// Marked final, so no subclass can bring back output for any of these hooks.
class NullGenerator final : public Generator {
public:
    void emit_binary_operation(const BinaryOperation&, const InstructionFields&) override {}
    void emit_unary_operation(const UnaryOperation&, const InstructionFields&) override {}
    void emit_store_operation(const StoreOperation&, const InstructionFields&) override {}
    // Nothing pairs begin_function with end_function, so an unbalanced sequence of calls goes
    // unnoticed here.
    void begin_function(std::string_view, std::size_t) override {}
    void end_function() override {}
    void emit_call_by_lookup(std::uint32_t, std::uint32_t) override {}
    void emit_call_by_register(int, std::uint32_t) override {}
    void emit_call_to_relocated_symbol(const RecompProgram&, std::uint16_t, std::size_t, std::uint32_t,
                                       std::uint32_t) override {}
    void emit_call_to_function(const RecompProgram&, std::size_t) override {}
    void emit_call_by_name(std::string_view) override {}
    void emit_jump_to_label(std::string_view) override {}
    void emit_label(std::string_view) override {}
    void emit_jump_table_base_add(const JumpTable&, std::uint32_t) override {}
    // Hooks called between a begin and its matching end are dropped like all the others, and no
    // nesting depth is tracked.
    void begin_conditional_branch(const ConditionalBranch&, const InstructionFields&) override {}
    void end_conditional_branch() override {}
    void emit_jump_table_switch(const RecompProgram&, const JumpTable&, int) override {}
    void emit_switch_case(std::size_t, std::string_view) override {}
    void emit_switch_default_error(std::uint32_t, std::uint32_t) override {}
    void end_switch() override {}
    void emit_return(const RecompProgram&, std::size_t) override {}
    void emit_float_register_mode_check(int) override {}
    void emit_nan_check(int, bool) override {}
    void emit_status_register_read(int) override {}
    void emit_status_register_write(int) override {}
    void emit_fp_control_read(int) override {}
    void emit_fp_control_write(int) override {}
    void emit_multiply_divide(InstrId, int, int) override {}
    void emit_system_call(std::uint32_t) override {}
    void emit_break(std::uint32_t) override {}
    void emit_self_jump() override {}
    void emit_event_trigger(std::uint32_t) override {}
    void emit_comment(std::string_view) override {}
};

} // namespace Pellarin
