// What the mod loading target's library leaves out: the game threads, their
// message queues and the save file, whose sources this clang cannot build
// and which loading never reaches. They are reached only by running guest
// code, which the target never does: each ends the run at once, so that a
// path that did reach one would show as a crash, not pass unnoticed.

#include "cartridge_private.h"
#include "drummet/cartridge.h"
#include "drummet/runtime.h"
#include "sorvath/message_queues.h"
#include "sorvath/threads.h"

#include <cstdlib>

namespace drummet {

// The version a start-up would take from the program; mods of the seeds ask
// for at most this one.
Version get_project_version() { return Version{1, 0, 0, ""}; }

bool save_image_has_sram() { std::abort(); }
void save_dma_read(std::uint8_t*, std::uint32_t, std::uint32_t, std::uint32_t) { std::abort(); }
void save_dma_write(std::uint8_t*, std::uint32_t, std::uint32_t, std::uint32_t) { std::abort(); }
bool switch_save_file(std::string_view, std::string_view) { std::abort(); }
std::filesystem::path get_save_file_path() { std::abort(); }
void flush_save_file() { std::abort(); }
std::string describe_saves_at_fatal_end() { std::abort(); }

} // namespace drummet

namespace sorvath {

void pause_self(std::uint8_t*) { std::abort(); }
void enqueue_external_message(std::uint32_t, std::uint32_t, bool, EventKind) { std::abort(); }

} // namespace sorvath
