// Loading the enabled mods when a game starts: the phases run each for every
// selected mod before the next, so one failing mod is reported alongside the
// others of its phase, and any failure undoes what the load did.

#include "drummet/cartridge.h"
#include "drummet/guest_range.h"
#include "drummet/mod_function_names.h"
#include "drummet/mod_hooks.h"
#include "drummet/mod_symbols.h"
#include "drummet/mods.h"
#include "drummet/rom_patch.h"
#include "drummet/runtime.h"
#include "drummet/sections.h"

#include <algorithm>
#include <cstdio>
#include <span>

namespace drummet {

namespace {

// These constants set the layout step: each placed section's end is rounded up to a multiple of
// section_alignment, and then section_gap bytes are left before the next section.
constexpr std::uint32_t section_alignment = 16;
constexpr std::uint32_t section_gap = 1024;
// load_mod_code checks and applies only relocations of this type, and only those that are not
// references.
constexpr std::uint8_t word_relocation = 2;

// Major, then minor, then patch; the suffix never counts.
bool version_below(const Version& version, const Version& required) {
    // For example, 1.2.9 against 1.3.0 is below because minor 2 < 3. 1.3.0 against 1.3.0 is not
    // below, since equal patches give false.
    if (version.major != required.major) return version.major < required.major;
    if (version.minor != required.minor) return version.minor < required.minor;
    return version.patch < required.patch;
}

// The suffix is left out, as in version_below, so a dependency message shows exactly the numbers
// that were compared.
std::string plain_version(const Version& version) {
    return std::to_string(version.major) + "." + std::to_string(version.minor) + "." + std::to_string(version.patch);
}

// The guest addresses each section of `program` takes from `base` on, and the
// end of the layout; nothing when the layout leaves guest memory.
bool lay_out_sections(const Pellarin::RecompProgram& program, std::uint32_t base, std::vector<std::uint32_t>& loads,
                      std::uint64_t& end) {
    // The position is kept in 64 bits so that a layout passing the top of the 32-bit space is
    // detected rather than wrapping. Fixed-address sections keep their own ram_address and do not
    // move the position.
    std::uint64_t position = base;
    loads.clear();
    for (const Pellarin::RecompSection& section : program.sections) {
        if (section.fixed_address) {
            loads.push_back(section.ram_address);
            continue;
        }
        const std::uint64_t taken = std::uint64_t{section.size} + section.bss_size;
        // The check before the cast catches a position already past 32 bits. On failure `end` is
        // not written and `loads` is only partly filled.
        if (position > 0xFFFFFFFFu || !guest_range_fits(static_cast<std::uint32_t>(position), taken)) return false;
        loads.push_back(static_cast<std::uint32_t>(position));
        position += taken;
        // Example: base 0x1000 with size 0x30 and bss 0x8 takes 0x38 bytes, ending at 0x1038. That
        // rounds up to 0x1040, and the 1024-byte gap puts the next section at 0x1440.
        position = (position + section_alignment - 1) / section_alignment * section_alignment + section_gap;
    }
    end = position;
    return true;
}

// The ids of the code mods of this load that hook the function of `key`.
std::vector<std::string> hook_owners(const ModManager& manager, const HookDefinitionKey& key) {
    // Owners are listed in code_mod_list order. The break lists a mod once, however many of its
    // hooks match.
    std::vector<std::string> owners;
    for (const std::uint64_t index : manager.code_mod_list) {
        const ModRecord& mod = manager.mod_records[index];
        for (const Pellarin::RecompHook& hook : mod.program.hooks) {
            if (hook.target_section_rom == key.section_rom && hook.target_function_ram == key.function_vram &&
                ((hook.flags & 1) != 0) == key.at_return) {
                owners.push_back(mod.manifest.id);
                break;
            }
        }
    }
    return owners;
}

// A code failure as the player sees it: the code's message, then what was
// refused.
ModLoadFailure code_failure(const ModRecord& mod, CodeModLoadError error, const std::string& detail) {
    std::string text = code_mod_load_error_to_string(error);
    // An empty detail leaves the message alone, without a trailing colon.
    if (!detail.empty()) text += ": " + detail;
    return ModLoadFailure{mod.manifest.id, ModLoadError::FailedToLoadCode, text};
}

} // namespace

CodeModLoadError ModManager::load_mod_code(std::uint8_t* rdram, const BaseSectionMap& base_sections, ModRecord& mod,
                                           std::uint32_t base_address, bool hooks_available, std::uint32_t& used_size,
                                           std::string& detail) {
    // Both outputs are cleared first, so every early return gives the caller zero bytes used and
    // only the detail of this failure.
    used_size = 0;
    detail.clear();
    std::vector<std::uint8_t> syms;
    std::vector<std::uint8_t> binary;
    const ModFileHandle& files = *mod.manifest.file_handle;
    // Both files are read before either is judged, so the refusal below can name whichever one
    // failed.
    const ModFileRead syms_read = files.read_file_within("mod_syms.bin", mod_file_size_limit, syms);
    const ModFileRead binary_read = files.read_file_within("mod_binary.bin", mod_file_size_limit, binary);
    // A file that is there but refused is not a missing one: say why.
    for (const auto& [read, name] : {std::pair{syms_read, "mod_syms.bin"}, std::pair{binary_read, "mod_binary.bin"}}) {
        // A missing file passes here. With both missing, the pair checks below also pass and
        // parsing runs on two empty buffers.
        if (read == ModFileRead::read || read == ModFileRead::missing) continue;
        detail = describe_mod_file_read(read, name, mod_file_size_limit);
        return CodeModLoadError::CodeFileUnreadable;
    }
    const bool has_syms = syms_read == ModFileRead::read;
    const bool has_binary = binary_read == ModFileRead::read;
    if (has_syms && !has_binary) return CodeModLoadError::HasSymsButNoBinary;
    if (!has_syms && has_binary) return CodeModLoadError::HasBinaryButNoSyms;

    Pellarin::RecompProgram& program = mod.program;
    // Parsing fills mod.program in place and writes its own detail on failure.
    if (parse_mod_symbols(syms, binary, base_sections, program, detail) != ModSymbolsResult::Good) {
        return CodeModLoadError::FailedToParseSyms;
    }
    // Names are read after parsing because their count is the number of parsed functions.
    mod.function_names = read_mod_function_names(files, mod.manifest.id, program.functions.size());
    // hooks_available comes from the caller and is false when no image of the game's code is there
    // to hook. Only a mod that declares hooks is refused for it.
    if (!hooks_available && !program.hooks.empty()) return CodeModLoadError::HooksUnavailable;
    program.all_references_relocatable = true;
    program.skip_reference_validation = true;

    // The export map is refilled on every load, and a duplicate's name becomes the detail.
    mod.export_indices.clear();
    for (const std::uint64_t function_index : program.exports) {
        const std::string& name = program.functions[function_index].name;
        // Another mod importing the name would get whichever came first.
        if (!mod.export_indices.emplace(name, function_index).second) {
            detail = name;
            return CodeModLoadError::DuplicateExport;
        }
    }
    mod.event_indices.clear();
    // emplace keeps the first index when two events share a name.
    for (std::size_t i = 0; i < program.events.size(); ++i)
        mod.event_indices.emplace(program.events[i].name, i);

    for (const std::string& dependency : program.dependencies) {
        // valid_mod_id accepts these two ids, and they are not looked up among the manifest's
        // dependencies.
        if (dependency == "*" || dependency == ".") continue;
        if (!mod.manifest.dependency_indices.contains(dependency)) {
            detail = dependency;
            return CodeModLoadError::MissingDependencyInManifest;
        }
    }

    // Everything is checked before the first byte is written, so a rejected
    // mod leaves guest memory as it was.
    std::vector<std::uint32_t> loads;
    std::uint64_t end = base_address;
    if (!lay_out_sections(program, base_address, loads, end)) {
        // A layout that does not fit is reported under the parse error code, with the reason in
        // the detail.
        detail = "the mod's sections do not fit in guest memory";
        return CodeModLoadError::FailedToParseSyms;
    }
    for (std::size_t i = 0; i < program.sections.size(); ++i) {
        const Pellarin::RecompSection& section = program.sections[i];
        const auto refuse = [&](const char* what) {
            detail = "Section " + std::to_string(i) + " " + what;
            return CodeModLoadError::FailedToParseSyms;
        };
        // Only copied sections read from the binary. The 64-bit sum keeps a large rom_address plus
        // size from wrapping below binary.size().
        if (!section.fixed_address && std::uint64_t{section.rom_address} + section.size > binary.size()) {
            return refuse("extends beyond the binary");
        }
        // A fixed-address section is not copied, but its words are
        // relocated in place like any other's: they must lie in guest memory.
        for (const Pellarin::RecompReloc& reloc : section.relocations) {
            // This uses the same filter as the applying loop below, so every word written later
            // has been checked here.
            if (reloc.type != word_relocation || reloc.reference) continue;
            // The index is checked here because the applying loop uses target_section to index
            // both sections and loads without checking it.
            if (reloc.target_section >= program.sections.size()) return refuse("relocates a word to no section");
            // The word's offset inside its section is moved to where the section was placed. A
            // section linked at 0x80001000 and placed at 0x1440 has its word at 0x80001010 written
            // at 0x1450.
            const std::uint32_t word = loads[i] + (reloc.address - section.ram_address);
            // The low two bits must be zero for the 32-bit access that applies the relocation.
            if ((word & 3) != 0 || !guest_range_fits(word, 4)) {
                return refuse("relocates a word that is unaligned or outside guest memory");
            }
        }
    }

    for (std::size_t i = 0; i < program.sections.size(); ++i) {
        const Pellarin::RecompSection& section = program.sections[i];
        if (section.fixed_address) continue;
        // Bytes are copied one at a time through mem_u8 at the sign-extended guest address, and
        // the bss bytes that follow the data are zeroed.
        for (std::uint32_t offset = 0; offset < section.size; ++offset) {
            mem_u8(rdram, sign_extend_32(loads[i] + offset)) = binary[section.rom_address + offset];
        }
        for (std::uint32_t offset = 0; offset < section.bss_size; ++offset) {
            mem_u8(rdram, sign_extend_32(loads[i] + section.size + offset)) = 0;
        }
    }
    // The addresses are stored only after every check and copy has passed.
    mod.section_load_addresses = loads;

    for (std::size_t i = 0; i < program.sections.size(); ++i) {
        const Pellarin::RecompSection& section = program.sections[i];
        for (const Pellarin::RecompReloc& reloc : section.relocations) {
            if (reloc.type != word_relocation || reloc.reference) continue;
            const Pellarin::RecompSection& target = program.sections[reloc.target_section];
            const std::uint32_t word = loads[i] + (reloc.address - section.ram_address);
            // The word gains the distance its target section moved. A word holding 0x80002010 that
            // points into a section linked at 0x80002000 and placed at 0x2000 gains 0x2000 -
            // 0x80002000, which wraps to 0x80000000, so the word becomes 0x2010.
            mem_u32(rdram, sign_extend_32(word)) += loads[reloc.target_section] - target.ram_address;
        }
    }

    // The count includes the padding and gap after the last placed section, so the next mod starts
    // past that gap.
    used_size = static_cast<std::uint32_t>(end - base_address);
    // The caller records event_counter before this call as the mod's first event index. Advancing
    // it here gives the next mod the following range.
    event_counter += program.events.size();

    for (const Pellarin::RecompHook& hook : program.hooks) {
        // A new key takes the next slot number, which is the map's size before insertion. A key
        // already defined by an earlier mod keeps its slot, so mods hooking the same function at
        // the same position share one slot.
        hook_definitions.try_emplace({hook.target_section_rom, hook.target_function_ram, (hook.flags & 1) != 0},
                                     hook_definitions.size());
    }
    // The binary is moved only after its last read.
    program.rom = std::move(binary);
    return CodeModLoadError::Good;
}

ModLoadError ModManager::start_mod_load(ModRecord& mod, std::string& detail) {
    // This runs in the first phase for each selected mod. The version check comes before the
    // on_enabled callbacks, so a refused mod is never added to code_mod_list by
    // on_code_content_enabled.
    mod.section_load_addresses.clear();
    if (version_below(get_project_version(), mod.manifest.minimum_recomp_version)) {
        // The detail is the required version, for the message.
        detail = mod.manifest.minimum_recomp_version.to_string();
        return ModLoadError::MinimumRecompVersionNotMet;
    }
    for (const std::uint64_t type : mod.held_content_types) {
        if (content_types[type].on_enabled) content_types[type].on_enabled(*this, mod);
    }
    return ModLoadError::Good;
}

void ModManager::check_dependencies(ModRecord& mod, std::vector<std::pair<ModLoadError, std::string>>& problems) {
    problems.clear();
    // A mod that declares any dependency, optional or not, can no longer be toggled while the game
    // runs. The same goes for each required dependency found below.
    if (!mod.manifest.dependencies.empty()) mod.runtime_toggleable = false;
    for (const ManifestDependency& dependency : mod.manifest.dependencies) {
        // Optional dependencies are neither required to be loaded nor version checked.
        if (dependency.optional) continue;
        const auto found = loaded_mod_index.find(dependency.mod_id);
        // A dependency not entered in loaded_mod_index is reported as missing, with its id as the
        // detail.
        if (found == loaded_mod_index.end()) {
            problems.emplace_back(ModLoadError::MissingDependency, dependency.mod_id);
            continue;
        }
        ModRecord& loaded = mod_records[found->second];
        loaded.runtime_toggleable = false;
        if (version_below(loaded.manifest.version, dependency.version)) {
            // Example message: requires mod "lib" 1.3.0, got 1.2.9.
            problems.emplace_back(ModLoadError::WrongDependencyVersion,
                                  "requires mod \"" + dependency.mod_id + "\" " + plain_version(dependency.version) +
                                      ", got " + plain_version(loaded.manifest.version));
        }
    }
}

std::vector<ModLoadFailure> ModManager::load_enabled_mods(const GameEntry& game, std::uint8_t* rdram,
                                                          std::uint32_t ram_start, std::uint32_t& ram_used) {
    // Per-load state starts over: event numbering begins after the base game's own count, and the
    // on_enabled callbacks refill code_mod_list.
    ram_used = 0;
    event_counter = get_base_event_count();
    code_mod_list.clear();

    // The hook image must outlive a ROM patch of this load: the patch replaces
    // the runtime's ROM, and hooked functions are regenerated from the
    // unpatched bytes afterwards.
    std::vector<std::uint8_t> owned_hook_image;
    bool hook_image_is_rom = false;
    // An uncompressed ROM is hooked in place. A compressed one can be hooked only through its
    // decompress_rom result, and without that callback hooks stay unavailable.
    if (game.rom_is_compressed) {
        if (game.decompress_rom) owned_hook_image = game.decompress_rom(get_rom_contents());
    } else {
        hook_image_is_rom = true;
    }
    const bool hooks_available = hook_image_is_rom ? !get_rom_contents().empty() : !owned_hook_image.empty();

    // The map is taken before any patch is applied or any mod is loaded.
    const std::unordered_map<GuestFunction*, PatchFunctionIndex> patched_functions = map_base_functions_to_patches();

    const auto game_found = accepted_game_ids.find(game.mod_game_id);
    // An unregistered game id gives a single failure carrying that id.
    if (game_found == accepted_game_ids.end()) return {{game.mod_game_id, ModLoadError::InvalidGame, ""}};
    const std::uint64_t game_index = game_found->second;

    // A non-empty redirect table is treated as an earlier load still in place: a message is
    // printed and no failures are returned.
    if (!redirect_table.empty()) {
        std::printf("Mods already loaded!\n");
        std::fflush(stdout);
        return {};
    }

    const BaseSectionMap& base_sections = get_section_rom_map();
    std::vector<ModLoadFailure> failures;
    // Every failing phase ends here, so unload_mods undoes what the earlier phases did before the
    // failures are returned.
    const auto fail = [&]() {
        unload_mods();
        return failures;
    };

    std::vector<std::uint64_t> selected;
    // A mod is selected when it lists this game and is enabled either directly or through a
    // dependency. Selection follows mod_records order.
    for (std::uint64_t index = 0; index < mod_records.size(); ++index) {
        ModRecord& mod = mod_records[index];
        const std::string& id = mod.manifest.id;
        if (std::find(mod.game_indices.begin(), mod.game_indices.end(), game_index) == mod.game_indices.end()) continue;
        if (!enabled_ids.contains(id) && !dependency_enabled_ids.contains(id)) continue;
        selected.push_back(index);
        // The mod is entered before start_mod_load so that on_code_content_enabled can find it and
        // add it to code_mod_list.
        loaded_mod_index.insert_or_assign(id, index);
        std::printf("Loading mod %s\n", id.c_str());
        std::string detail;
        if (const ModLoadError error = start_mod_load(mod, detail); error != ModLoadError::Good) {
            failures.push_back({id, error, detail});
        }
    }
    std::fflush(stdout);
    if (!failures.empty()) return fail();

    const ModRecord* patch_mod = nullptr;
    // Only one ROM patch is allowed per load. The first selected holder of patch.bps wins, and
    // each later holder is reported against it.
    for (const std::uint64_t index : selected) {
        const ModRecord& mod = mod_records[index];
        const auto& types = mod.held_content_types;
        if (std::find(types.begin(), types.end(), rom_patch_content_type) == types.end()) continue;
        if (patch_mod == nullptr) {
            patch_mod = &mod;
        } else {
            failures.push_back({mod.manifest.id, ModLoadError::RomPatchConflict,
                                "conflicts with " + patch_mod->manifest.display_name});
        }
    }
    if (!failures.empty()) return fail();

    if (patch_mod != nullptr) {
        bool found = false;
        const std::vector<std::uint8_t> patch = patch_mod->manifest.file_handle->read_file("patch.bps", found);
        if (!found) {
            failures.push_back({patch_mod->manifest.id, ModLoadError::FailedToLoadPatch, "Internal error"});
            return fail();
        }
        std::vector<std::uint8_t> patched;
        std::string why;
        // The patch is applied to the current ROM at boot_rom_offset, and `why` supplies the
        // reason used in the detail.
        if (apply_rom_patch(get_rom_contents(), patch, boot_rom_offset, patched, why) != BpsPatchResult::Applied) {
            failures.push_back({patch_mod->manifest.id, ModLoadError::FailedToLoadPatch, "patch.bps: " + why});
            return fail();
        }
        // The unpatched copy is taken only when hooks would read the ROM itself, since a
        // decompressed image is already owned.
        if (hook_image_is_rom && hooks_available) {
            const std::span<const std::uint8_t> rom = get_rom_contents();
            owned_hook_image.assign(rom.begin(), rom.end());
            hook_image_is_rom = false;
        }
        set_rom_contents(std::move(patched));
    }

    // This phase runs over all selected mods, so every dependency problem of every mod is reported
    // together.
    for (const std::uint64_t index : selected) {
        ModRecord& mod = mod_records[index];
        std::vector<std::pair<ModLoadError, std::string>> problems;
        check_dependencies(mod, problems);
        for (auto& [error, detail] : problems)
            failures.push_back({mod.manifest.id, error, std::move(detail)});
    }
    if (!failures.empty()) return fail();

    std::unordered_map<std::uint64_t, std::uint64_t> event_bases;
    std::uint32_t base_address = ram_start;
    // code_mod_list follows selection order. A failed mod adds nothing to base_address, so the
    // next mod is placed where it would have gone, and the loop goes on to gather every failure.
    for (const std::uint64_t index : code_mod_list) {
        ModRecord& mod = mod_records[index];
        const std::uint64_t event_base = event_counter;
        std::uint32_t used = 0;
        std::string detail;
        const CodeModLoadError error =
            load_mod_code(rdram, base_sections, mod, base_address, hooks_available, used, detail);
        if (error != CodeModLoadError::Good) {
            failures.push_back(code_failure(mod, error, detail));
            continue;
        }
        ram_used += used;
        base_address += used;
        event_bases[index] = event_base;
    }
    if (!failures.empty()) return fail();

    // The tables are sized once, after every code mod has added its events and hook definitions,
    // and all replacement flags start false.
    resize_event_table(event_counter);
    resize_hook_slots(hook_definitions.size());
    replacement_hook_slots.assign(hook_definitions.size(), false);

    for (const std::uint64_t index : code_mod_list) {
        ModRecord& mod = mod_records[index];
        std::string detail;
        // Each mod's event base, recorded in the loading phase, is passed as 32 bits.
        const CodeModLoadError error = create_code_handle(mod, static_cast<std::uint32_t>(event_bases[index]), detail);
        if (error != CodeModLoadError::Good) failures.push_back(code_failure(mod, error, detail));
    }
    if (!failures.empty()) return fail();

    for (const std::uint64_t index : code_mod_list) {
        ModRecord& mod = mod_records[index];
        std::string detail;
        const CodeModLoadError error = resolve_code_mod(mod, index, patched_functions, detail);
        if (error != CodeModLoadError::Good) failures.push_back(code_failure(mod, error, detail));
    }
    if (!failures.empty()) return fail();

    std::vector<BaseHook> base_hooks;
    // Return hooks get slot order 1 and the others 0. Slots marked in replacement_hook_slots get
    // no base hook.
    for (const auto& [key, slot] : hook_definitions) {
        set_hook_slot_order(slot, key.at_return ? 1 : 0);
        if (slot < replacement_hook_slots.size() && replacement_hook_slots[slot]) continue;
        base_hooks.push_back({key.section_rom, key.function_vram, key.at_return, slot, hook_owners(*this, key)});
    }
    if (!base_hooks.empty()) {
        // The map orders by section ROM address, then function address.
        const std::span<const std::uint8_t> hook_image =
            hook_image_is_rom ? get_rom_contents() : std::span<const std::uint8_t>(owned_hook_image);
        // The result replaces failures, which is empty at this point.
        failures = apply_base_hooks(base_hooks, base_sections, patched_functions, hook_image);
        if (!failures.empty()) return fail();
    }

    // Callbacks and hooks are sorted, and the game is recorded as loaded, only when every phase
    // has succeeded.
    sort_event_callbacks(*this);
    sort_hooks(*this);
    loaded_game_index = game_index;
    return {};
}

} // namespace drummet
