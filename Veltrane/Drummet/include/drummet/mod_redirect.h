#pragma once
// Redirection of base functions: the entry of a translated function is
// overwritten with a jump, to a mod's replacement or to a copy of the function
// regenerated with its hooks.
//
// Every host function that may be redirected begins a code area of at least
// 16 bytes on a 16-byte boundary (the game's translated code is compiled with
// -falign-functions=16).

#include "drummet/mod_code.h"
#include "drummet/mods.h"
#include "drummet/sections.h"
#include "pellarin/recomp_program.h"

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <unordered_map>
#include <vector>

namespace drummet {

// The bytes written: mov rax, imm64; jmp rax. Bytes 12 to 15 stay.
inline constexpr std::size_t redirect_size = 12;

std::array<std::uint8_t, 16> entry_bytes(GuestFunction* function);
// Writes a jump to `target` at the entry of `function`; false when the host
// refused to make the code writable.
bool redirect_function(GuestFunction* function, GuestFunction* target);
// Puts back the 16 bytes that stood at the entry.
bool restore_function(GuestFunction* function, const std::array<std::uint8_t, 16>& bytes);

// The hooked functions of one regeneration pass.
struct HookRegenerationInput {
    struct Section {
        std::uint32_t rom = 0;
        std::uint32_t ram = 0;
        std::uint16_t index = 0; // base section, or patch section in the second pass
        std::uint64_t first_function = 0;
        std::uint64_t first_relocation = 0;
        bool relocatable = false;
    };
    struct Function {
        std::uint32_t offset = 0;
        std::uint32_t size = 0;
    };
    struct Relocation {
        std::uint32_t offset = 0;
        std::uint32_t target_section = 0;
        std::uint32_t target_offset = 0;
        std::uint32_t type = 0;
    };
    struct HookedPatchFunction {
        std::uint64_t patch_section = 0;
        std::uint64_t patch_function = 0;
        BaseHook hook;
    };
    std::vector<Section> sections;
    std::vector<Function> functions;
    std::vector<Relocation> relocations;
    std::vector<GuestFunction*> host_functions;                    // what to redirect, one per function
    std::unordered_map<std::uint64_t, std::uint64_t> entry_hooks;  // function index -> hook slot
    std::unordered_map<std::uint64_t, std::uint64_t> return_hooks; // function index -> hook slot
    std::vector<HookedPatchFunction> hooked_patch_functions;
};

std::vector<ModLoadFailure> collect_hooked_base_functions(
    const std::vector<BaseHook>& hooks, const std::unordered_map<std::uint32_t, std::uint16_t>& section_rom_map,
    const std::unordered_map<GuestFunction*, PatchFunctionIndex>& patched_functions, HookRegenerationInput& out);
std::vector<ModLoadFailure>
collect_hooked_patch_functions(const std::vector<BaseHook>& hooks,
                               const std::unordered_map<std::uint32_t, std::uint16_t>& patch_section_map,
                               HookRegenerationInput& out);
void build_base_patch_context(Pellarin::RecompProgram& program, const HookRegenerationInput& input,
                              std::span<const std::uint8_t> source_image);
// The regenerated functions, entry i for function i of the input (the caller
// redirects to them); none when recompiling or binding their base calls
// failed, with why in `failure` when that is given. The code comes from
// `memory_pool` when there is one.
std::unique_ptr<LiveRecompilerCodeHandle>
regenerate_hooked_functions(const HookRegenerationInput& input, std::span<const std::uint8_t> source_image,
                            const Pellarin::JitMemoryPool* memory_pool = nullptr, std::string* failure = nullptr);

} // namespace drummet
