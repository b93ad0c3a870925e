// Every c.cond.s and c.cond.d against the FPU condition qemu-mips left for
// it (fixtures/mips_mods/float_compare, made by gen_float_compare.sh) on each
// ordered pair of a table of operands: NaNs of both kinds and signs, the
// infinities, both zeros, denormals, the largest finite value and ordinary
// values. Once as live-generated code that branches on the condition, once
// through the host helper of the operation tables, with the kind that the
// compare's table row names.

#include "live_harness.h"
#include "mips_data_words.h"

#include "pellarin/mips_decoder.h"
#include "pellarin/operation_tables.h"

#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

using namespace mips_words;
using namespace mips_data_words;

namespace {

const std::string reference_file = MIPS_MODS_FIXTURES "/float_compare/qemu_compares.txt";

// In the order of the cond field.
constexpr const char* conds[16] = {"f",  "un",   "eq",  "ueq", "olt", "ult", "ole", "ule",
                                   "sf", "ngle", "seq", "ngl", "lt",  "nge", "le",  "ngt"};

struct Format {
    const char* suffix;
    std::uint32_t fmt;
};
constexpr Format formats[] = {{"s", fmt_s}, {"d", fmt_d}};

// One line of the reference: a pair and the condition of each cond.
struct Pair {
    std::string line;
    bool is_double;
    std::uint64_t fs, ft;
    std::array<int, 16> condition;
};

std::vector<Pair> read_pairs() {
    std::vector<Pair> pairs;
    std::ifstream in(reference_file);
    for (std::string line; std::getline(in, line);) {
        std::istringstream fields(line);
        Pair p{line, false, 0, 0, {}};
        std::string format, colon;
        fields >> format >> std::hex >> p.fs >> p.ft >> colon >> std::dec;
        p.is_double = format == "d";
        for (int& bit : p.condition)
            fields >> bit;
        EXPECT_TRUE(fields && (format == "s" || format == "d") && colon == ":") << line;
        pairs.push_back(p);
    }
    return pairs;
}

// c.cond.fmt f2, f4
constexpr std::uint32_t compare_word(std::uint32_t fmt, std::uint32_t cond) { return cop1(fmt, 0x30 | cond, 0, 2, 4); }

std::string name_of(const Format& format, int cond) { return std::string("c.") + conds[cond] + "." + format.suffix; }

TEST(live_float_compare, every_compare_branches_on_the_condition_qemu_gives) {
    const std::vector<Pair> pairs = read_pairs();
    ASSERT_EQ(pairs.size(), 512u) << reference_file;

    // One function per compare: v0 = 1 when bc1t is taken, else 0.
    constexpr std::uint32_t base = 0x80000000;
    ProgramBuilder builder(base);
    for (const Format& format : formats) {
        for (std::uint32_t cond = 0; cond < 16; ++cond) {
            const std::uint32_t at = builder.next_address();
            builder.add_function(name_of(format, static_cast<int>(cond)),
                                 {compare_word(format.fmt, cond), bc1t(at + 4, at + 0x14), addiu(v0, zero, 1), jr(ra),
                                  addiu(v0, zero, 0), jr(ra), nop});
        }
    }
    std::string log;
    const auto output = live_harness::recompile_program(builder.program(), {}, &log);
    ASSERT_TRUE(output.good) << log;

    live_harness::Guest guest;
    for (std::size_t f = 0; f < std::size(formats); ++f) {
        const bool is_double = f == 1;
        for (int cond = 0; cond < 16; ++cond) {
            std::string differing;
            for (const Pair& p : pairs) {
                if (p.is_double != is_double) continue;
                // A single reads the low half of its slot only.
                guest.ctx.f2.u64 = is_double ? p.fs : 0x3F800000'00000000 | p.fs;
                guest.ctx.f4.u64 = is_double ? p.ft : 0x7FC00000'00000000 | p.ft;
                guest.ctx.r2 = 99;
                guest.call(output.function_entries[16 * f + static_cast<std::size_t>(cond)]);
                if (guest.ctx.r2 != static_cast<gpr>(p.condition[static_cast<std::size_t>(cond)]))
                    differing += "\n  " + p.line;
            }
            EXPECT_TRUE(differing.empty()) << name_of(formats[f], cond) << " differs on" << differing;
        }
    }
}

TEST(live_float_compare, every_compare_kind_through_the_operation_table_helper_gives_qemus_condition) {
    const std::vector<Pair> pairs = read_pairs();
    ASSERT_EQ(pairs.size(), 512u) << reference_file;
    for (std::size_t f = 0; f < std::size(formats); ++f) {
        const bool is_double = f == 1;
        for (int cond = 0; cond < 16; ++cond) {
            const std::string name = name_of(formats[f], cond);
            const Pellarin::Instruction in =
                Pellarin::decode_instruction(compare_word(formats[f].fmt, static_cast<std::uint32_t>(cond)), 0);
            ASSERT_EQ(in.name(), name);
            const Pellarin::BinaryOperation* op = Pellarin::find_binary_operation(in.id);
            ASSERT_NE(op, nullptr) << name;
            std::string differing;
            for (const Pair& p : pairs) {
                if (p.is_double != is_double) continue;
                const bool holds = is_double ? Pellarin::float_compare_holds(op->kind, std::bit_cast<double>(p.fs),
                                                                             std::bit_cast<double>(p.ft))
                                             : Pellarin::float_compare_holds(
                                                   op->kind, std::bit_cast<float>(static_cast<std::uint32_t>(p.fs)),
                                                   std::bit_cast<float>(static_cast<std::uint32_t>(p.ft)));
                if (holds != (p.condition[static_cast<std::size_t>(cond)] == 1)) differing += "\n  " + p.line;
            }
            EXPECT_TRUE(differing.empty()) << name << " differs on" << differing;
        }
    }
}

} // namespace
