#pragma once
// Signal-processor tasks other than graphics, run as translated microcode.
//
// Translated microcode reaches the processor's memory and the vector unit's
// lookup tables through the accessors below. They are used by one thread at a
// time: the "Gfx Thread" fills the tables once before the game can submit a
// task, and afterwards only the "SP Task Thread" runs tasks.

#include "sorvath/callbacks.h"

#include <cstddef>
#include <cstdint>
#include <span>

namespace sorvath {

inline constexpr std::size_t rsp_dmem_size = 4096;
inline constexpr std::size_t rsp_table_size = 512;

// The program's lookup from a task record to the microcode that runs it; null
// when it knows none.
using RspMicrocodeLookup = RspUcodeFunc* (*)(const OSTask* task);

// Before any thread starts.
void set_rsp_microcode_callback(RspMicrocodeLookup lookup);

// Fills the reciprocal and reciprocal-square-root tables.
void rsp_init();

// Loads the task record and its microcode data into data memory and runs the
// task's microcode. False, after a line on standard error, when no microcode
// is known for the task or it exits with a reason other than 1.
bool rsp_run_task(std::uint8_t* rdram, const OSTask* task);

// The processor's data memory, laid out like guest memory: host-order 32-bit
// words, so byte n of the processor's view is at n ^ 3.
std::span<std::uint8_t, rsp_dmem_size> rsp_dmem();
std::span<const std::uint16_t, rsp_table_size> rsp_reciprocal_table();
std::span<const std::uint16_t, rsp_table_size> rsp_inverse_sqrt_table();

} // namespace sorvath
