#pragma once
// The mod API behind the exports that mod code imports: thin accessors that
// take game_side_mutex() and read one mod's data by its mod index.

#include "drummet/guest_faults.h"
#include "drummet/mods.h"
#include "recomp.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>

namespace drummet {

// r2 of recomp_is_dependency_met.
enum class DependencyStatus : std::uint32_t {
    Met = 0,
    NotDeclared = 1, // the caller declares no dependency of that id
    NotLoaded = 2,
    WrongVersion = 3, // loaded at a lower version than the caller requires
};

// The data folder joined with "mods"; takes no lock.
std::filesystem::path mods_folder_path();
std::string mod_display_name_for(std::uint64_t mod_index);
std::filesystem::path mod_path_for(std::uint64_t mod_index);
std::pair<std::string, std::string> mod_import_names_for(std::uint64_t mod_index, std::uint64_t import_index);
DependencyStatus dependency_status_for(std::uint64_t mod_index, const std::string& dependency_id);
ConfigValue mod_config_value_for(std::uint64_t mod_index, const std::string& option_id);
Version mod_version_for(std::uint64_t mod_index);
std::string mod_id_for(std::uint64_t mod_index);

// The NUL-terminated guest string at the address in r4; it ends at the end
// of guest memory when no NUL comes first. A string that starts outside
// guest memory is refused as `what` through refuse_guest_call (guest_faults.h)
// for `call`, the export's call.
std::string guest_string_from_r4(std::uint8_t* rdram, const GuestContext* ctx, const GuestCallSite& call,
                                 const char* what);

} // namespace drummet

// The exports, in the guest function form; the mod-aware ones receive the
// calling mod's index. Every guest address they are handed is checked: one
// that does not fit is refused as a fault of the calling code
// (refuse_guest_call), before anything is read or written through it.
void recomp_get_config_u32(std::uint8_t* rdram, GuestContext* ctx, std::size_t mod_index);
void recomp_get_config_double(std::uint8_t* rdram, GuestContext* ctx, std::size_t mod_index);
void recomp_get_config_string(std::uint8_t* rdram, GuestContext* ctx, std::size_t mod_index);
void recomp_free_config_string(std::uint8_t* rdram, GuestContext* ctx);
void recomp_get_mod_version(std::uint8_t* rdram, GuestContext* ctx, std::size_t mod_index);
void recomp_change_save_file(std::uint8_t* rdram, GuestContext* ctx, std::size_t mod_index);
void recomp_get_save_file_path(std::uint8_t* rdram, GuestContext* ctx);
void recomp_get_mod_folder_path(std::uint8_t* rdram, GuestContext* ctx);
void recomp_get_mod_file_path(std::uint8_t* rdram, GuestContext* ctx, std::size_t mod_index);
void recomp_is_dependency_met(std::uint8_t* rdram, GuestContext* ctx, std::size_t mod_index);
