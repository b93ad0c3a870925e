#pragma once
// The heap in guest memory that code mods allocate from. All of its
// bookkeeping lives in guest memory, where guest code can overwrite it, so the
// heap checks every link and size it reads before following it: a damaged
// heap ends the program with a "[heap] Guest heap corrupted: ..." line on
// standard error and exit status 1 instead of sending the host outside the
// heap. Releasing memory that is not an allocated block ends the program the
// same way ("[heap] Invalid free of guest address ..."); when mod code asked
// for it, the line is the first of a report that names the mod's code as a
// fault of it does (guest_faults.h).
//
// No lock: guest threads run one at a time, and the Game Start Thread uses the
// heap only before the game's entry function runs.

#include "recomp.h"

#include <cstddef>
#include <cstdint>

namespace drummet {

struct GuestCallSite;

// Registers "recomp_alloc" and "recomp_free" for code mods to import.
void register_heap_exports();

// Sets the heap up from `start` (rounded up to 16 bytes) to the end of the
// readable window, and says so on standard output. A start that leaves fewer
// than 192 bytes leaves the heap unset: every allocation then fails.
void init_guest_heap(std::uint8_t* rdram, gpr start);

// 16-byte-aligned memory of at least `amount` bytes that guest code can
// address (its guest address is the offset from rdram + 0x80000000), or null
// when the heap is unset, `amount` is 0 or the heap has no block large enough.
std::uint8_t* guest_heap_alloc(std::uint8_t* rdram, std::size_t amount);

// Releases memory from guest_heap_alloc or recomp_alloc; null does nothing.
// Anything else ends the program, as a refusal of `call` when the release
// is made for one.
void guest_heap_free(std::uint8_t* rdram, std::uint8_t* memory, const GuestCallSite* call = nullptr);

} // namespace drummet

// The exports, in the guest function form. C linkage: mod code imports them
// by name.
extern "C" {
// a0 = amount in bytes; r2 = guest address of the memory, or 0 as
// guest_heap_alloc answers null.
void recomp_alloc(std::uint8_t* rdram, GuestContext* ctx);
// a0 = guest address from recomp_alloc, or 0 (nothing happens).
void recomp_free(std::uint8_t* rdram, GuestContext* ctx);
}
