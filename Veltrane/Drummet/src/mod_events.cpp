/*
 * Keeps, for each event index, the list of guest callbacks that mods register for it, and runs
 * them when the guest triggers that event. The table is sized first, then filled through
 * add_event_callback, then sorted by each mod's load position. Triggering runs the callbacks in
 * that order, and reset_events frees the table.
 */
#include "drummet/mod_hooks.h"

#include "drummet/mods.h"
#include "sorvath/errors.h"

#include <algorithm>
#include <cstdio>

namespace drummet {

namespace {

constexpr const char* source_unit = "mod_events";

// The outer index is the event index. resize_event_table must size the table before
// add_event_callback, which does no bounds check.
std::vector<std::vector<HookCallback>> event_table;

} // namespace

void resize_event_table(std::uint64_t count) { event_table.resize(count); }

void add_event_callback(std::uint64_t event_index, std::uint64_t order_key, GuestFunction* function) {
    event_table[event_index].push_back({order_key, function});
}

void sort_event_callbacks(const ModManager& manager) {
    for (std::vector<HookCallback>& callbacks : event_table) {
        std::sort(callbacks.begin(), callbacks.end(), [&](const HookCallback& a, const HookCallback& b) {
            // order_key holds a mod index, so sorting by load_positions makes the callbacks run in
            // mod load order.
            return manager.load_positions[a.order_key] < manager.load_positions[b.order_key];
        });
    }
}

void reset_events() {
    event_table.clear();
    event_table.shrink_to_fit();
}

std::size_t event_count() { return event_table.size(); }

void recomp_trigger_event(std::uint8_t* rdram, GuestContext* ctx, std::uint32_t event_index) {
    // An index past the registered events prints the count and ends the program through
    // fatal_error.
    if (event_index >= event_table.size()) {
        sorvath::begin_fatal_end();
        std::printf("Event %u triggered, but only %zu events have been registered!\n", event_index, event_table.size());
        std::fflush(stdout);
        sorvath::fatal_error("Encountered an error with loaded mods: event index out of bounds", source_unit, __LINE__,
                             "recomp_trigger_event", 1);
    }
    // Each callback starts from the context as it was at the trigger. One callback's register
    // changes therefore reach neither the next callback nor the caller.
    const GuestContext saved = *ctx;
    for (const HookCallback& callback : event_table[event_index]) {
        callback.function(rdram, ctx);
        *ctx = saved;
    }
}

} // namespace drummet
