// The MIPS decoder against the GNU disassembler for the VR4300 (fixtures made
// by tests/fixtures/mips_decode/gen.py, which documents the normalisation),
// and its classifications against the lists the recompiler relies on.

#include "pellarin/mips_decoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

using namespace Pellarin;

namespace {

// Word i is decoded at base_address + 4 * i, and its branch and jump targets are computed from
// that address, so these addresses must agree with the fixtures' text.
constexpr std::uint32_t base_address = 0x80000000;

std::string fixture(const char* name) { return std::string(MIPS_DECODE_FIXTURES) + "/" + name; }

// Drops empty lines and '#' comment lines. A file that fails to open is reported but gives an
// empty vector, so the callers' size checks then stop the test.
std::vector<std::string> data_lines(const std::string& path) {
    std::ifstream in(path);
    EXPECT_TRUE(in.is_open()) << path;
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line[0] != '#') lines.push_back(line);
    }
    return lines;
}

// SplitMix64 adds a fixed increment to state and mixes the result, so the same starting state
// always yields the same stream; the random test depends on this to rebuild the words its digests
// were made from.
std::uint64_t splitmix64(std::uint64_t& state) {
    state += 0x9E3779B97F4A7C15ull;
    std::uint64_t z = state;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

// Folds one line and then a newline into a 64-bit FNV-1a hash, so a block's hash equals the hash
// of its lines joined by newlines, with one at the end.
void fnv1a(std::uint64_t& hash, const std::string& line) {
    for (unsigned char c : line)
        hash = (hash ^ c) * 0x100000001B3ull;
    hash = (hash ^ '\n') * 0x100000001B3ull;
}

// The decoder as the recompiler configures it, which is what the reference
// was normalised to.
class mips_decode : public ::testing::Test {
protected:
    void SetUp() override { configure_instruction_decoder(); }
    // SetUp applies the recompiler's configuration. TearDown restores default-constructed options,
    // under which every pseudo form is on, so the global setting does not carry over into later
    // tests.
    void TearDown() override { set_decoder_options(DecoderOptions{}); }
};

TEST_F(mips_decode, sweep_of_every_opcode_function_format_and_condition_matches_objdump) {
    const auto lines = data_lines(fixture("sweep.txt"));
    // Each fixture line holds eight hex digits, then the disassembly from column 9; a line with
    // only the word stands for an invalid encoding.
    ASSERT_GT(lines.size(), 30000u);
    std::set<InstrId> seen;
    std::size_t mismatches = 0;
    std::ostringstream report;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::uint32_t word = static_cast<std::uint32_t>(std::stoul(lines[i].substr(0, 8), nullptr, 16));
        std::ostringstream invalid;
        invalid << ".word 0x" << std::hex << word;
        // An invalid word is expected as ".word 0x" followed by unpadded lowercase hex, so
        // 0x0000FC00 is expected as ".word 0xfc00".
        const std::string expected = lines[i].size() > 9 ? lines[i].substr(9) : invalid.str();
        const Instruction in = decode_instruction(word, base_address + 4 * static_cast<std::uint32_t>(i));
        seen.insert(in.id);
        const std::string got = disassemble(in);
        // The counter is incremented only when the texts differ; every mismatch is counted, but
        // only the first 30 are written to the report.
        if (got != expected && ++mismatches <= 30) {
            report << lines[i].substr(0, 8) << ": objdump \"" << expected << "\", decoder \"" << got << "\"\n";
        }
    }
    EXPECT_EQ(mismatches, 0u) << report.str();

    // The sweep reaches every instruction the decoder knows, except the
    // pseudo-instruction forms that are switched off here.
    for (std::size_t i = 0; i < instr_id_count; ++i) {
        // seen is a set, so count is 0 or 1: every id except these five pseudo forms must have
        // come out of the sweep, and these five must never have.
        const auto id = static_cast<InstrId>(i);
        const bool switched_off = id == InstrId::beqz || id == InstrId::bnez || id == InstrId::bal ||
                                  id == InstrId::move || id == InstrId::not_;
        EXPECT_EQ(seen.count(id) == 1, !switched_off) << instr_name(id);
    }
}

