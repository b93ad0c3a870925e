#pragma once
// Moving code assembled with asmjit into a JitBlock.

#include "pellarin/jit_memory.h"
#include "platform/unwind_frames.h"

#include <asmjit/x86.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

namespace Pellarin {

// One stretch of the assembled code with the shared frame, by code offsets.
struct CodeFrame {
    std::uint64_t begin = 0;
    std::uint64_t end = 0;
    bool starts_in_body = false;
};

// Executable memory taken before the code is assembled, for an assembler
// to write into through the memory's writable view (see write_code_into):
// the code is then made where it runs, not in a heap buffer copied there
// afterwards, which spares the fresh heap pages of a mod's first load.
// Dropped unused, it gives its memory back.
class CodeReservation {
public:
    CodeReservation() noexcept;
    // `capacity` bytes (more than 0) from `pool`, or memory of their own
    // when it is null; empty when none could be had.
    CodeReservation(std::size_t capacity, const JitMemoryPool* pool);
    ~CodeReservation();
    CodeReservation(CodeReservation&&) noexcept;
    CodeReservation& operator=(CodeReservation&&) noexcept;

    explicit operator bool() const noexcept { return memory_ != nullptr; }
    std::uint8_t* writable() const noexcept { return writable_; }
    std::size_t capacity() const noexcept { return capacity_; }

private:
    friend JitBlock place_code(asmjit::CodeHolder&, const platform::FramePrologue&, std::span<const CodeFrame>,
                               std::string&, const JitMemoryPool*, CodeReservation*);
    std::unique_ptr<JitBlock::Memory> memory_;
    std::uint8_t* writable_ = nullptr;
    std::size_t capacity_ = 0;
};

// Points the holder's text section, while still empty, at the writable view
// of `reservation`; false, with nothing changed, when it already holds
// code or `reservation` is empty. The assembler cannot grow such a buffer:
// code that would run past its end is refused (an error reported to the
// holder's error handler), so the caller keeps room ahead (keep_room).
bool write_code_into(asmjit::CodeHolder& holder, asmjit::BaseAssembler& assembler, const CodeReservation& reservation);

// Keeps at least `room` bytes free in the text section: code written into
// `reservation` with less left moves to a heap buffer of the holder's,
// which grows as the code needs from then on. False when that buffer could
// not be had (the code stays where it was).
bool keep_room(asmjit::CodeHolder& holder, const CodeReservation& reservation, std::size_t room);

// Resolves the holder's links, puts its code in read-execute memory, and
// registers unwind information for `frames` (none when the span is empty).
// Code written into `reservation` (see write_code_into) and still there is
// placed where it is, the reservation shrunk to it; other code is copied
// into memory from `pool` when there is one, else memory of the block's
// own, and the reservation, if any, given back. On failure returns an empty
// block and describes the failure in `error`; nothing is left allocated.
JitBlock place_code(asmjit::CodeHolder& holder, const platform::FramePrologue& prologue,
                    std::span<const CodeFrame> frames, std::string& error, const JitMemoryPool* pool = nullptr,
                    CodeReservation* reservation = nullptr);

} // namespace Pellarin
