// The trampoline pool.
//
// Translated code calls a survivor through get_function, which hands over
// nothing but (rdram, context); each trampoline must therefore be a host
// function of its own that knows its slot. The 1024 are instantiated from
// one template at compile time: no code is generated at run time.
//
// A trampoline serves one guest address at a time: the one its slot names.
// It is free for another survivor once the runtime no longer enters it there
// (a later load put a function at that address, or an unload removed it), so
// repeated overlay swaps reuse slots instead of using the pool up. A stale
// trampoline that is still entered keeps its slot: it is what ends the
// program when stale code is called.
//
// When every slot is still entered, a survivor goes in with its own function
// and the pool remembers it. If a later copy overwrites it while the runtime
// still enters its old code, the survivor is given a stale trampoline, taken
// if need be from an active survivor, which is entered with its own function
// instead: that one's code still matches memory, so calling it stays
// correct, while a stale call must never run.

#include "overlay_manager_private.h"

#include "sorvath/errors.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <optional>
#include <unordered_map>
#include <utility>

namespace cvrecomp::trampoline_pool {

namespace {

constexpr char log_tag[] = "[overlays]";
constexpr std::size_t pool_size = 1024;

enum SlotState : std::uint32_t { slot_free = 0, slot_active = 1, slot_stale = 2 };

// Shared by the survivors of one displaced section; freed with its last slot.
struct ReportedFlag {
    std::atomic<std::uint8_t> byte{0};
    std::size_t slots = 0;
};

struct TrampolineSlot {
    // Written last, so a trampoline that sees it sees the fields before it.
    std::atomic<std::uint32_t> state{slot_free};
    GuestFunction* function = nullptr;
    std::uint32_t vram = 0;
    std::uint32_t size = 0;
    std::uint32_t rom = 0; // of the displaced section
    ReportedFlag* reported = nullptr;
};

// A survivor entered with its own function while no trampoline was free.
struct DirectSurvivor {
    GuestFunction* function;
    std::uint32_t size;
    std::uint32_t rom;
};

struct PoolState {
    std::array<TrampolineSlot, pool_size> slots;
    std::size_t handed_out = 0; // slots below this have been used
    std::size_t reclaim_from = 0;
    bool exhausted = false;
    bool guards_exhausted = false;
    std::unordered_map<std::uint32_t, std::size_t> slot_map; // active survivors
    std::unordered_map<std::uint32_t, DirectSurvivor> direct;
};
PoolState pool;

[[gnu::noinline]] void enter_slot(std::size_t k, std::uint8_t* rdram, GuestContext* ctx) {
    const TrampolineSlot& slot = pool.slots[k];
    if (slot.state.load(std::memory_order_acquire) == slot_stale) {
        sorvath::begin_fatal_end();
        std::fprintf(stderr, "Failed to find function at 0x%08X\n", slot.vram);
        sorvath::end_fatally(1);
    }
    if (slot.reported->byte.exchange(1, std::memory_order_relaxed) == 0) {
        std::fprintf(stderr,
                     "%s executing stale-tail function 0x%08X from displaced section (rom 0x%06X) - "
                     "hardware-faithful but worth knowing\n",
                     log_tag, slot.vram, slot.rom);
    }
    slot.function(rdram, ctx);
}

template <std::size_t K> void trampoline(std::uint8_t* rdram, GuestContext* ctx) { enter_slot(K, rdram, ctx); }

template <std::size_t... K>
constexpr std::array<GuestFunction*, sizeof...(K)> make_trampolines(std::index_sequence<K...>) {
    return {&trampoline<K>...};
}
constexpr auto trampolines = make_trampolines(std::make_index_sequence<pool_size>{});

bool overlaps(std::uint32_t vram, std::uint32_t size, std::int64_t start, std::int64_t end) {
    const std::int64_t first = static_cast<std::int32_t>(vram);
    return first < end && first + size > start;
}

bool still_entered(std::size_t k) { return drummet::find_loaded_function(pool.slots[k].vram) == trampolines[k]; }

// Detaches a slot from its survivor before it serves another.
void clear(std::size_t k) {
    TrampolineSlot& slot = pool.slots[k];
    if (const auto found = pool.slot_map.find(slot.vram); found != pool.slot_map.end() && found->second == k) {
        pool.slot_map.erase(found);
    }
    // Game threads run one at a time, so no trampoline is between reading
    // this flag and setting it.
    if (slot.reported != nullptr && --slot.reported->slots == 0) delete slot.reported;
    slot.reported = nullptr;
}

// The survivor keeps working without its trampoline: its code is intact.
void demote_to_direct(std::size_t k) {
    const TrampolineSlot& slot = pool.slots[k];
    drummet::add_loaded_function(slot.vram, slot.function);
    pool.direct[slot.vram] = {slot.function, slot.size, slot.rom};
}

std::optional<std::size_t> take_slot(bool may_demote) {
    if (pool.handed_out < pool_size) return pool.handed_out++;
    for (std::size_t n = 0; n < pool_size; ++n) {
        const std::size_t k = (pool.reclaim_from + n) % pool_size;
        if (still_entered(k)) continue;
        pool.reclaim_from = (k + 1) % pool_size;
        clear(k);
        return k;
    }
    if (!may_demote) return std::nullopt;
    for (std::size_t k = 0; k < pool_size; ++k) {
        if (pool.slots[k].state.load(std::memory_order_relaxed) != slot_active) continue;
        demote_to_direct(k);
        clear(k);
        return k;
    }
    return std::nullopt;
}

void arm(std::size_t k, SlotState state, std::uint32_t vram, GuestFunction* function, std::uint32_t size,
         std::uint32_t rom, ReportedFlag* reported) {
    TrampolineSlot& slot = pool.slots[k];
    slot.function = function;
    slot.vram = vram;
    slot.size = size;
    slot.rom = rom;
    slot.reported = reported;
    if (reported != nullptr) ++reported->slots;
    slot.state.store(state, std::memory_order_release);
    drummet::add_loaded_function(vram, trampolines[k]);
}

// The runtime still enters the survivor's old code, which no longer matches
// memory: only a stale trampoline keeps a call from running it.
void guard(std::uint32_t vram, const DirectSurvivor& survivor) {
    const std::optional<std::size_t> k = take_slot(true);
    if (!k) {
        if (!std::exchange(pool.guards_exhausted, true)) {
            std::fprintf(stderr,
                         "%s no trampoline left to guard overwritten stale-tail function 0x%08X - it and any later "
                         "ones stay callable\n",
                         log_tag, vram);
        }
        return;
    }
    arm(*k, slot_stale, vram, survivor.function, survivor.size, survivor.rom, nullptr);
}

} // namespace

void retire_overlapped(std::int64_t start, std::int64_t end) {
    std::erase_if(pool.slot_map, [&](const auto& entry) {
        TrampolineSlot& slot = pool.slots[entry.second];
        if (!overlaps(slot.vram, slot.size, start, end)) return false;
        slot.state.store(slot_stale, std::memory_order_release);
        return true;
    });

    std::vector<std::pair<std::uint32_t, DirectSurvivor>> overwritten;
    std::erase_if(pool.direct, [&](const auto& entry) {
        const auto& [vram, survivor] = entry;
        if (!overlaps(vram, survivor.size, start, end)) return false;
        if (drummet::find_loaded_function(vram) == survivor.function) overwritten.emplace_back(vram, survivor);
        return true;
    });
    // Hash order would make the choice of slots differ between runs.
    std::ranges::sort(overwritten, {}, &std::pair<std::uint32_t, DirectSurvivor>::first);
    for (const auto& [vram, survivor] : overwritten)
        guard(vram, survivor);
}

void enter_survivors(std::uint32_t rom, std::span<const Survivor> survivors) {
    ReportedFlag* reported = nullptr;
    for (const Survivor& survivor : survivors) {
        const drummet::FunctionRecord& record = *survivor.record;
        pool.direct.erase(survivor.vram);
        const std::optional<std::size_t> k = take_slot(false);
        if (!k) {
            if (!std::exchange(pool.exhausted, true)) {
                std::fprintf(stderr,
                             "%s trampoline pool exhausted - stale-tail diagnostics disabled for further survivors\n",
                             log_tag);
            }
            drummet::add_loaded_function(survivor.vram, record.function);
            pool.direct[survivor.vram] = {record.function, record.size, rom};
            continue;
        }
        if (reported == nullptr) reported = new ReportedFlag;
        arm(*k, slot_active, survivor.vram, record.function, record.size, rom, reported);
        pool.slot_map[survivor.vram] = *k;
    }
}

} // namespace cvrecomp::trampoline_pool
