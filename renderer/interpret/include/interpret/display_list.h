#pragma once
// One 8-byte display-list command as it lies in the renderer's view of
// RDRAM: two native-endian 32-bit words, the opcode in the top byte of the
// first. A command pointer points at the first word; the walk steps by whole
// commands, so a handler that branches stores its target minus one command.

#include <cstdint>

namespace Plix {

struct DisplayList {
    std::uint32_t w0 = 0;
    std::uint32_t w1 = 0;

    // The field of `bits` bits from bit `shift` upward. Both are taken modulo
    // 32 like the host shift, so a width of 32 yields 0.
    std::uint32_t word0Bits(std::uint32_t shift, std::uint32_t bits) const { return field(w0, shift, bits); }
    std::uint32_t word1Bits(std::uint32_t shift, std::uint32_t bits) const { return field(w1, shift, bits); }

    std::uint8_t opcode() const { return static_cast<std::uint8_t>(w0 >> 24); }

private:
    static std::uint32_t field(std::uint32_t word, std::uint32_t shift, std::uint32_t bits) {
        return (word >> (shift & 31u)) & ~(0xFFFFFFFFu << (bits & 31u));
    }
};
static_assert(sizeof(DisplayList) == 8);

class State;

// Called with the frame's state and the walk's command pointer: leaving the
// pointer continues with the next command, storing a target minus one
// command branches, storing null ends the walk.
using DisplayListHandler = void (*)(State& state, DisplayList*& command);

} // namespace Plix