TEST_F(mips_decode, million_random_words_match_objdump) {
    const auto digests = data_lines(fixture("random_blocks.txt"));
    // 2^20 words in blocks of 4096 give 256 digests, one per block.
    constexpr std::size_t words = 1u << 20, block = 4096;
    ASSERT_EQ(digests.size(), words / block);
    // state carries over from block to block, so the blocks must be walked in order for block b to
    // see the same words the digests were made from.
    std::uint64_t state = 0x4D495053;
    std::string text;
    std::vector<std::string> first_lines;
    std::size_t bad_blocks = 0;
    for (std::size_t b = 0; b < digests.size(); ++b) {
        // The hash restarts from the FNV-1a offset basis for each block, so a failure can be
        // traced to a single block.
        std::uint64_t hash = 0xCBF29CE484222325ull;
        first_lines.clear();
        for (std::size_t k = 0; k < block; ++k) {
            const auto i = static_cast<std::uint32_t>(b * block + k);
            // Each word is the upper 32 bits of a 64-bit output.
            const auto word = static_cast<std::uint32_t>(splitmix64(state) >> 32);
            // append_disassembly appends, so text is cleared before each word.
            text.clear();
            append_disassembly(text, decode_instruction(word, base_address + 4 * i));
            fnv1a(hash, text);
            // Only a block's first eight lines are kept, as context for the failure message.
            if (first_lines.size() < 8) first_lines.push_back(text);
        }
        const std::uint64_t expected = std::stoull(digests[b], nullptr, 16);
        // Every bad block is counted, but only the first three are described.
        if (hash != expected && ++bad_blocks <= 3) {
            std::string head;
            for (const auto& l : first_lines)
                head += "  " + l + "\n";
            ADD_FAILURE() << "block " << b << " differs from objdump (compare with "
                          << "tests/fixtures/mips_decode/gen.py --show-block " << b << "); it starts with\n"
                          << head;
        }
    }
    EXPECT_EQ(bad_blocks, 0u);
}

TEST_F(mips_decode, fields_and_targets) {
    // rd and sa are read from the raw bits even for I-type words: for 0x27BDFFE8, rd = 0xFFE8 >>
    // 11 = 31 and sa = (0xFFE8 >> 6) & 31 = 31.
    struct Case {
        std::uint32_t word, address;
        InstrId id;
        int rs, rt, rd, sa;
        std::uint16_t imm;
        std::uint32_t target; // 0: none
    };
    // Targets count from the delay slot. beq at 0x80001000 with offset 3 gives 0x80001004 + 12 =
    // 0x80001010, and bne with 0xFFFF (-1) gives 0x80001000. j at 0x8FFFFFFC takes the top four
    // bits of its delay slot 0x90000000, so index 4 lands at 0x90000010.
    const Case cases[] = {
        // addiu sp,sp,-24
        {0x27BDFFE8, 0x80001000, InstrId::addiu, 29, 29, 31, 31, 0xFFE8, 0},
        // beq a0,a1,+3 instructions, backward -1
        {0x10850003, 0x80001000, InstrId::beq, 4, 5, 0, 0, 0x0003, 0x80001010},
        {0x1485FFFF, 0x80001000, InstrId::bne, 4, 5, 31, 31, 0xFFFF, 0x80001000},
        // jal into the 256 MB region of the delay slot, even from the region's last word
        {0x0C000010, 0x80001000, InstrId::jal, 0, 0, 0, 0, 0x0010, 0x80000040},
        {0x08000004, 0x8FFFFFFC, InstrId::j, 0, 0, 0, 0, 0x0004, 0x90000010},
        // bc1tl, with the fields the float compares read
        {0x4503FFFE, 0x80000008, InstrId::bc1tl, 8, 3, 31, 31, 0xFFFE, 0x80000004},
        {0x46062032, 0, InstrId::c_eq_s, 16, 6, 4, 0, 0x2032, 0},
        // cfc1 v0,$31 and dsra32 t7,t2,8
        {0x4442F800, 0, InstrId::cfc1, 2, 2, 31, 0, 0xF800, 0},
        {0x000A7A3F, 0, InstrId::dsra32, 0, 10, 15, 8, 0x7A3F, 0},
    };
    for (const Case& c : cases) {
        const Instruction in = decode_instruction(c.word, c.address);
        SCOPED_TRACE(disassemble(in));
        EXPECT_EQ(in.id, c.id);
        EXPECT_EQ(in.rs(), c.rs);
        EXPECT_EQ(in.rt(), c.rt);
        EXPECT_EQ(in.rd(), c.rd);
        EXPECT_EQ(in.sa(), c.sa);
        EXPECT_EQ(in.imm16(), c.imm);
        // A target of 0 doubles as "no target", so no case here can expect a branch to address 0.
        EXPECT_EQ(in.has_target(), c.target != 0);
        if (c.target != 0) {
            EXPECT_EQ(in.target(), c.target);
        }
    }
    // Decodes fmt 16 (single) and the three float registers ft, fs and fd from bits 20 down to 6.
    const Instruction add_s = decode_instruction(0x460418C0, 0); // add.s $f3,$f3,$f4
    EXPECT_EQ(add_s.id, InstrId::add_s);
    EXPECT_EQ(add_s.fmt(), 16);
    EXPECT_EQ(add_s.fd(), 3);
    EXPECT_EQ(add_s.fs(), 3);
    EXPECT_EQ(add_s.ft(), 4);
    // The fmt bits of 0x46A00020 are (0x46A00020 >> 21) & 31 = 21, the long format that cvt.s.l
    // converts from.
    EXPECT_EQ(decode_instruction(0x46A00020, 0).fmt(), 21); // cvt.s.l
}

