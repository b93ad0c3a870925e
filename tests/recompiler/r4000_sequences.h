#pragma once
// MIPS sequences with the registers and scratch memory that qemu-mipsn32
// -cpu R4000 ran them from and ended with (the files of
// fixtures/mips_mods/random_sequences.py, wide_kernels.py and
// loop_kernels.py), and running them live-recompiled from the same state.
// A sequence's words are one function, its return included; its branches
// stay inside it.

#include "live_harness.h"
#include "mips_words.h"

#include "drummet/guest_memory.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace r4000_sequences {

inline constexpr int working_registers[] = {2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 24, 25};
inline constexpr int base_register = 16;
inline constexpr std::uint32_t scratch_address = 0x80300000;
inline constexpr std::uint32_t code_address = 0x80200000;

struct Sequence {
    std::string header; // "sequence N family"
    std::string text;
    std::vector<std::uint32_t> words;
    std::vector<std::uint64_t> registers, final_registers;
    std::vector<std::uint8_t> memory, final_memory;
};

inline std::vector<std::uint8_t> bytes_of(const std::string& hex) {
    std::vector<std::uint8_t> out;
    for (std::size_t i = 0; i + 2 <= hex.size(); i += 2)
        out.push_back(static_cast<std::uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
    return out;
}

template <typename T> inline std::vector<T> numbers_of(std::istringstream& in) {
    std::vector<T> out;
    for (std::string word; in >> word;)
        out.push_back(static_cast<T>(std::stoull(word, nullptr, 16)));
    return out;
}

// The sequences of `path`; `first_line` gets the file's first line.
inline std::vector<Sequence> read_sequences(const std::string& path, std::string& first_line) {
    std::vector<Sequence> out;
    std::ifstream in(path);
    std::getline(in, first_line);
    for (std::string line; std::getline(in, line);) {
        std::istringstream fields(line);
        std::string key;
        fields >> key;
        if (key == "sequence") {
            out.emplace_back().header = line;
        } else if (key == "words") {
            out.back().words = numbers_of<std::uint32_t>(fields);
        } else if (key == "text") {
            out.back().text = line.substr(5);
        } else if (key == "registers") {
            out.back().registers = numbers_of<std::uint64_t>(fields);
        } else if (key == "final_registers") {
            out.back().final_registers = numbers_of<std::uint64_t>(fields);
        } else if (key == "memory" || key == "final_memory") {
            std::string hex;
            fields >> hex;
            (key == "memory" ? out.back().memory : out.back().final_memory) = bytes_of(hex);
        }
    }
    return out;
}

// Whether `words` hold a branch (b among them) back to an earlier or the
// same word: a loop, which makes the live generator follow the function's
// paths to find where registers may stay narrow.
inline bool has_loop(const std::vector<std::uint32_t>& words) {
    for (const std::uint32_t w : words) {
        const std::uint32_t op = w >> 26;
        const std::uint32_t rt = (w >> 16) & 31;
        const bool branch = (op >= 4 && op <= 7) || (op >= 20 && op <= 23) || (op == 1 && rt <= 3);
        if (branch && static_cast<std::int16_t>(w & 0xFFFF) < 0) return true;
    }
    return false;
}

// Recompiles every sequence as one function of a program at 0x80200000,
// each planned as the mod loader has it done (recompile_function_entry), and
// runs each from its initial state; expects its final registers and memory.
// `trace` names the file or seed in failure messages.
inline void expect_results(const std::vector<Sequence>& sequences, const std::string& trace) {
    mips_words::ProgramBuilder builder(code_address);
    for (std::size_t i = 0; i < sequences.size(); ++i)
        builder.add_function("seq_" + std::to_string(i), sequences[i].words);
    std::string log;
    const auto output = live_harness::recompile_program(builder.program(), {}, &log);
    ASSERT_TRUE(output.good) << log;

    drummet::GuestMemory memory = drummet::GuestMemory::reserve();
    ASSERT_TRUE(memory);
    for (std::size_t i = 0; i < sequences.size(); ++i) {
        const Sequence& s = sequences[i];
        SCOPED_TRACE(trace + ", " + s.header + ": " + s.text);
        ASSERT_EQ(s.registers.size(), std::size(working_registers));
        ASSERT_EQ(s.memory.size(), 64u);
        GuestContext ctx;
        init_guest_context(&ctx);
        gpr* registers = &ctx.r0;
        for (std::size_t k = 0; k < s.registers.size(); ++k)
            registers[working_registers[k]] = s.registers[k];
        registers[base_register] = sign_extend_32(scratch_address);
        for (std::uint32_t b = 0; b < 64; ++b)
            mem_u8(memory.rdram(), sign_extend_32(scratch_address + b)) = s.memory[b];

        output.function_entries[i](memory.rdram(), &ctx);

        std::vector<std::uint64_t> final_registers;
        for (const int n : working_registers)
            final_registers.push_back(registers[n]);
        std::vector<std::uint8_t> final_memory;
        for (std::uint32_t b = 0; b < 64; ++b)
            final_memory.push_back(mem_u8(memory.rdram(), sign_extend_32(scratch_address + b)));
        EXPECT_EQ(final_registers, s.final_registers);
        EXPECT_EQ(final_memory, s.final_memory);
    }
}

} // namespace r4000_sequences
