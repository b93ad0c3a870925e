/*
 * Builds up a RecompProgram. Functions are appended and indexed by RAM address, dependencies are
 * deduplicated by name, and each dependency keeps its own name map of events. Imports and events
 * are placed in their special sections, and callbacks pair a function with a dependency event.
 * Lookups return an empty result instead of failing.
 */
#include "pellarin/recomp_program.h"

#include <utility>

namespace Pellarin {

// Several functions may share one RAM address. The index is taken and recorded before the move,
// and it is the new function's position in functions.
std::size_t RecompProgram::add_function(RecompFunction function) {
    const std::size_t index = functions.size();
    functions_by_ram[function.ram_address].push_back(index);
    functions.push_back(std::move(function));
    return index;
}

bool RecompProgram::add_dependency(std::string_view name) {
    // A repeated name changes nothing and returns false; a new one gets the next index and an
    // empty event map at the same position.
    const auto [it, added] = dependency_indices.try_emplace(std::string(name), dependencies.size());
    if (!added) return false;
    dependencies.emplace_back(name);
    dependency_event_indices.emplace_back();
    return true;
}

void RecompProgram::add_import(std::string_view name, std::uint64_t dependency_index) {
    RecompImport import;
    import.name = name;
    import.section_index = import_section;
    import.dependency_index = dependency_index;
    imports.push_back(std::move(import));
}

// Fails only for an unknown dependency. A repeated event name under the same dependency yields the
// index it already has, while the same name under another dependency becomes a new event.
bool RecompProgram::add_dependency_event(std::string_view name, std::uint64_t dependency_index, std::size_t& index) {
    if (dependency_index >= dependencies.size()) return false;
    auto& by_name = dependency_event_indices[dependency_index];
    const auto [it, added] = by_name.try_emplace(std::string(name), dependency_events.size());
    if (added) dependency_events.push_back({dependency_index, std::string(name)});
    index = it->second;
    return true;
}

// Always succeeds; neither index is checked here.
bool RecompProgram::add_callback(std::uint64_t dependency_event_index, std::uint64_t function_index) {
    callbacks.push_back({function_index, dependency_event_index});
    return true;
}

void RecompProgram::add_event(std::string_view name) {
    RecompEvent event;
    event.name = name;
    event.section_index = event_section;
    events.push_back(std::move(event));
}

// An address with no function gives an empty span. Otherwise the span points into the map's
// vector, which a later add_function at that address may invalidate.
std::span<const std::size_t> RecompProgram::functions_at(std::uint32_t ram_address) const {
    const auto found = functions_by_ram.find(ram_address);
    if (found == functions_by_ram.end()) return {};
    return found->second;
}

std::optional<std::size_t> RecompProgram::find_dependency(std::string_view name) const {
    const auto found = dependency_indices.find(std::string(name));
    if (found == dependency_indices.end()) return std::nullopt;
    return found->second;
}

} // namespace Pellarin
