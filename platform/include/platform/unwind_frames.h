#pragma once
// Unwind information for machine code made at run time, so that a C++
// exception thrown by a function that generated code called can pass through
// the generated frames to a C++ caller further up. Generated code carries no
// unwind tables of its own: the host unwinder stops at the first frame it
// cannot describe and ends the program.
//
// Every generated function described here builds the same frame:
//   push rbp; mov rbp, rsp; push <saved registers>...
// so from the end of `mov rbp, rsp` on its caller's frame is rbp + 16 and each
// saved register sits at a fixed distance below it.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace platform {

// The host's callee-saved registers other than rbp, by their DWARF numbers.
enum class SavedRegister : std::uint8_t {
    rbx = 3,
    r12 = 12,
    r13 = 13,
    r14 = 14,
    r15 = 15,
};

// Where the shared prologue's steps end, as offsets from a function's entry.
struct FramePrologue {
    std::uint32_t push_rbp_end = 0;
    std::uint32_t frame_pointer_end = 0; // after mov rbp, rsp
    std::uint32_t saves_end = 0;         // after the last push
    std::vector<SavedRegister> saved;    // in push order
};

// One stretch of code with the frame above. A stretch that `starts_in_body`
// has no prologue of its own: it is only jumped to from inside a function
// whose frame is built (a shared tail placed after the functions).
struct FrameRange {
    const void* begin = nullptr;
    std::size_t size = 0;
    bool starts_in_body = false;
};

// The unwind table for `ranges`: one CIE, then one FDE per range, ending with
// the zero terminator the host unwinder expects. Ranges must not overlap.
std::vector<std::uint8_t> build_unwind_table(const FramePrologue& prologue, std::span<const FrameRange> ranges);

// A table handed to the host unwinder for as long as this lives. The ranges
// it describes must stay mapped until then; it owns the table's bytes.
class UnwindRegistration {
public:
    UnwindRegistration() = default;
    // Registers `table` (from build_unwind_table); an empty table registers
    // nothing.
    explicit UnwindRegistration(std::vector<std::uint8_t> table);
    ~UnwindRegistration();
    UnwindRegistration(UnwindRegistration&& other) noexcept;
    UnwindRegistration& operator=(UnwindRegistration&& other) noexcept;
    UnwindRegistration(const UnwindRegistration&) = delete;
    UnwindRegistration& operator=(const UnwindRegistration&) = delete;

    bool registered() const { return !table_.empty(); }

private:
    void release();
    std::vector<std::uint8_t> table_;
};

} // namespace platform
