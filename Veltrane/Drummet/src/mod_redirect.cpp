// Replacements of base functions by mod functions, regeneration of hooked
// base functions, and the undoing of both at unload.

#include "drummet/mod_redirect.h"

#include "drummet/mod_hooks.h"
#include "platform/code_patch.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <span>
#include <tuple>

namespace drummet {

namespace {

// Formats the pair as hexadecimal into a 64-byte buffer; snprintf truncates rather than overflows,
// and both values are 32-bit, so the text always fits.
std::string location_detail(std::uint32_t section_rom, std::uint32_t function_vram) {
    char text[64];
    std::snprintf(text, sizeof text, "section: 0x%x func: 0x%08x", section_rom, function_vram);
    return text;
}

// One failure for each mod that asked for one of the hooks, so that the
// player sees which mod to remove; one of no mod when none is known.
std::vector<ModLoadFailure> hooking_mods_failure(CodeModLoadError error, const std::string& detail,
                                                 std::span<const BaseHook> hooks) {
    // Mods are de-duplicated in first-seen order: hooks asking for {a, b} and {b, c} give a, b, c,
    // and so three failures that carry the same text.
    std::vector<std::string> mod_ids; // in the order the mods asked
    for (const BaseHook& hook : hooks) {
        for (const std::string& mod_id : hook.mod_ids) {
            if (std::find(mod_ids.begin(), mod_ids.end(), mod_id) == mod_ids.end()) mod_ids.push_back(mod_id);
        }
    }
    const std::string text = code_mod_load_error_to_string(error) + detail;
    // With no mod ids at all, a single failure with an empty mod id still reports the error.
    if (mod_ids.empty()) return {ModLoadFailure{"", ModLoadError::FailedToLoadCode, text}};
    std::vector<ModLoadFailure> failures;
    for (const std::string& mod_id : mod_ids)
        failures.push_back({mod_id, ModLoadError::FailedToLoadCode, text});
    return failures;
}

std::vector<ModLoadFailure> hook_failure(CodeModLoadError error, const BaseHook& hook) {
    // Wraps the one hook in a one-element span, so only the mods named on that hook are blamed.
    return hooking_mods_failure(error, ": " + location_detail(hook.section_rom, hook.function_vram), {&hook, 1});
}

// The walk shared by both passes: `find_section` and `find_function` look up
// the base or the patch tables; `patch_of` diverts a function to the patch
// list (never in the second pass).
template <typename FindSection, typename FindFunction, typename PatchOf>
std::vector<ModLoadFailure> collect_hooked_functions(const std::vector<BaseHook>& hooks, FindSection find_section,
                                                     FindFunction find_function, PatchOf patch_of,
                                                     HookRegenerationInput& out) {
    // Hooks are grouped by comparing each hook with the one before it, so hooks of one section and
    // of one function must be adjacent. Relocations are also read with a cursor that only moves
    // forward, so functions within a section must come in ascending offset or their relocations
    // are skipped.
    bool have_section = false;
    bool have_function = false;
    std::uint32_t section_rom = 0;
    std::uint32_t function_vram = 0;
    std::span<const RelocationRecord> relocs;
    std::size_t cursor = 0;
    const PatchFunctionIndex* patch = nullptr;
    for (const BaseHook& hook : hooks) {
        if (!have_section || hook.section_rom != section_rom) {
            HookRegenerationInput::Section section;
            // The section lookup fills in both the section and the span of its relocations, which
            // the cursor then walks.
            if (!find_section(hook.section_rom, section, relocs))
                return hook_failure(CodeModLoadError::InvalidHook, hook);
            // Records where this section's functions and relocations begin in the flat output
            // lists; the next section's start marks where this one ends.
            section.first_function = out.functions.size();
            section.first_relocation = out.relocations.size();
            out.sections.push_back(section);
            have_section = true;
            section_rom = hook.section_rom;
            // A new section has a new relocation span, so the cursor restarts, and any function
            // seen earlier no longer counts.
            cursor = 0;
            have_function = false;
        }
        const HookRegenerationInput::Section& section = out.sections.back();
        if (!have_function || hook.function_vram != function_vram) {
            FunctionRecord record{};
            // The lookup takes an offset within the section: a section at RAM 0x80100000 with a
            // hook at 0x80100040 asks for offset 0x40.
            if (!find_function(section.index, hook.function_vram - section.ram, record)) {
                return hook_failure(CodeModLoadError::InvalidHook, hook);
            }
            // A function whose record has zero size is reported as one that cannot be hooked, not
            // as an unknown address.
            if (record.size == 0) return hook_failure(CodeModLoadError::CannotBeHooked, hook);
            have_function = true;
            function_vram = hook.function_vram;
            // A base function that a patch already replaced is not regenerated here; its hooks are
            // handed to the patch pass instead.
            patch = patch_of(record.function);
            if (patch == nullptr) {
                out.functions.push_back({record.offset, record.size});
                // Pushed together with out.functions, so index i of host_functions names the host
                // entry of regenerated function i.
                out.host_functions.push_back(record.function);
                // Skips relocations that lie before the function, such as those of unhooked
                // functions in between.
                while (cursor < relocs.size() && relocs[cursor].offset < record.offset)
                    ++cursor;
                // Takes the relocations inside the half-open range [offset, offset + size); for
                // offset 0x40 and size 0x20, that is 0x40 up to 0x5F.
                for (; cursor < relocs.size() && relocs[cursor].offset < record.offset + record.size; ++cursor) {
                    const RelocationRecord& reloc = relocs[cursor];
                    out.relocations.push_back({reloc.offset, reloc.target_section, reloc.target_offset, reloc.type});
                }
            }
        }
        if (patch != nullptr) {
            // Each hook on a patched function is kept, because several hooks may target the same
            // patch function.
            out.hooked_patch_functions.push_back({patch->section, patch->function, hook});
        } else {
            (hook.at_return ? out.return_hooks : out.entry_hooks)[out.functions.size() - 1] = hook.hook_slot;
        }
    }
    return {};
}

} // namespace

// Saves the first 16 bytes at the function's host address, enough to cover the 12-byte jump that
// redirect_function writes there.
std::array<std::uint8_t, 16> entry_bytes(GuestFunction* function) {
    std::array<std::uint8_t, 16> bytes{};
    std::memcpy(bytes.data(), reinterpret_cast<const void*>(function), bytes.size());
    return bytes;
}

bool redirect_function(GuestFunction* function, GuestFunction* target) {
    // The bytes 0x48 0xB8 followed by an 8-byte immediate encode an x86-64 move of the target
    // address into RAX; 0xFF 0xE0 then jumps to RAX.
    std::array<std::uint8_t, redirect_size> jump{0x48, 0xB8};
    const auto address = reinterpret_cast<std::uint64_t>(target);
    std::memcpy(jump.data() + 2, &address, sizeof address);
    jump[10] = 0xFF;
    jump[11] = 0xE0;
    return platform::write_code(reinterpret_cast<void*>(function), jump);
}

// Writes back all 16 saved bytes, which also covers the bytes after the 12-byte jump.
bool restore_function(GuestFunction* function, const std::array<std::uint8_t, 16>& bytes) {
    return platform::write_code(reinterpret_cast<void*>(function), bytes);
}

CodeModLoadError ModManager::apply_replacements(ModRecord& mod,
                                                const std::unordered_map<GuestFunction*, PatchFunctionIndex>& patched,
                                                std::string& detail) {
    for (const Pellarin::RecompReplacement& replacement : mod.program.replacements) {
        GuestFunction* base =
            get_function_by_section_rom(replacement.target_section_rom, replacement.target_function_ram);
        if (base == nullptr) {
            detail = location_detail(replacement.target_section_rom, replacement.target_function_ram);
            return CodeModLoadError::InvalidFunctionReplacement;
        }
        // When bit 0 of the flags is clear, replacing a base function that a patch already covers
        // is refused.
        if ((replacement.flags & 1) == 0 && patched.contains(base)) {
            detail = location_detail(replacement.target_section_rom, replacement.target_function_ram);
            return CodeModLoadError::BaseRecompConflict;
        }
        // Only one mod may replace a given function; the detail names the mod that took it first.
        if (const auto found = redirect_table.find(base); found != redirect_table.end()) {
            detail = found->second.mod_id;
            return CodeModLoadError::ModConflict;
        }
        // The original bytes are recorded before the jump is written, so unload restores the real
        // entry and not the jump.
        redirect_table.emplace(base, RedirectRecord{entry_bytes(base), mod.manifest.id});
        if (!redirect_function(base, mod.code_handle->find_function(replacement.function_index))) {
            return CodeModLoadError::InternalError;
        }
    }
    return CodeModLoadError::Good;
}

void ModManager::unload_mods() {
    // Puts the saved entry bytes back in every replaced function, and then in every regenerated
    // one, so no jump into mod or regenerated code remains.
    for (const auto& [function, record] : redirect_table)
        restore_function(function, record.original_bytes);
    redirect_table.clear();
    for (const auto& [function, bytes] : regenerated_entries)
        restore_function(function, bytes);
    regenerated_entries.clear();
    shim_list.clear();
    loaded_mod_index.clear();
    hook_definitions.clear();
    replacement_hook_slots.clear();
    reset_hooks();
    reset_events();
    // Event numbering starts again after the base game's events, so the next load gives mod events
    // the same numbers.
    event_counter = get_base_event_count();
    loaded_game_index = no_game_index;
}

std::vector<ModLoadFailure> collect_hooked_base_functions(
    const std::vector<BaseHook>& hooks, const std::unordered_map<std::uint32_t, std::uint16_t>& section_rom_map,
    const std::unordered_map<GuestFunction*, PatchFunctionIndex>& patched, HookRegenerationInput& out) {
    return collect_hooked_functions(
        hooks,
        [&](std::uint32_t rom, HookRegenerationInput::Section& section, std::span<const RelocationRecord>& relocs) {
            const auto found = section_rom_map.find(rom);
            if (found == section_rom_map.end()) return false;
            relocs = get_section_relocs(found->second);
            // A base section counts as relocatable only if it has relocations; the two zero start
            // positions are filled in by the shared walk.
            section = {rom, get_section_vram(found->second), found->second, 0, 0, !relocs.empty()};
            return true;
        },
        [](std::uint16_t index, std::uint32_t offset, FunctionRecord& record) {
            return find_section_function(index, offset, record);
        },
        [&](GuestFunction* function) -> const PatchFunctionIndex* {
            const auto found = patched.find(function);
            return found == patched.end() ? nullptr : &found->second;
        },
        out);
}

std::vector<ModLoadFailure>
collect_hooked_patch_functions(const std::vector<BaseHook>& hooks,
                               const std::unordered_map<std::uint32_t, std::uint16_t>& patch_section_map,
                               HookRegenerationInput& out) {
    return collect_hooked_functions(
        hooks,
        [&](std::uint32_t rom, HookRegenerationInput::Section& section, std::span<const RelocationRecord>& relocs) {
            const auto found = patch_section_map.find(rom);
            if (found == patch_section_map.end()) return false;
            relocs = get_patch_section_relocs(found->second);
            // Patch sections are always marked not relocatable, even when they have relocations.
            section = {rom, get_patch_section_vram(found->second), found->second, 0, 0, false};
            return true;
        },
        [](std::uint16_t index, std::uint32_t offset, FunctionRecord& record) {
            return find_patch_function(index, offset, record);
        },
        [](GuestFunction*) -> const PatchFunctionIndex* { return nullptr; }, out);
}

void build_base_patch_context(Pellarin::RecompProgram& program, const HookRegenerationInput& input,
                              std::span<const std::uint8_t> source_image) {
    program.rom.assign(source_image.begin(), source_image.end());
    for (std::size_t s = 0; s < input.sections.size(); ++s) {
        const HookRegenerationInput::Section& in = input.sections[s];
        Pellarin::RecompSection section;
        section.rom_address = in.rom;
        section.ram_address = in.ram;
        section.name = "patch_section_" + std::to_string(s);
        section.relocatable = in.relocatable;
        // A section ends where the next one begins: with sections starting at functions 0 and 3,
        // and 5 functions in all, section 0 has functions 0 to 2 and section 1 has functions 3 and
        // 4.
        const std::size_t function_end =
            s + 1 < input.sections.size() ? input.sections[s + 1].first_function : input.functions.size();
        const std::size_t reloc_end =
            s + 1 < input.sections.size() ? input.sections[s + 1].first_relocation : input.relocations.size();
        for (std::size_t r = in.first_relocation; r < reloc_end; ++r) {
            const HookRegenerationInput::Relocation& reloc = input.relocations[r];
            Pellarin::RecompReloc out;
            out.address = in.ram + reloc.offset;
            out.target_offset = reloc.target_offset;
            // For the event section, the target offset doubles as the symbol index; other targets
            // use index 0.
            out.symbol_index = reloc.target_section == Pellarin::event_section ? reloc.target_offset : 0;
            out.target_section = static_cast<std::uint16_t>(reloc.target_section);
            out.type = static_cast<std::uint8_t>(reloc.type);
            out.reference = true;
            section.relocations.push_back(out);
        }
        program.sections.push_back(std::move(section));
        for (std::size_t f = in.first_function; f < function_end; ++f) {
            const HookRegenerationInput::Function& function = input.functions[f];
            Pellarin::RecompFunction out;
            out.ram_address = in.ram + function.offset;
            out.rom_address = in.rom + function.offset;
            // The ROM address is used directly as an offset into the source image.
            const std::size_t start = out.rom_address;
            // Size is counted in whole 4-byte words; the copy stops early rather than read past
            // the end of the image.
            const std::size_t word_count = function.size / 4;
            for (std::size_t w = 0; w < word_count && start + 4 * w + 4 <= source_image.size(); ++w) {
                std::uint32_t word;
                std::memcpy(&word, source_image.data() + start + 4 * w, sizeof word);
                out.words.push_back(word);
            }
            // Names are numbered by the count of functions across the whole program, so they stay
            // unique across sections.
            out.name = "patch_function_" + std::to_string(program.functions.size());
            out.section_index = static_cast<std::uint16_t>(s);
            program.add_function(std::move(out));
        }
    }
}

std::unique_ptr<LiveRecompilerCodeHandle> regenerate_hooked_functions(const HookRegenerationInput& input,
                                                                      std::span<const std::uint8_t> source_image,
                                                                      const Pellarin::JitMemoryPool* memory_pool,
                                                                      std::string* failure) {
    Pellarin::RecompProgram program;
    build_base_patch_context(program, input, source_image);
    // Every reference is resolved through relocations and every call goes through lookup, because
    // the regenerated copies live apart from the rest of the code.
    program.all_references_relocatable = true;
    program.call_by_lookup = true;
    std::vector<std::uint64_t> section_indices;
    for (const HookRegenerationInput::Section& section : input.sections)
        section_indices.push_back(section.index);
    auto handle =
        std::make_unique<LiveRecompilerCodeHandle>(program, make_runtime_entry_table(0), input.entry_hooks,
                                                   input.return_hooks, std::move(section_indices), true, memory_pool);
    std::string why;
    if (!handle->is_open()) {
        why = handle->failure();
    } else if (handle->fill_reference_symbols(program, why) != CodeModLoadError::Good) {
        why = "a call to a base function that does not exist: " + why;
    } else {
        // The game's own functions, regenerated: a fault in them names the
        // function but no mod.
        std::vector<std::uint32_t> guest_addresses;
        for (const Pellarin::RecompFunction& function : program.functions)
            guest_addresses.push_back(function.ram_address);
        // Fault watching gets the guest RAM address of each regenerated function, so a fault can
        // be traced back to the game function.
        handle->watch_for_faults({}, {}, program, guest_addresses);
        return handle;
    }
    // On failure the handle is dropped and only the reason is passed out, when the caller asked
    // for it.
    if (failure != nullptr) *failure = why;
    return nullptr;
}

std::vector<ModLoadFailure> ModManager::apply_base_hooks(
    const std::vector<BaseHook>& hooks, const std::unordered_map<std::uint32_t, std::uint16_t>& section_rom_map,
    const std::unordered_map<GuestFunction*, PatchFunctionIndex>& patched, std::span<const std::uint8_t> hook_image) {
    // Redirects every function of a pass to its regenerated copy, keeping the
    // bytes it had so that unload can put them back.
    const auto redirect_all = [&](const HookRegenerationInput& input, const ModCodeHandle& handle) {
        for (std::size_t i = 0; i < input.host_functions.size(); ++i) {
            // Saves each entry before overwriting it; the order matches handle.find_function(i),
            // because host_functions was built in step with the functions handed to the
            // recompiler.
            regenerated_entries.emplace_back(input.host_functions[i], entry_bytes(input.host_functions[i]));
            redirect_function(input.host_functions[i], handle.find_function(i));
        }
    };
    HookRegenerationInput base;
    if (std::vector<ModLoadFailure> failures = collect_hooked_base_functions(hooks, section_rom_map, patched, base);
        !failures.empty()) {
        return failures;
    }
    // When every hook lands on patched functions, no base regeneration is needed, but the patch
    // pass below may still be.
    if (!base.functions.empty()) {
        std::string why;
        base_hook_handle = regenerate_hooked_functions(base, hook_image, &live_code_memory, &why);
        if (base_hook_handle == nullptr)
            return hooking_mods_failure(CodeModLoadError::InternalError, ": " + why, hooks);
        redirect_all(base, *base_hook_handle);
    }
    if (base.hooked_patch_functions.empty()) return {};

    std::vector<BaseHook> patch_hooks;
    for (const HookRegenerationInput::HookedPatchFunction& hooked : base.hooked_patch_functions) {
        const auto section = static_cast<std::uint16_t>(hooked.patch_section);
        // With no entry, the hook falls back to the start of the patch section, offset 0.
        const FunctionRecord* entry = get_patch_function_entry(section, hooked.patch_function);
        patch_hooks.push_back({get_patch_section_rom(section),
                               get_patch_section_vram(section) + (entry != nullptr ? entry->offset : 0),
                               hooked.hook.at_return, hooked.hook.hook_slot, hooked.hook.mod_ids});
    }
    // The shared walk needs hooks grouped by section and ordered by address, so the patch hooks
    // are sorted first.
    std::sort(patch_hooks.begin(), patch_hooks.end(), [](const BaseHook& a, const BaseHook& b) {
        return std::tie(a.section_rom, a.function_vram) < std::tie(b.section_rom, b.function_vram);
    });
    HookRegenerationInput patches;
    const std::unordered_map<std::uint32_t, std::uint16_t> patch_sections = get_patch_section_map();
    if (std::vector<ModLoadFailure> failures = collect_hooked_patch_functions(patch_hooks, patch_sections, patches);
        !failures.empty()) {
        return failures;
    }
    std::string why;
    patch_hook_handle = regenerate_hooked_functions(patches, get_patch_data(), &live_code_memory, &why);
    // If the patch pass fails, the base redirects already written must be undone before their
    // handle is released.
    if (patch_hook_handle == nullptr) {
        // The base functions must not keep jumping into code about to go.
        for (const auto& [function, bytes] : regenerated_entries)
            restore_function(function, bytes);
        regenerated_entries.clear();
        base_hook_handle.reset();
        return hooking_mods_failure(CodeModLoadError::InternalError, ": " + why, patch_hooks);
    }
    // Regenerated patch functions are redirected only once both passes have succeeded.
    redirect_all(patches, *patch_hook_handle);
    return {};
}

} // namespace drummet