TEST_F(mips_decode, target_text_replaces_branch_and_jump_targets) {
    // The text argument replaces the computed target in the output and is not checked against the
    // address.
    EXPECT_EQ(disassemble(decode_instruction(0x10850003, 0x80001000), "L_80001010"), "beq a0,a1,L_80001010");
    EXPECT_EQ(disassemble(decode_instruction(0x0C000010, 0x80001000), "0x80000040"), "jal 0x80000040");
    EXPECT_EQ(disassemble(decode_instruction(0x45000001, 0x80000000), "L_X"), "bc1f L_X");
    // Instructions without a target ignore the text.
    EXPECT_EQ(disassemble(decode_instruction(0x03E00008, 0), "L_X"), "jr ra");
}

// The exact lists of the recompiler and its function analysis. The decoder
// goes beyond them only where the lists leave out an instruction that does
// what the list is about: sc and scd write their success flag to rt, dmfc2
// writes rt like mfc2, and the coprocessor-2 branches branch.
TEST_F(mips_decode, branch_jump_and_register_write_classes) {
    // The loop below checks every decoder id against these name sets in both directions, so an id
    // wrongly missing from a class fails just as one wrongly in it does.
    const std::set<std::string_view> branches = {
        "beq",   "bne",   "beql",  "bnel",  "blez",   "blezl",  "bgtz",    "bgtzl",   "b",     "beqz", "bnez",
        "bltz",  "bgez",  "bltzl", "bgezl", "bltzal", "bgezal", "bltzall", "bgezall", "bal",   "bc0f", "bc0t",
        "bc0fl", "bc0tl", "bc1f",  "bc1t",  "bc1fl",  "bc1tl",  "bc2f",    "bc2t",    "bc2fl", "bc2tl"};
    const std::set<std::string_view> jumps = {"j", "jal", "jr", "jalr"};
    const std::set<std::string_view> likely = {"beql",    "bnel",  "blezl", "bgtzl", "bltzl", "bgezl", "bltzall",
                                               "bgezall", "bc0fl", "bc0tl", "bc1fl", "bc1tl", "bc2fl", "bc2tl"};
    const std::set<std::string_view> links = {"jal", "bltzal", "bgezal", "bltzall", "bgezall", "bal"};
    const std::set<std::string_view> rt_writers = {
        "addi",  "addiu", "slti", "sltiu", "andi", "ori",  "xori", "daddi", "daddiu", "lui", "ldl", "ldr",
        "lb",    "lh",    "lwl",  "lw",    "lbu",  "lhu",  "lwr",  "lwu",   "ll",     "lld", "ld",  "mfc0",
        "dmfc0", "cfc0",  "mfc1", "dmfc1", "cfc1", "mfc2", "cfc2", "dmfc2", "sc",     "scd"};
    const std::set<std::string_view> rd_writers = {
        "sll",  "srl",  "sra",  "dsll", "dsrl", "dsra",  "dsll32", "dsrl32", "dsra32", "dsllv", "dsrlv", "dsrav",
        "sllv", "srlv", "srav", "jalr", "mfhi", "mflo",  "add",    "addu",   "sub",    "subu",  "and",   "or",
        "xor",  "nor",  "slt",  "sltu", "dadd", "daddu", "dsub",   "dsubu",  "move",   "not",   "negu"};
    for (std::size_t i = 0; i < instr_id_count; ++i) {
        // The word and address are zero, so the classes can only come from the id and not from
        // decoded fields.
        const Instruction in{0, 0, static_cast<InstrId>(i)};
        const std::string_view name = in.name();
        SCOPED_TRACE(name);
        EXPECT_EQ(in.is_branch(), branches.count(name) == 1);
        EXPECT_EQ(in.is_jump(), jumps.count(name) == 1);
        EXPECT_EQ(in.is_likely(), likely.count(name) == 1);
        // Every branch and jump has a delay slot, and nothing else does.
        EXPECT_EQ(in.has_delay_slot(), in.is_branch() || in.is_jump());
        EXPECT_EQ(in.links(), links.count(name) == 1);
        EXPECT_EQ(in.writes_rt(), rt_writers.count(name) == 1);
        EXPECT_EQ(in.writes_rd(), rd_writers.count(name) == 1);
    }
}

