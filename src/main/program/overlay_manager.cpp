// The resident list and the handling of each overlay copy.

#include "overlay_manager_private.h"

#include "drummet/runtime.h"

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <mutex>

namespace cvrecomp {

namespace {

constexpr char log_tag[] = "[overlays]";

struct ManagerState {
    std::mutex mutex;
    std::vector<ResidentSection> resident;
};
ManagerState manager;

std::int64_t end_of(const ResidentSection& section) { return std::int64_t{section.ram} + section.size; }

// Inclusive at the range's end, like the runtime's unload: a section that
// begins right where the range ends is unloaded with it, so it must be
// displaced whole rather than cut.
bool touches(const ResidentSection& section, std::int64_t start, std::int64_t end) {
    return section.ram <= end && end_of(section) > start;
}

void enter_survivors_of(const ResidentSection& displaced, std::int64_t copy_start, std::int64_t copy_end) {
    const drummet::SectionRecord* section = find_game_section(displaced.rom);
    if (section == nullptr) return;
    // Only the copied bytes overwrite code; the rest of the widened range is
    // unloaded only because the runtime cannot cut a section.
    std::vector<trampoline_pool::Survivor> survivors;
    for (const drummet::FunctionRecord& function : functions_of(*section)) {
        const std::int64_t vram = std::int64_t{displaced.ram} + function.offset;
        if (vram >= copy_end || vram + function.size <= copy_start) {
            survivors.push_back({static_cast<std::uint32_t>(vram), &function});
        }
    }
    trampoline_pool::enter_survivors(displaced.rom, survivors);
}

} // namespace

void drop_bogus_first_mb_registrations() {
    const std::scoped_lock lock(manager.mutex);
    manager.resident.clear();
    const auto boot_ram = static_cast<std::int32_t>(game_entry_address());
    for (const ResidentSection& placed :
         find_sections_in_rom_range(drummet::boot_rom_offset, boot_ram, drummet::boot_segment_size)) {
        if (placed.rom == drummet::boot_rom_offset) {
            manager.resident.push_back(placed);
            continue;
        }
        std::fprintf(stderr, "%s dropping first-1MB registration of rom 0x%06X (bogus ram 0x%08X)\n", log_tag,
                     placed.rom, static_cast<std::uint32_t>(placed.ram));
        drummet::unload_overlays(static_cast<std::uint32_t>(placed.ram), placed.size);
    }
}

void handle_overlay_load(std::uint32_t rom, std::int32_t ram, std::uint32_t size) {
    const std::scoped_lock lock(manager.mutex);
    const std::int64_t copy_start = ram;
    const std::int64_t copy_end = copy_start + size;

    trampoline_pool::retire_overlapped(copy_start, copy_end);

    // Widening by one section can make the range touch the next one.
    std::int64_t start = copy_start;
    std::int64_t end = copy_end;
    for (bool widened = true; widened;) {
        widened = false;
        for (const ResidentSection& section : manager.resident) {
            if (!touches(section, start, end)) continue;
            if (section.ram < start) {
                start = section.ram;
                widened = true;
            }
            if (end_of(section) > end) {
                end = end_of(section);
                widened = true;
            }
        }
    }

    if (end > start) {
        const auto touched = [&](const ResidentSection& section) { return touches(section, start, end); };
        std::vector<ResidentSection> displaced;
        std::ranges::copy_if(manager.resident, std::back_inserter(displaced), touched);
        std::erase_if(manager.resident, touched);
        drummet::unload_overlays(static_cast<std::uint32_t>(start), static_cast<std::uint32_t>(end - start));
        for (const ResidentSection& section : displaced)
            enter_survivors_of(section, copy_start, copy_end);
    }

    drummet::load_overlays(rom, static_cast<std::uint32_t>(ram), size);
    const std::vector<ResidentSection> loaded = find_sections_in_rom_range(rom, ram, size);
    manager.resident.insert(manager.resident.end(), loaded.begin(), loaded.end());
}

std::vector<ResidentSection> get_resident_sections() {
    const std::scoped_lock lock(manager.mutex);
    return manager.resident;
}

} // namespace cvrecomp
