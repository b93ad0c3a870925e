/*
 * Runs mod hooks placed on guest functions, and lets hook callbacks read the hooked function's
 * saved return registers. Before use, slots are sized, given a direction, filled with callbacks
 * and sorted by mod load position. run_hook then calls a slot's callbacks in order, restoring the
 * guest context between them from a per-thread stack. The recomphook_get_return_* exports read the
 * top of that stack, so they see the registers saved when the innermost running hook was entered.
 */
#include "drummet/mod_hooks.h"

#include "drummet/mods.h"
#include "drummet/sections.h"
#include "sorvath/errors.h"

#include <algorithm>
#include <cstdio>

namespace drummet {

namespace {

constexpr const char* source_unit = "mod_hooks";

// Indexed by slot number. resize_hook_slots must size it before set_hook_slot_order and add_hook,
// neither of which checks bounds.
std::vector<HookSlot> hook_slots;

// Grown only when hooks nest deeper than before on this thread, so steady
// dispatch allocates nothing. The bottom record is the zero context the
// return-value exports read while no hook runs.
std::vector<GuestContext>& hook_context_stack() {
    thread_local std::vector<GuestContext> stack(1, GuestContext{});
    return stack;
}

} // namespace

void resize_hook_slots(std::uint64_t count) { hook_slots.resize(count); }

void set_hook_slot_order(std::uint64_t slot, std::uint8_t reverse) { hook_slots[slot].reverse = reverse; }

void add_hook(std::uint64_t slot, std::uint64_t order_key, GuestFunction* function) {
    hook_slots[slot].callbacks.push_back({order_key, function});
}

void sort_hooks(const ModManager& manager) {
    for (HookSlot& slot : hook_slots) {
        auto position = [&](const HookCallback& callback) { return manager.load_positions[callback.order_key]; };
        std::sort(slot.callbacks.begin(), slot.callbacks.end(), [&](const HookCallback& a, const HookCallback& b) {
            // A nonzero reverse sorts by descending load position, so the last-loaded mod's
            // callback runs first. Otherwise the first-loaded mod's callback runs first.
            return slot.reverse != 0 ? position(a) > position(b) : position(a) < position(b);
        });
    }
}

void reset_hooks() {
    hook_slots.clear();
    hook_slots.shrink_to_fit();
}

std::size_t hook_slot_count() { return hook_slots.size(); }

const HookSlot& hook_slot(std::uint64_t slot) { return hook_slots[slot]; }

const GuestContext& current_hook_context() { return hook_context_stack().back(); }

void run_hook(std::uint8_t* rdram, GuestContext* ctx, std::uint64_t slot) {
    // A slot past those registered prints both numbers and ends the program through fatal_error.
    if (slot >= hook_slots.size()) {
        sorvath::begin_fatal_end();
        std::printf("Hook slot %zu triggered, but only %zu hook slots have been registered!\n",
                    static_cast<std::size_t>(slot), hook_slots.size());
        std::fflush(stdout);
        sorvath::fatal_error("Encountered an error with loaded mods: hook slot out of bounds", source_unit, __LINE__,
                             "run_hook", 1);
    }
    std::vector<GuestContext>& stack = hook_context_stack();
    // Saved before any callback runs, so each callback sees the context as it was on entry.
    stack.push_back(*ctx);
    for (const HookCallback& callback : hook_slots[slot].callbacks) {
        callback.function(rdram, ctx);
        // A callback may run nested hooks that grow the stack and move it.
        *ctx = stack.back();
    }
    // Popped only after every callback has run, so an outer hook again finds its own saved record
    // on top.
    stack.pop_back();
}

// --- Return values of the hooked function ----------------------------------

namespace {

gpr saved_low_32(gpr value) { return sign_extend_32(static_cast<std::uint32_t>(value)); }

// Reads from the saved record, not from ctx, so the value is r2 as it was when the hook began,
// whatever the callback has done to it.
void return_32(std::uint8_t*, GuestContext* ctx) { ctx->r2 = saved_low_32(current_hook_context().r2); }

void return_s16(std::uint8_t*, GuestContext* ctx) {
    // The low 16 bits are sign-extended to 64: a saved r2 of 0x8000 gives -32768.
    ctx->r2 = static_cast<gpr>(static_cast<std::int64_t>(static_cast<std::int16_t>(current_hook_context().r2)));
}

// The low 16 bits are zero-extended: a saved r2 of 0x12345678 gives 0x5678.
void return_u16(std::uint8_t*, GuestContext* ctx) { ctx->r2 = static_cast<std::uint16_t>(current_hook_context().r2); }

void return_s8(std::uint8_t*, GuestContext* ctx) {
    ctx->r2 = static_cast<gpr>(static_cast<std::int64_t>(static_cast<std::int8_t>(current_hook_context().r2)));
}

void return_u8(std::uint8_t*, GuestContext* ctx) { ctx->r2 = static_cast<std::uint8_t>(current_hook_context().r2); }

// Restores both r2 and r3, each reduced to its low 32 bits.
void return_64(std::uint8_t*, GuestContext* ctx) {
    const GuestContext& saved = current_hook_context();
    ctx->r2 = saved_low_32(saved.r2);
    ctx->r3 = saved_low_32(saved.r3);
}

// Copies only the low 32 bits of f0; the upper half of ctx->f0 stays as the callback left it.
void return_float(std::uint8_t*, GuestContext* ctx) { ctx->f0.u32 = current_hook_context().f0.u32; }

// A double fills the whole 64-bit slot of f0, so the whole slot is the value.
void return_double(std::uint8_t*, GuestContext* ctx) { ctx->f0.u64 = current_hook_context().f0.u64; }

} // namespace

// The s32, u32 and ptr getters share one function, as do s64 and u64. Only the 8- and 16-bit
// getters differ by sign.
void register_hook_exports() {
    register_base_export("recomphook_get_return_s32", &return_32);
    register_base_export("recomphook_get_return_u32", &return_32);
    register_base_export("recomphook_get_return_ptr", &return_32);
    register_base_export("recomphook_get_return_s16", &return_s16);
    register_base_export("recomphook_get_return_u16", &return_u16);
    register_base_export("recomphook_get_return_s8", &return_s8);
    register_base_export("recomphook_get_return_u8", &return_u8);
    register_base_export("recomphook_get_return_s64", &return_64);
    register_base_export("recomphook_get_return_u64", &return_64);
    register_base_export("recomphook_get_return_float", &return_float);
    register_base_export("recomphook_get_return_double", &return_double);
}

} // namespace drummet
