// start_runtime, the "Game Start Thread" and the start of the game itself.

#include "drummet/runtime.h"

#include "drummet/cartridge.h"
#include "drummet/compiler_helpers.h"
#include "drummet/guest_faults.h"
#include "drummet/guest_heap.h"
#include "drummet/guest_memory.h"
#include "drummet/host_faults.h"
#include "drummet/mods.h"
#include "drummet/rom_storage.h"
#include "drummet/sections.h"
#include "game_registry_private.h"
#include "pellarin/gen_helpers.h"
#include "platform/fault_handler.h"
#include "sorvath/errors.h"
#include "sorvath/events.h"
#include "sorvath/os_init.h"
#include "sorvath/thread_body.h"
#include "sorvath/threads.h"
#include "sorvath/timers.h"

// The semaphore header relies on macros of the queue headers that include it.
#include <concurrentqueue/blockingconcurrentqueue.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <optional>
#include <thread>

namespace drummet {

namespace {

enum StartState : std::uint32_t { waiting = 0, start_requested = 1, exit_requested_state = 2 };

constexpr std::uint32_t boot_cart_address = 0x10000000 + boot_rom_offset;
constexpr std::uint32_t patch_data_address = 0x80801000;
constexpr std::uint32_t mod_ram_start = 0x81000000;

struct RuntimeState {
    Version project_version;
    std::mutex start_mutex;
    std::optional<std::string> chosen_game_id;
    std::atomic<std::uint32_t> start_state{waiting};
    std::atomic<bool> exit_flag{false};
    // The game run_game started; guest threads need it after request_exit has
    // cleared the chosen id.
    std::atomic<const GameEntry*> running_game{nullptr};
    std::atomic<std::uint32_t> save_type{0};
    // Set when the enabled mods failed to load and the runtime asked itself
    // to exit: start_runtime then reports the run as failed.
    std::atomic<bool> mods_refused{false};
    // Set when the shutdown let the "Gfx Thread", or the start thread still
    // waiting for it, go (renderer_left_running).
    std::atomic<bool> renderer_left_running{false};
    moodycamel::LightweightSemaphore renderer_shutdown{0, 10000};
};
RuntimeState state;

void set_start_state(std::uint32_t value) {
    state.start_state.exchange(value);
    state.start_state.notify_all();
}

// The text shown when enabled mods fail to load: one line per failure,
// naming the mod by its display name and by the id a player finds in
// mods.json and in the mod's folder.
std::string describe_mod_failures(const std::vector<ModLoadFailure>& failures) {
    std::string text = "Error loading mods:\n\n";
    for (const ModLoadFailure& failure : failures) {
        std::optional<ModSummary> details;
        {
            std::lock_guard lock(game_side_mutex());
            details = mod_manager().get_mod_details(failure.mod_id);
        }
        if (details && details->display_name != failure.mod_id) {
            text += details->display_name + " [" + failure.mod_id + "]";
        } else {
            text += failure.mod_id;
        }
        text += ": " + mod_load_error_to_string(failure.error);
        if (!failure.detail.empty()) text += " (" + failure.detail + ")";
        text += "\n";
    }
    return text;
}

void write_boot_words(std::uint8_t* rdram) {
    mem_u32(rdram, sign_extend_32(0x80000300)) = 1;          // NTSC television
    mem_u32(rdram, sign_extend_32(0x80000308)) = 0xB0000000; // cartridge ROM base
    mem_u32(rdram, sign_extend_32(0x8000030C)) = 0;          // cold reset
    mem_u32(rdram, sign_extend_32(0x80000318)) = 0x00800000; // 8 MB of memory
}

// Runs the chosen game once it is requested. True when this thread is done.
bool run_game(std::uint8_t* rdram, GuestContext* ctx) {
    state.start_state.wait(waiting);
    if (state.start_state.load() != start_requested) return true;

    // The id is taken once: an exit request may clear it at any moment.
    std::string game_id;
    {
        std::lock_guard lock(state.start_mutex);
        if (!state.chosen_game_id) return true; // exit came after the start request
        game_id = *state.chosen_game_id;
    }
    const GameEntry* game = find_registered_game(game_id);
    if (game == nullptr || !load_stored_rom(game_id)) {
        // Without ROM bytes there is nothing to run; the program stays up
        // until the user closes it.
        sorvath::report_error("Error opening stored ROM! Please restart this program.");
        return true;
    }

    const auto entry_ram = static_cast<std::uint32_t>(game->entry_address);
    init_overlays();
    load_overlays(boot_rom_offset, entry_ram, boot_segment_size);
    rom_read_to_rdram(rdram, game->entry_address, boot_cart_address, boot_segment_size);
    copy_patch_data_to_rdram(rdram, patch_data_address);
    set_float_mode(ctx, false);
    write_boot_words(rdram);
    if (game->pre_entry_hook) game->pre_entry_hook(rdram, ctx);

    std::uint32_t heap_start = mod_ram_start;
    if (!game->mod_game_id.empty()) {
        std::uint32_t ram_used = 0;
        std::vector<ModLoadFailure> failures;
        {
            std::lock_guard lock(game_side_mutex());
            failures = mod_manager().load_enabled_mods(*game, rdram, mod_ram_start, ram_used);
        }
        if (!failures.empty()) {
            // Without its mods the game must not run, and nothing else can
            // follow: the program ends once the player has read why.
            sorvath::report_error(describe_mod_failures(failures).c_str());
            state.mods_refused.store(true);
            request_exit();
            return true;
        }
        heap_start = mod_ram_start + ram_used;
    }
    init_guest_heap(rdram, sign_extend_32(heap_start));

    state.save_type.store(game->save_type);
    state.running_game.store(game);
    // A window closed while the game was starting: nothing is left to save,
    // and the writer would start after the runtime stopped waiting for it.
    if (state.exit_flag.load()) return true;
    start_save_thread(rdram, game_id, game->save_type);
    // With saves to write, a fault of host code (a mod's native library, a
    // driver) is reported after they are written, not left to kill the
    // process by its signal.
    report_host_faults();

    // The game's first thread starts rounding to nearest, as on the console,
    // whatever mode the program's main thread handed on.
    Pellarin::write_rounding_mode(0);
    try {
        game->entry_function(rdram, ctx);
    } catch (const sorvath::thread_terminated&) {
    }
    return true;
}

void game_start_thread(std::uint8_t* rdram, sorvath::WindowHandle window) {
    sorvath::run_thread_body([&] {
        // The game's entry and mod loading run guest code on this thread.
        const platform::FaultStack fault_stack;
        sorvath::set_host_thread_name("Game Start Thread");
        // Stopped short by a quit: there is no game to run, and no save
        // writer may start after the runtime stopped waiting for it.
        if (!sorvath::preinit(rdram, window)) return;
        GuestContext ctx;
        init_guest_context(&ctx);
        while (!run_game(rdram, &ctx)) {
        }
    });
}

} // namespace

bool start_runtime(const RuntimeStartConfig& config) {
    state.project_version = config.project_version;
    check_all_stored_roms();
    sorvath::set_rsp_microcode_callback(config.get_rsp_microcode);
    sorvath::set_callbacks({sorvath::rsp_init, sorvath::rsp_run_task}, config.renderer_callbacks,
                           config.audio_callbacks, config.input_callbacks, config.gfx_callbacks,
                           config.events_callbacks, config.error_handling_callbacks, config.thread_callbacks);

    const sorvath::GfxCallbacks& gfx = config.gfx_callbacks;
    void* gfx_data = gfx.create_gfx ? gfx.create_gfx() : nullptr;
    sorvath::WindowHandle window = config.window_handle;
    if (window.window == nullptr && window.thread_id == sorvath::no_window.thread_id && gfx.create_window) {
        window = gfx.create_window(gfx_data);
    }

    sorvath::set_keep_when_full_flags(config.keep_when_full);
    init_mod_folders();
    scan_mods_folder();

    GuestMemory guest_memory = GuestMemory::reserve();
    if (!guest_memory) {
        sorvath::report_error("Failed to allocate memory!");
        return false;
    }
    std::uint8_t* rdram = guest_memory.rdram();
    // Before any guest code runs: a mod that faults in guest memory or in
    // its generated code is then named instead of killing the process
    // silently.
    const platform::FaultStack main_fault_stack;
    install_guest_fault_report();
    watch_guest_memory(rdram);

    register_heap_exports();
    register_config_exports();
    register_hook_exports();
    register_compiler_helper_exports();

    std::thread start_thread(game_start_thread, rdram, window);

    while (!state.exit_flag.load()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        if (gfx.update_gfx) gfx.update_gfx(gfx_data);
    }
    const auto exit_seen = std::chrono::steady_clock::now();
    const auto graphics_deadline = exit_seen + graphics_stop_bound;

    // An exit asked for in the first moments must not stop the OS layer's
    // threads while the start thread is still starting them; but that start
    // waits for the renderer to make its device, which a software driver on
    // a busy machine may take many seconds over. It is waited for no longer
    // than the renderer's last frame below, and then given up: it starts
    // nothing more, and the process ends without it.
    const bool os_layer_started = sorvath::wait_for_preinit(graphics_deadline);
    signal_renderer_shutdown();
    // The renderer's last frame only ever shows a picture: one that would
    // hold the exit (a software driver still compiling a pipeline for the
    // first start, say) is not waited for past the bound, so the saves are
    // written and the process ends promptly all the same.
    const bool graphics_stopped = sorvath::stop_event_threads(graphics_deadline);
    if (!graphics_stopped) {
        std::fprintf(stderr,
                     "[Shutdown] The graphics thread did not stop within %.1f s of the exit (its renderer is still "
                     "at work in the driver); ending without it\n",
                     std::chrono::duration<double>(graphics_stop_bound).count());
        std::fflush(stderr);
    }
    const bool let_go = !graphics_stopped || !os_layer_started;
    if (let_go) state.renderer_left_running.store(true);
    // The timers read and write guest memory: they stop before it is released.
    sorvath::stop_timer_thread();
    const bool all_stopped = sorvath::shutdown_game_threads();
    if (all_stopped && os_layer_started) {
        start_thread.join();
    } else {
        // The start thread runs the game's entry and may be one of the game
        // threads that would not stop, or it still waits in the OS layer's
        // start for the renderer: joining it would hang the exit.
        start_thread.detach();
    }
    sorvath::join_thread_cleanup();
    join_save_thread();

    // A thread let go may still read or write guest memory.
    if (!all_stopped || let_go) {
        guest_memory.abandon();
    } else {
        watch_guest_memory(nullptr);
        if (!guest_memory.release()) std::printf("Failed to free rdram\n");
    }
    // A game thread that would not stop (a mod's hook that never returns,
    // say) was named above; the run did not end well either.
    return !state.mods_refused.load() && all_stopped;
}

void start_game(const std::string& game_id) {
    {
        std::lock_guard lock(state.start_mutex);
        state.chosen_game_id = game_id;
    }
    set_start_state(start_requested);
}

void request_exit() {
    state.exit_flag.exchange(true);
    std::uint32_t expected = waiting;
    state.start_state.compare_exchange_strong(expected, exit_requested_state);
    state.start_state.notify_all();
    std::lock_guard lock(state.start_mutex);
    state.chosen_game_id.reset();
}

bool exit_requested() { return state.exit_flag.load(); }

bool renderer_left_running() { return state.renderer_left_running.load(); }

bool is_game_started() { return state.start_state.load() != waiting; }

std::string get_current_game_id() {
    std::lock_guard lock(state.start_mutex);
    return state.chosen_game_id.value();
}

Version get_project_version() { return state.project_version; }

std::uint32_t get_save_type() { return state.save_type.load(); }

bool save_type_has_sram() {
    const std::uint32_t type = get_save_type();
    return type == 3 || type == 5;
}

void run_game_thread_entry(std::uint8_t* rdram, gpr entry, gpr sp, gpr arg) {
    const GameEntry* game = state.running_game.load();
    GuestContext ctx;
    init_guest_context(&ctx);
    ctx.r29 = sp;
    ctx.r4 = arg;
    if (game != nullptr && game->thread_start_hook) game->thread_start_hook(rdram, &ctx);
    get_function(static_cast<std::uint32_t>(entry))(rdram, &ctx);
}

void signal_renderer_shutdown() { state.renderer_shutdown.signal(); }
void wait_for_renderer_shutdown() { state.renderer_shutdown.wait(); }

} // namespace drummet
