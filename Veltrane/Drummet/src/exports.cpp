// The host functions that code mods import by name, and the base game's
// events.

#include "drummet/sections.h"

#include <functional>
#include <string>

namespace drummet {

namespace {

// Names arrive as views into symbol files; look them up without a copy.
struct NameHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view name) const { return std::hash<std::string_view>{}(name); }
};
template <typename Value> using NameTable = std::unordered_map<std::string, Value, NameHash, std::equal_to<>>;

struct ExportsState {
    NameTable<GuestFunction*> base_exports;
    NameTable<ModAwareFunction*> mod_aware_exports;
    // This game declares no events, so nothing ever enters this table.
    NameTable<std::int32_t> base_events;
};
ExportsState state;

// A repeated name is ignored rather than replacing a function that may
// already have been handed out under it.
template <typename Value> void register_first(NameTable<Value>& table, std::string_view name, Value value) {
    if (!table.contains(name)) table.emplace(std::string(name), value);
}

template <typename Value> Value find_or(const NameTable<Value>& table, std::string_view name, Value absent) {
    const auto found = table.find(name);
    return found == table.end() ? absent : found->second;
}

} // namespace

void register_base_export(std::string_view name, GuestFunction* function) {
    register_first(state.base_exports, name, function);
}

void register_mod_aware_export(std::string_view name, ModAwareFunction* function) {
    register_first(state.mod_aware_exports, name, function);
}

GuestFunction* find_base_export(std::string_view name) {
    return find_or<GuestFunction*>(state.base_exports, name, nullptr);
}

ModAwareFunction* find_mod_aware_export(std::string_view name) {
    return find_or<ModAwareFunction*>(state.mod_aware_exports, name, nullptr);
}

std::int32_t find_base_event(std::string_view name) { return find_or<std::int32_t>(state.base_events, name, -1); }

std::size_t get_base_event_count() { return state.base_events.size(); }

} // namespace drummet
