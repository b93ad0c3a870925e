// The program description's adding operations: dependencies are unique by
// name, dependency events by (dependency, name), and functions are listed
// under their RAM address in the order they were added.

#include "pellarin/recomp_program.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using Pellarin::RecompProgram;

// A default program has no sections, functions or dependencies, and skip_reference_validation is
// its only flag set. Looking up an address or a dependency name in this empty program finds
// nothing.
TEST(recomp_program, starts_empty_with_only_reference_validation_skipped) {
    const RecompProgram program;
    EXPECT_TRUE(program.sections.empty() && program.functions.empty() && program.dependencies.empty());
    EXPECT_TRUE(program.skip_reference_validation);
    EXPECT_FALSE(program.all_references_relocatable || program.call_by_lookup || program.trace);
    EXPECT_TRUE(program.functions_at(0x80000000).empty());
    EXPECT_FALSE(program.find_dependency("").has_value());
}

// add_dependency returns true only for a name not yet listed. The repeated "core" returns false
// and leaves the list unchanged, so the indices stay in insertion order: "core" at 0 and "extra"
// at 1.
TEST(recomp_program, a_second_dependency_of_one_name_changes_nothing) {
    RecompProgram program;
    EXPECT_TRUE(program.add_dependency("core"));
    EXPECT_TRUE(program.add_dependency("extra"));
    EXPECT_FALSE(program.add_dependency("core"));
    EXPECT_EQ(program.dependencies, (std::vector<std::string>{"core", "extra"}));
    EXPECT_EQ(program.find_dependency("core"), 0u);
    EXPECT_EQ(program.find_dependency("extra"), 1u);
}

// With two dependencies, index 2 is out of range. The call returns false, leaves the out parameter
// at its sentinel 77 and adds no event, so callers see no index on failure.
TEST(recomp_program, an_event_for_a_missing_dependency_adds_nothing) {
    RecompProgram program;
    program.add_dependency("a");
    program.add_dependency("b");
    std::size_t index = 77;
    EXPECT_FALSE(program.add_dependency_event("on_frame", 2, index));
    EXPECT_EQ(index, 77u);
    EXPECT_TRUE(program.dependency_events.empty());
}

// Each out parameter starts at 99 to show the index is written on success. A second "on_frame"
// under dependency 0 returns the existing entry 0 and adds nothing. The same name under dependency
// 1 is a new entry at index 1, which gives two events in all.
TEST(recomp_program, an_event_name_is_one_entry_per_dependency) {
    RecompProgram program;
    program.add_dependency("a");
    program.add_dependency("b");
    std::size_t first = 99;
    std::size_t again = 99;
    std::size_t other = 99;
    ASSERT_TRUE(program.add_dependency_event("on_frame", 0, first));
    ASSERT_TRUE(program.add_dependency_event("on_frame", 0, again));
    ASSERT_TRUE(program.add_dependency_event("on_frame", 1, other));
    EXPECT_EQ(first, 0u);
    EXPECT_EQ(again, 0u);
    EXPECT_EQ(other, 1u);
    ASSERT_EQ(program.dependency_events.size(), 2u);
    EXPECT_EQ(program.dependency_events[0].dependency_index, 0u);
    EXPECT_EQ(program.dependency_events[1].dependency_index, 1u);
    EXPECT_EQ(program.dependency_events[1].name, "on_frame");
}

// add_function returns the new function's position in functions: 0, 1, 2. functions_at(0x80001000)
// yields 0 and 2 in the order they were added, skipping 1, which sits at 0x80002000.
TEST(recomp_program, functions_at_one_address_are_listed_in_the_order_added) {
    RecompProgram program;
    Pellarin::RecompFunction function;
    function.ram_address = 0x80001000;
    EXPECT_EQ(program.add_function(function), 0u);
    function.ram_address = 0x80002000;
    EXPECT_EQ(program.add_function(function), 1u);
    function.ram_address = 0x80001000;
    EXPECT_EQ(program.add_function(function), 2u);
    const auto listed = program.functions_at(0x80001000);
    EXPECT_EQ(std::vector<std::size_t>(listed.begin(), listed.end()), (std::vector<std::size_t>{0, 2}));
    EXPECT_EQ(program.functions_at(0x80002000).size(), 1u);
}

// Imports take section 0xFFFD with offset 0 and events take 0xFFFC, both apart from
// absolute_section 0xFFFE. add_callback(0, 3) stores its first argument as dependency_event_index
// and its second as function_index.
TEST(recomp_program, imports_and_events_carry_their_special_sections) {
    RecompProgram program;
    program.add_dependency("a");
    program.add_import("helper", 0);
    program.add_event("ready");
    EXPECT_TRUE(program.add_callback(0, 3));
    ASSERT_EQ(program.imports.size(), 1u);
    EXPECT_EQ(program.imports[0].section_index, 0xFFFD);
    EXPECT_EQ(program.imports[0].section_offset, 0u);
    EXPECT_EQ(program.imports[0].name, "helper");
    ASSERT_EQ(program.events.size(), 1u);
    EXPECT_EQ(program.events[0].section_index, 0xFFFC);
    EXPECT_EQ(Pellarin::absolute_section, 0xFFFE);
    ASSERT_EQ(program.callbacks.size(), 1u);
    EXPECT_EQ(program.callbacks[0].function_index, 3u);
    EXPECT_EQ(program.callbacks[0].dependency_event_index, 0u);
}

} // namespace
