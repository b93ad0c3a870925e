// Code mods recompiled when they load, and base functions regenerated with
// their hooks, through the live generator.

#include "drummet/mod_code.h"

#include "drummet/mod_hooks.h"
#include "drummet/sections.h"
#include "pellarin/recomp_program.h"
#include "sorvath/threads.h"

#include <algorithm>
#include <cstdio>
#include <span>
#include <sstream>

namespace drummet {

namespace {

// The name people know function `index` by: its exported name, else the
// one of the mod's side file (static functions have only that), else none.
std::string known_name(const Pellarin::RecompProgram& program, std::span<const std::string> names, std::size_t index) {
    const std::string& exported = program.functions[index].name;
    return !exported.empty() || index >= names.size() ? exported : names[index];
}

// "function <name> at 0x<address>", or without a name when it has none.
std::string describe_function(const Pellarin::RecompProgram& program, std::span<const std::string> names,
                              std::size_t index) {
    const std::string name = known_name(program, names, index);
    char address[16];
    std::snprintf(address, sizeof address, "0x%08X", program.functions[index].ram_address);
    return name.empty() ? std::string("function at ") + address : "function " + name + " at " + address;
}

} // namespace

LiveRecompilerCodeHandle::LiveRecompilerCodeHandle(const Pellarin::RecompProgram& program,
                                                   const RuntimeEntryTable& table,
                                                   const std::unordered_map<std::uint64_t, std::uint64_t>& entry_hooks,
                                                   const std::unordered_map<std::uint64_t, std::uint64_t>& return_hooks,
                                                   std::vector<std::uint64_t> section_indices, bool base_regeneration,
                                                   const Pellarin::JitMemoryPool* memory_pool,
                                                   std::span<const std::string> function_names) {
    if (!base_regeneration) section_addresses_ = std::make_unique<std::uint32_t[]>(program.sections.size());
    first_event_index_ = table.base_event_index;

    Pellarin::LiveGeneratorInputs inputs;
    inputs.base_event_index = table.base_event_index;
    inputs.cop0_status_write = table.cop0_status_write;
    inputs.cop0_status_read = table.cop0_status_read;
    inputs.switch_error = table.switch_error;
    inputs.do_break = table.do_break;
    inputs.get_function = table.get_function;
    inputs.find_function = table.find_function;
    inputs.unresolved_call = table.unresolved_call;
    // No system-call entry: mod code holding a syscall fails to recompile
    // rather than calling through nothing.
    inputs.syscall_handler = nullptr;
    inputs.pause_self = &sorvath::pause_self;
    inputs.trigger_event = table.trigger_event;
    inputs.reference_section_addresses = table.base_section_addresses;
    inputs.local_section_addresses = base_regeneration ? table.base_section_addresses : section_addresses_.get();
    inputs.run_hook = &run_hook;
    inputs.entry_hooks = entry_hooks;
    inputs.return_hooks = return_hooks;
    inputs.section_index_map = std::move(section_indices);
    inputs.memory_pool = memory_pool;

    Pellarin::LiveGenerator generator(program.functions.size(), inputs);
    bool all_recompiled = true;
    // The live path writes no text, so one stream serves every function.
    std::ostringstream dropped;
    for (std::size_t i = 0; i < program.functions.size(); ++i) {
        std::string fault;
        const bool recompiled = Pellarin::recompile_function_entry(generator, program, i, dropped, {}, true, &fault);
        if (!recompiled || generator.failed()) {
            // The back end refuses without a word of its own.
            if (fault.empty()) fault = "the live generator cannot translate one of its instructions";
            failure_ = describe_function(program, function_names, i) + ": " + fault;
            all_recompiled = false;
            break;
        }
    }
    generator.finish(output_);
    good_ = all_recompiled && output_.good;
    if (all_recompiled && !good_) failure_ = "the recompiled code could not be placed in executable memory";
}

void LiveRecompilerCodeHandle::bind_import(std::uint64_t import_index, GuestFunction* function) {
    output_.fill_import_slots(import_index, function);
}

CodeModLoadError LiveRecompilerCodeHandle::fill_reference_symbols(const Pellarin::RecompProgram&, std::string& detail) {
    for (std::size_t i = 0; i < output_.reference_slot_count(); ++i) {
        const auto [section_index, offset] = output_.reference_slot_target(i);
        GuestFunction* function = get_section_function(static_cast<std::int16_t>(section_index), offset);
        if (function == nullptr) {
            detail = missing_reference_detail(section_index, offset);
            return CodeModLoadError::InvalidReferenceSymbol;
        }
        output_.fill_reference_slot(i, function);
    }
    return CodeModLoadError::Good;
}

void LiveRecompilerCodeHandle::set_section_address(std::uint64_t section_index, std::uint32_t address) {
    section_addresses_[section_index] = address;
}

GuestFunction* LiveRecompilerCodeHandle::find_function(std::uint64_t function_index) const {
    return output_.function_entries[function_index];
}

void LiveRecompilerCodeHandle::watch_for_faults(const std::string& mod_id, const std::string& mod_version,
                                                const Pellarin::RecompProgram& program,
                                                const std::vector<std::uint32_t>& guest_addresses,
                                                std::span<const std::string> function_names) {
    std::vector<GeneratedFunctionSite> sites;
    const std::size_t count = std::min(output_.function_entries.size(), guest_addresses.size());
    const auto name = [&](std::size_t i) {
        return i < program.functions.size() ? known_name(program, function_names, i) : std::string();
    };
    sites.reserve(count + 2 * output_.inlined_bodies.size());
    // A leaf placed in its caller is named for its own code, and the caller
    // again for what follows it. Functions come last: of two sites at one
    // address the later names it (see GeneratedCodeWatch).
    for (const Pellarin::LiveGeneratorOutput::InlinedBody& body : output_.inlined_bodies) {
        if (body.function_index >= count || body.caller_index >= count) continue;
        sites.push_back({body.begin, guest_addresses[body.function_index], name(body.function_index)});
        sites.push_back({body.end, guest_addresses[body.caller_index], name(body.caller_index)});
    }
    for (std::size_t i = 0; i < count; ++i)
        sites.push_back({reinterpret_cast<const void*>(output_.function_entries[i]), guest_addresses[i], name(i)});
    std::vector<GeneratedCallSite> calls;
    calls.reserve(output_.call_sites.size());
    for (const Pellarin::LiveGeneratorOutput::CallSite& call : output_.call_sites)
        calls.push_back({call.return_address, call.function_offset});
    fault_watch_ = GeneratedCodeWatch(output_.code.code(), output_.code.size(), mod_id, mod_version, std::move(sites),
                                      std::move(calls));
}

} // namespace drummet