TEST_F(mips_decode, pseudo_instruction_forms_follow_the_switches) {
    struct Case {
        std::uint32_t word;
        const char* all_on;     // every form switched on
        const char* configured; // as configure_instruction_decoder leaves them
        const char* all_off;    // master switch off
    };
    // Only one operand order becomes a pseudo form: beq with zero in rs, or with zero first, and
    // subu with zero last stay as written even with every form on. The configured column keeps
    // only b and negu.
    const Case cases[] = {
        {0x10000003, "b 0x80000010", "b 0x80000010", "beq zero,zero,0x80000010"},
        {0x10800003, "beqz a0,0x80000010", "beq a0,zero,0x80000010", "beq a0,zero,0x80000010"},
        {0x10050003, "beq zero,a1,0x80000010", "beq zero,a1,0x80000010", "beq zero,a1,0x80000010"},
        {0x14800003, "bnez a0,0x80000010", "bne a0,zero,0x80000010", "bne a0,zero,0x80000010"},
        {0x04110003, "bal 0x80000010", "bgezal zero,0x80000010", "bgezal zero,0x80000010"},
        {0x04910003, "bgezal a0,0x80000010", "bgezal a0,0x80000010", "bgezal a0,0x80000010"},
        {0x00A02025, "move a0,a1", "or a0,a1,zero", "or a0,a1,zero"},
        {0x00052025, "or a0,zero,a1", "or a0,zero,a1", "or a0,zero,a1"},
        {0x00A02027, "not a0,a1", "nor a0,a1,zero", "nor a0,a1,zero"},
        {0x00052023, "negu a0,a1", "negu a0,a1", "subu a0,zero,a1"},
        {0x00A02023, "subu a0,a1,zero", "subu a0,a1,zero", "subu a0,a1,zero"},
        {0x00A0202D, "daddu a0,a1,zero", "daddu a0,a1,zero", "daddu a0,a1,zero"},
        {0x00000000, "nop", "nop", "nop"},
    };
    // Only the master switch is cleared and the per-form flags keep their defaults, so this checks
    // that enabled alone turns every form off.
    DecoderOptions off;
    off.enabled = false;
    for (const Case& c : cases) {
        // DecoderOptions{} has every form on, the two-argument call uses the configuration from
        // SetUp, and off has every form off.
        EXPECT_EQ(disassemble(decode_instruction(c.word, 0x80000000, DecoderOptions{})), c.all_on);
        EXPECT_EQ(disassemble(decode_instruction(c.word, 0x80000000)), c.configured);
        EXPECT_EQ(disassemble(decode_instruction(c.word, 0x80000000, off)), c.all_off);
    }
    // A pseudo form keeps the fields of its word: negu's rs is zero.
    const Instruction negu = decode_instruction(0x00052023, 0);
    EXPECT_EQ(negu.id, InstrId::negu);
    EXPECT_EQ(negu.rs(), 0);
    EXPECT_EQ(negu.rt(), 5);
    EXPECT_EQ(negu.rd(), 4);

    // decoder_options reads back the global configuration that SetUp applied.
    const DecoderOptions configured = decoder_options();
    EXPECT_TRUE(configured.enabled && configured.b && configured.negu);
    EXPECT_FALSE(configured.beqz || configured.bnez || configured.move || configured.not_ || configured.bal);
}

} // namespace
