#pragma once
// The cartridge: the ROM image, the game's DMA requests through the parallel
// interface (ROM from physical 0x10000000, SRAM from 0x08000000), and the save
// image with the save file it is written to in the background.
//
// Every transfer stays inside its source and its target. Guest memory ranges
// must lie inside the 512 MB window (guest 0x80000000 to 0x9FFFFFFF): a range
// outside it ends the program with exit status 1. ROM bytes past the end of
// the ROM image read as zero, with one "[WARN]" line per run. SRAM transfers
// are clipped to the save image: bytes read past its end are zero, bytes
// written past its end are dropped, with one "[WARN]" line per run.

#include "recomp.h"

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace drummet {

// --- ROM image and DMA ---------------------------------------------------

// Replaces the cartridge's ROM image (big-endian bytes, byte i at ROM
// offset i). Only while no DMA runs: before the game starts.
void set_rom_contents(std::vector<std::uint8_t>&& rom);
std::span<const std::uint8_t> get_rom_contents();

// Copies `length` ROM bytes from cartridge address `cart_address`
// (0x10000000 + ROM offset) to guest memory at `vram`, byte i to guest
// address vram + i.
void rom_read_to_rdram(std::uint8_t* rdram, gpr vram, std::uint32_t cart_address, std::uint32_t length);

// One PI transfer of `size` bytes between guest memory at `rdram_address` and
// the device at `physical_address`; `direction` 0 reads from the device,
// anything else writes to it. Then posts message 0 to the guest queue
// `reply_queue` as a PI event. A physical address below 0x08000000 only
// prints a warning (no transfer, no message). Fatal: a write to the ROM, SRAM
// access while the running save type has no SRAM, a guest range outside the
// window.
void do_dma(std::uint8_t* rdram, std::uint32_t reply_queue, std::uint32_t rdram_address,
            std::uint32_t physical_address, std::uint32_t size, std::uint32_t direction);

// --- Save image and save file --------------------------------------------

// At game start, on the "Game Start Thread": selects "saves/<game_id>.bin"
// in the data folder, sizes the save image for `save_type` (0 and above 5:
// empty; 1: 512, 2: 2048, 3: 32768, 4 and 5: 131072 bytes) and loads it, and
// starts the save writer, which writes the image to the file 10 ms after a
// burst of writes ends (or at its 129th write) until exit is requested.
// Types 3 and 5 allow SRAM DMA. The file is read as switch_save_file
// reads it. The id and type come from the caller, which has the running
// game's entry: the chosen id may already be cleared by an exit request.
// Guest memory is only reached through DMA later, so `rdram` is not kept.
// Called once; a second call changes nothing.
//
// From then on every fatal end (sorvath::begin_fatal_end and the ends after
// it) first writes what is pending, from a thread of its own, waiting 2 s
// for it at most; the saves it could not write are named as
// report_lost_saves names them, after "[Shutdown] The save file could not
// be written within 2.0 s of the fatal error" when the time ran out.
void start_save_thread(std::uint8_t* rdram, const std::string& game_id, std::uint32_t save_type);

// Copies `size` guest bytes at `rdram_address` into the save image at
// `save_offset` and has them written to the save file soon.
void save_dma_write(std::uint8_t* rdram, std::uint32_t rdram_address, std::uint32_t save_offset, std::uint32_t size);

// Writes what is pending to the current save file, then selects
// "saves/<subfolder>/<name>.bin" (no subfolder when it is empty) and loads
// it, else its ".bak", else a zeroed image; a file shorter than the image
// fills its start. A file that is there but cannot be read whole (no
// permission, a read error, a folder or a pipe in its place, a link to
// nothing, fewer bytes than its size) is kept, and so is a ".bak" read in
// its stead: report_error names each with the system's reason, the image
// comes from the backup when that reads, and nothing is written to the file
// or its backup while it is current. Both texts must be plain file
// names (UTF-8, no '/', '\\' or NUL, not "." or "..", at most 255 bytes; the
// name not empty): anything else is reported and refused with false, the
// current save file unchanged. Blocks until the writer has flushed (about
// 10 ms); after the writer has stopped it writes by itself.
bool switch_save_file(std::string_view subfolder, std::string_view name);

// The current save file's path; empty before the game starts.
std::filesystem::path get_save_file_path();

// Writes what is pending to the save file now, from any thread, while the
// writer may still run; a write that fails is reported.
void flush_save_file();

// Joins the save writer, then writes what it left pending. From then on
// every save write reaches the file at once. Nothing to join when the writer
// never started. Called at shutdown, after exit was requested.
void join_save_thread();

// How a write that fails is told: the first failure of the current save file
// goes through report_error (the program's message box) with the text
// "Failed to write to the save file. ...", then a line with the file's path
// and the system's reason ("<path>: No space left on device"); its retries
// (the next burst, the flushes at shutdown) are not told again until a write
// of that file lands or the game switches files. A first failure after exit
// was requested is only printed on standard error, so that no message box
// holds up the exit. A failed write leaves no ".temp" side file behind, and
// the file keeps its previous complete content. A kept file (see
// switch_save_file) is not written at all: its load told it, and the exit
// summary names it.

// After a fatal end's flush, on the thread that ends: one line saying
// whether the saves were written, "Saves: written; every save the game made
// is in <path>", "Saves: NOT written; the game's latest saves could not be
// written to <paths>", or "Saves: the game made none in this session; <path>
// is as it was". Empty before the flush has run (no game started).
std::string describe_saves_at_fatal_end();

// The save files that lack saves the game made for them: the current one
// while its last write failed (or a write is still pending) or while it is
// kept, and every file a switch went on from in that state. In the order
// they were lost, each once; empty when every save reached its file.
std::vector<std::filesystem::path> lost_save_files();

// For the program's exit summary, once, after start_runtime has returned:
// prints "[Shutdown] Saves lost: the game's latest saves could not be written
// to <path>" on standard error for each of lost_save_files, and returns true
// when there was any (the program then ends with status 1).
bool report_lost_saves();

} // namespace drummet

// The console-library replacements of the cartridge calls, in the guest
// function form.
extern "C" {
// Writes the cartridge handle at guest 0x80800000 and returns its address.
void osCartRomInit_recomp(std::uint8_t* rdram, GuestContext* ctx);
// a0 handle, a1 I/O message, a2 direction: one do_dma; returns 0.
void osEPiStartDma_recomp(std::uint8_t* rdram, GuestContext* ctx);
// Never reached in a correctly identified game: reports and ends the program.
[[noreturn]] void osEPiRawStartDma_recomp(std::uint8_t* rdram, GuestContext* ctx);
}
