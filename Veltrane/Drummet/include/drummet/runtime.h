#pragma once
// Registering a game and running it: the contract between the game program
// and the runtime.

#include "drummet/version.h"
#include "recomp.h"
#include "sorvath/callbacks.h"
#include "sorvath/message_queues.h"
#include "sorvath/rsp.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <span>
#include <string>
#include <vector>

namespace drummet {

// At game start the megabyte of ROM after the header is copied to the entry
// address, and every section inside it is loaded there as if it were one block.
inline constexpr std::uint32_t boot_rom_offset = 0x1000;
inline constexpr std::uint32_t boot_segment_size = 0x100000;

struct GameEntry {
    std::uint64_t rom_digest = 0;  // XXH3-64 of the big-endian ROM image
    std::string internal_name;     // the ROM header's title at offset 0x20
    std::string game_id;           // registry key; names the stored ROM and the save file
    std::string mod_game_id;       // the id mods declare; empty: the game takes no mods
    std::uint32_t save_type = 0;   // 0 none, 1 to 5 the cartridge save kinds
    // Given the stored ROM, a decompressed copy for the mod loader; used when
    // rom_is_compressed is set.
    std::vector<std::uint8_t> (*decompress_rom)(std::span<const std::uint8_t> rom) = nullptr;
    bool rom_is_compressed = false;
    gpr entry_address = 0;                       // sign-extended guest address of the boot segment
    GuestFunction* entry_function = nullptr;     // run on the "Game Start Thread"
    GuestFunction* thread_start_hook = nullptr;  // before every guest thread's entry
    GuestFunction* pre_entry_hook = nullptr;     // once, before mods load and the entry runs
};

struct RuntimeStartConfig {
    Version project_version;
    sorvath::WindowHandle window_handle;
    sorvath::RspMicrocodeLookup get_rsp_microcode = nullptr; // mandatory
    sorvath::RendererCallbacks renderer_callbacks;
    sorvath::AudioCallbacks audio_callbacks;
    sorvath::InputCallbacks input_callbacks;
    sorvath::GfxCallbacks gfx_callbacks;
    sorvath::EventsCallbacks events_callbacks;
    sorvath::ErrorHandlingCallbacks error_handling_callbacks;
    sorvath::ThreadCallbacks thread_callbacks;
    sorvath::KeepWhenFullFlags keep_when_full{};
};

// Where the runtime keeps stored ROMs, "saves", "mods", "mod_config" and
// "mods.json". Set by the program before start_runtime.
void register_app_data_dir(const std::filesystem::path& path);
const std::filesystem::path& get_app_data_dir();

// Registers a game under its id; a second registration of an id keeps the
// first. Always true.
bool register_game(const GameEntry& entry);

// Starts the runtime and runs the main loop on the calling thread until exit
// is requested, then shuts everything down. Called once. Returns false,
// having started nothing, when guest memory could not be reserved (reported
// as "Failed to allocate memory!"); false as well when the enabled mods
// failed to load, which is reported ("Error loading mods:" and one line per
// failure) and ends the run through the usual shutdown without the game
// starting; false when game threads could not be stopped at the shutdown
// (each named on standard error by the code it was stuck in); true after a
// normal shutdown. A "Gfx Thread" still busy in the renderer
// `graphics_stop_bound` after the exit was seen (a driver still compiling a
// pipeline, or still making the device the OS layer's start waits for, say)
// is let go with one "[Shutdown]" line, and with it the "Game Start Thread"
// when it is still in that start: the saves are still written before this
// returns, and nothing is lost, so the result stays true; see
// renderer_left_running.
bool start_runtime(const RuntimeStartConfig& config);

// How long after the main loop sees the exit the "Gfx Thread" may take to
// stop, its wait for the OS layer's start included. Ample for a renderer on
// a GPU; on a software driver the first start's pipeline builds are what
// outlast it. The rest of the five seconds a quit may take is left to what
// the program does not control on a loaded machine: the signal reaching the
// main loop, and the threads of low priority (the driver's shader-cache
// writers, the renderer's shader compilers, at nice 19) each getting one
// turn to end, at the caller's priority where the process may raise them.
inline constexpr std::chrono::milliseconds graphics_stop_bound{2000};

// True once start_runtime has let the "Gfx Thread" go, or the "Game Start
// Thread" still waiting in the OS layer's start for it: either may still be
// running in the renderer, on guest memory that was left allocated for it.
// The caller must then end the process with
// platform::quick_exit_leaving_memory_to_keeper, after what it still has to
// do, instead of returning from main: the static destructors and the
// driver's exit handlers would run under that thread, or wait for it.
bool renderer_left_running();

// Asks the "Game Start Thread" to run the game registered under `game_id`.
void start_game(const std::string& game_id);
// Sets the exit flag and wakes a "Game Start Thread" that still waits.
void request_exit();
// The exit flag, polled by the OS layer's threads.
bool exit_requested();
bool is_game_started();
// The chosen game; throws std::bad_optional_access when none is chosen.
std::string get_current_game_id();
Version get_project_version();
std::uint32_t get_save_type();
// Save types 3 and 5 have SRAM.
bool save_type_has_sram();

// The body of every guest thread: runs the guest function at `entry` with
// its stack pointer and argument.
void run_game_thread_entry(std::uint8_t* rdram, gpr entry, gpr sp, gpr arg);

// Released once when the main loop ends, so that the "Gfx Thread" shuts its
// renderer context down.
void signal_renderer_shutdown();
void wait_for_renderer_shutdown();

} // namespace drummet
