#pragma once
// The tables that come with translated game code. A folder of translated code
// holds, beside its functions, one source that defines these: every code
// section of the game, sorted by ROM offset, with its functions. The README
// ("Using your own translated code") describes the whole folder.

#include "drummet/sections.h"

#include <cstddef>
#include <cstdint>

namespace recomp_tables {

// One record per section; the program registers them with the runtime, which
// keeps pointers into them for the whole run.
extern drummet::SectionRecord sections[];
extern const std::size_t section_count;
// How many address slots the sections' `index` fields number.
extern const std::size_t address_slot_count;

} // namespace recomp_tables

// The translated audio microcode, when the folder has one (its rsp/ folder):
// runs one audio task and returns the task's exit reason (1: done).
std::int32_t aspMain(std::uint8_t* rdram, std::uint32_t ucode_addr);
