#pragma once
// Hooks and events: the global tables of mod callbacks that run when a hooked
// base function is entered or about to return, and when an event is
// triggered.
//
// The tables are built on the thread that loads mods, before any game thread
// runs generated code, and only read afterwards; dispatch takes no lock.
// Table-building calls do not check their indices: callers pass slots and
// events below the table size and order keys that index opened mods.

#include "recomp.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace drummet {

struct ModManager;

struct HookCallback {
    std::uint64_t order_key = 0; // index of the registering mod in ModManager::mod_records
    GuestFunction* function = nullptr;
};

struct HookSlot {
    std::vector<HookCallback> callbacks;
    std::uint8_t reverse = 0; // 1: runs at a return point, last-loaded mod first
};

// --- Building the tables ---------------------------------------------------
// Shrinking drops the trailing slots with their callbacks; growing adds empty
// slots whose flag is 0.
void resize_hook_slots(std::uint64_t count);
void set_hook_slot_order(std::uint64_t slot, std::uint8_t reverse);
void add_hook(std::uint64_t slot, std::uint64_t order_key, GuestFunction* function);
// Orders each slot by the load positions of the registering mods, ascending,
// or descending for a reverse slot. Callbacks of one mod in one slot come in
// no defined order among themselves.
void sort_hooks(const ModManager& manager);
void reset_hooks();
std::size_t hook_slot_count();
const HookSlot& hook_slot(std::uint64_t slot);

void resize_event_table(std::uint64_t count);
void add_event_callback(std::uint64_t event_index, std::uint64_t order_key, GuestFunction* function);
void sort_event_callbacks(const ModManager& manager);
void reset_events();
std::size_t event_count();

// --- Dispatch, from generated code on game threads --------------------------
// Runs the slot's callbacks in order, each starting from the registers the
// hooked function had; the hooked function goes on with exactly those
// registers. An out-of-range slot ends the program with status 1.
void run_hook(std::uint8_t* rdram, GuestContext* ctx, std::uint64_t slot);
// The same for an event's callbacks. An out-of-range index is fatal too.
void recomp_trigger_event(std::uint8_t* rdram, GuestContext* ctx, std::uint32_t event_index);

// The context the innermost hook running on the calling thread saw when it
// was triggered; a zero record while no hook runs on the thread.
const GuestContext& current_hook_context();

} // namespace drummet
