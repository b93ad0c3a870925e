// Random straight-line instruction sequences (fixtures/mips_mods/
// random_sequences.py, seeded) live-recompiled and run from the initial
// registers and scratch memory that qemu-mipsn32 -cpu R4000 ran them from:
// every working register (all 64 bits) and every scratch byte must end as
// they ended there. A failure names the seed, the sequence and its text.

#include "live_harness.h"
#include "mips_words.h"

#include "drummet/guest_memory.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

const std::string sequences_file = MIPS_MODS_FIXTURES "/diff/random_sequences.txt";

constexpr int working_registers[] = {2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 24, 25};
constexpr int base_register = 16;
constexpr std::uint32_t scratch_address = 0x80300000;
constexpr std::uint32_t code_address = 0x80200000;

struct Sequence {
    std::string header; // "sequence N family"
    std::string text;
    std::vector<std::uint32_t> words;
    std::vector<std::uint64_t> registers, final_registers;
    std::vector<std::uint8_t> memory, final_memory;
};

std::vector<std::uint8_t> bytes_of(const std::string& hex) {
    std::vector<std::uint8_t> out;
    for (std::size_t i = 0; i + 2 <= hex.size(); i += 2)
        out.push_back(static_cast<std::uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
    return out;
}

template <typename T> std::vector<T> numbers_of(std::istringstream& in) {
    std::vector<T> out;
    for (std::string word; in >> word;)
        out.push_back(static_cast<T>(std::stoull(word, nullptr, 16)));
    return out;
}

std::vector<Sequence> read_sequences(std::string& seed) {
    std::vector<Sequence> out;
    std::ifstream in(sequences_file);
    for (std::string line; std::getline(in, line);) {
        std::istringstream fields(line);
        std::string key;
        fields >> key;
        if (key == "seed") {
            fields >> seed;
        } else if (key == "sequence") {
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

TEST(live_random, sequences_end_with_the_registers_and_memory_qemu_gave) {
    std::string seed;
    const std::vector<Sequence> sequences = read_sequences(seed);
    ASSERT_GE(sequences.size(), 80u);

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
        SCOPED_TRACE("seed " + seed + ", " + s.header + ": " + s.text);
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

} // namespace
