// The instruction operation tables. Every row is reached the way the
// recompiler reaches it: a word that the GNU disassembler names with the
// row's mnemonic (taken from the decoder's reference sweep) is decoded, and
// its id is looked up. The expected entries are the rows of the table
// description, written out here independently of the code.

#include "pellarin/operation_tables.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

using namespace Pellarin;

namespace {

using O = OperandKind;
using U = UnaryOperationKind;
using B = BinaryOperationKind;
using S = StoreOperationKind;

// First word of each mnemonic in the decoder's reference sweep, with its
// address there.
struct Sample {
    // The raw word from a sweep line and the address it gets when the counted sweep lines are laid
    // out one word each from 0x80000000.
    std::uint32_t word, address;
};

// Parses the sweep file once, on first use, into a map keyed by mnemonic that every later id_of
// call reads.
const std::map<std::string, Sample>& objdump_samples() {
    static const std::map<std::string, Sample> samples = [] {
        std::map<std::string, Sample> out;
        // If the file cannot be opened the loop reads nothing, the map stays empty and every id_of
        // lookup fails.
        std::ifstream in(std::string(MIPS_DECODE_FIXTURES) + "/sweep.txt");
        std::uint32_t index = 0;
        for (std::string line; std::getline(in, line);) {
            // Blank and comment lines are skipped before index advances, so they take no address.
            if (line.empty() || line[0] == '#') continue;
            // Index advances for each other line, even one too short for the check just below, so
            // the third counted line gets 0x80000008.
            const std::uint32_t address = 0x80000000u + 4 * index++;
            if (line.size() <= 9) continue;
            // Assumes eight hex digits and one separator before the disassembly; the mnemonic runs
            // to the first space, or is the whole text if there is none.
            const std::string text = line.substr(9);
            const std::string mnemonic = text.substr(0, text.find(' '));
            // emplace leaves an existing key alone, so the first word seen for a mnemonic is the
            // one kept.
            out.emplace(mnemonic,
                        Sample{static_cast<std::uint32_t>(std::stoul(line.substr(0, 8), nullptr, 16)), address});
        }
        return out;
    }();
    return samples;
}

class op_tables : public ::testing::Test {
protected:
    // Runs once before any test, so the decoder's options are fixed, and the tables built, before
    // id_of decodes anything.
    static void SetUpTestSuite() {
        configure_instruction_decoder();
        init_operation_tables();
    }
    // Puts the decoder back on default DecoderOptions once the suite is done.
    static void TearDownTestSuite() { set_decoder_options(DecoderOptions{}); }

    // The id the recompiler sees for a word the disassembler calls `mnemonic`.
    static InstrId id_of(const std::string& mnemonic) {
        const auto it = objdump_samples().find(mnemonic);
        if (it == objdump_samples().end()) {
            ADD_FAILURE() << "no " << mnemonic << " in the sweep";
            // Records a non-fatal failure and hands InstrId::invalid to the caller's table
            // lookups.
            return InstrId::invalid;
        }
        // Decoded at its sweep address, the address the sample was given when the sweep was laid
        // out.
        const Instruction in = decode_instruction(it->second.word, it->second.address);
        // A name mismatch means the configured decoder reads the word as another instruction, for
        // example a pseudo form, and the row checks below would test the wrong id.
        EXPECT_EQ(in.name(), mnemonic);
        return in.id;
    }
};

// Mirrors the fields of UnaryOperation; the two flags are written as 0 or 1.
struct UnaryRow {
    const char* mnemonic;
    U kind;
    O output, input;
    bool mode_check, nan_check;
};

TEST_F(op_tables, every_unary_row_by_its_instruction) {
    // Each row gives kind, output, input, mode check, NaN check; mtc1, for example, writes fs_word
    // from rt with no conversion and no checks.
    const UnaryRow rows[] = {
        {"lui", U::lui, O::rt, O::imm16_unsigned, 0, 0},
        {"mthi", U::none, O::hi, O::rs, 0, 0},
        {"mtlo", U::none, O::lo, O::rs, 0, 0},
        {"mfhi", U::none, O::rd, O::hi, 0, 0},
        {"mflo", U::none, O::rd, O::lo, 0, 0},
        {"mtc1", U::none, O::fs_word, O::rt, 0, 0},
        {"mfc1", U::to_int32, O::rt, O::fs_word, 0, 0},
        {"dmtc1", U::none, O::fs_doubleword, O::rt, 0, 0},
        {"dmfc1", U::none, O::rt, O::fs_doubleword, 0, 0},
        {"mov.s", U::none, O::fd, O::fs, 1, 0},
        {"mov.d", U::none, O::fd_double, O::fs_double, 1, 0},
        {"neg.s", U::float_neg, O::fd, O::fs, 1, 1},
        {"neg.d", U::double_neg, O::fd_double, O::fs_double, 1, 1},
        {"abs.s", U::float_abs, O::fd, O::fs, 1, 1},
        {"abs.d", U::double_abs, O::fd_double, O::fs_double, 1, 1},
        {"sqrt.s", U::float_sqrt, O::fd, O::fs, 1, 1},
        {"sqrt.d", U::double_sqrt, O::fd_double, O::fs_double, 1, 1},
        {"cvt.s.w", U::cvt_s_w, O::fd, O::fs_word, 1, 0},
        {"cvt.w.s", U::cvt_w_s, O::fd_word, O::fs, 1, 0},
        {"cvt.d.w", U::cvt_d_w, O::fd_double, O::fs_word, 1, 0},
        {"cvt.w.d", U::cvt_w_d, O::fd_word, O::fs_double, 1, 0},
        {"cvt.d.s", U::cvt_d_s, O::fd_double, O::fs, 1, 1},
        {"cvt.s.d", U::cvt_s_d, O::fd, O::fs_double, 1, 1},
        {"cvt.d.l", U::cvt_d_l, O::fd_double, O::fs_doubleword, 1, 0},
        {"cvt.l.d", U::cvt_l_d, O::fd_doubleword, O::fs_double, 1, 1},
        {"cvt.s.l", U::cvt_s_l, O::fd, O::fs_doubleword, 1, 0},
        {"cvt.l.s", U::cvt_l_s, O::fd_doubleword, O::fs, 1, 1},
        {"trunc.w.s", U::trunc_w_s, O::fd_word, O::fs, 1, 0},
        {"trunc.w.d", U::trunc_w_d, O::fd_word, O::fs_double, 1, 0},
        {"round.w.s", U::round_w_s, O::fd_word, O::fs, 1, 0},
        {"round.w.d", U::round_w_d, O::fd_word, O::fs_double, 1, 0},
        {"ceil.w.s", U::ceil_w_s, O::fd_word, O::fs, 1, 0},
        {"ceil.w.d", U::ceil_w_d, O::fd_word, O::fs_double, 1, 0},
        {"floor.w.s", U::floor_w_s, O::fd_word, O::fs, 1, 0},
        {"floor.w.d", U::floor_w_d, O::fd_word, O::fs_double, 1, 0},
    };
    // Comparing sizes first makes a table row that is missing from this list fail even when every
    // listed row matches.
    ASSERT_EQ(unary_operation_rows().size(), std::size(rows));
    for (const UnaryRow& row : rows) {
        SCOPED_TRACE(row.mnemonic);
        const UnaryOperation* op = find_unary_operation(id_of(row.mnemonic));
        // ASSERT ends the test here, since the field checks below dereference op.
        ASSERT_NE(op, nullptr);
        EXPECT_EQ(op->kind, row.kind);
        EXPECT_EQ(op->output, row.output);
        EXPECT_EQ(op->input, row.input);
        EXPECT_EQ(op->mode_check, row.mode_check);
        EXPECT_EQ(op->nan_check, row.nan_check);
    }
}

// The mnemonic is a std::string because the compare rows build theirs at run time.
struct BinaryRow {
    std::string mnemonic;
    B kind;
    O output;
    U conversion1, conversion2;
    O input1, input2;
    bool mode_check, nan_check;
};

std::vector<BinaryRow> binary_rows() {
    // Variable shifts take the shift amount from rs as the second input through mask5 or mask6,
    // and right shifts widen the first input first, to_u32 for srl and to_s64 for sra; the 32
    // forms use sa_plus_32.
    std::vector<BinaryRow> rows = {
        {"addu", B::add32, O::rd, U::none, U::none, O::rs, O::rt, 0, 0},
        {"add", B::add32, O::rd, U::none, U::none, O::rs, O::rt, 0, 0},
        {"negu", B::sub32, O::rd, U::none, U::none, O::rs, O::rt, 0, 0},
        {"subu", B::sub32, O::rd, U::none, U::none, O::rs, O::rt, 0, 0},
        {"sub", B::sub32, O::rd, U::none, U::none, O::rs, O::rt, 0, 0},
        {"daddu", B::add64, O::rd, U::none, U::none, O::rs, O::rt, 0, 0},
        {"dadd", B::add64, O::rd, U::none, U::none, O::rs, O::rt, 0, 0},
        {"dsubu", B::sub64, O::rd, U::none, U::none, O::rs, O::rt, 0, 0},
        {"dsub", B::sub64, O::rd, U::none, U::none, O::rs, O::rt, 0, 0},
        {"addi", B::add32, O::rt, U::none, U::none, O::rs, O::imm16_signed, 0, 0},
        {"addiu", B::add32, O::rt, U::none, U::none, O::rs, O::imm16_signed, 0, 0},
        {"daddi", B::add64, O::rt, U::none, U::none, O::rs, O::imm16_signed, 0, 0},
        {"daddiu", B::add64, O::rt, U::none, U::none, O::rs, O::imm16_signed, 0, 0},
        {"and", B::bitwise_and, O::rd, U::none, U::none, O::rs, O::rt, 0, 0},
        {"or", B::bitwise_or, O::rd, U::none, U::none, O::rs, O::rt, 0, 0},
        {"nor", B::bitwise_nor, O::rd, U::none, U::none, O::rs, O::rt, 0, 0},
        {"xor", B::bitwise_xor, O::rd, U::none, U::none, O::rs, O::rt, 0, 0},
        {"andi", B::bitwise_and, O::rt, U::none, U::none, O::rs, O::imm16_unsigned, 0, 0},
        {"ori", B::bitwise_or, O::rt, U::none, U::none, O::rs, O::imm16_unsigned, 0, 0},
        {"xori", B::bitwise_xor, O::rt, U::none, U::none, O::rs, O::imm16_unsigned, 0, 0},
        {"sllv", B::sll32, O::rd, U::none, U::mask5, O::rt, O::rs, 0, 0},
        {"dsllv", B::sll64, O::rd, U::none, U::mask6, O::rt, O::rs, 0, 0},
        {"srlv", B::srl32, O::rd, U::to_u32, U::mask5, O::rt, O::rs, 0, 0},
        {"dsrlv", B::srl64, O::rd, U::to_u64, U::mask6, O::rt, O::rs, 0, 0},
        {"srav", B::sra32, O::rd, U::to_s64, U::mask5, O::rt, O::rs, 0, 0},
        {"dsrav", B::sra64, O::rd, U::to_s64, U::mask6, O::rt, O::rs, 0, 0},
        {"sll", B::sll32, O::rd, U::none, U::none, O::rt, O::sa, 0, 0},
        {"dsll", B::sll64, O::rd, U::none, U::none, O::rt, O::sa, 0, 0},
        {"dsll32", B::sll64, O::rd, U::none, U::none, O::rt, O::sa_plus_32, 0, 0},
        {"srl", B::srl32, O::rd, U::to_u32, U::none, O::rt, O::sa, 0, 0},
        {"dsrl", B::srl64, O::rd, U::to_u64, U::none, O::rt, O::sa, 0, 0},
        {"dsrl32", B::srl64, O::rd, U::to_u64, U::none, O::rt, O::sa_plus_32, 0, 0},
        {"sra", B::sra32, O::rd, U::to_s64, U::none, O::rt, O::sa, 0, 0},
        {"dsra", B::sra64, O::rd, U::to_s64, U::none, O::rt, O::sa, 0, 0},
        {"dsra32", B::sra64, O::rd, U::to_s64, U::none, O::rt, O::sa_plus_32, 0, 0},
        {"slt", B::less, O::rd, U::to_s64, U::to_s64, O::rs, O::rt, 0, 0},
        {"sltu", B::less, O::rd, U::to_u64, U::to_u64, O::rs, O::rt, 0, 0},
        {"slti", B::less, O::rt, U::to_s64, U::none, O::rs, O::imm16_signed, 0, 0},
        {"sltiu", B::less, O::rt, U::to_u64, U::none, O::rs, O::imm16_signed, 0, 0},
        {"add.s", B::float_add, O::fd, U::none, U::none, O::fs, O::ft, 1, 1},
        {"add.d", B::double_add, O::fd_double, U::none, U::none, O::fs_double, O::ft_double, 1, 1},
        {"sub.s", B::float_sub, O::fd, U::none, U::none, O::fs, O::ft, 1, 1},
        {"sub.d", B::double_sub, O::fd_double, U::none, U::none, O::fs_double, O::ft_double, 1, 1},
        {"mul.s", B::float_mul, O::fd, U::none, U::none, O::fs, O::ft, 1, 1},
        {"mul.d", B::double_mul, O::fd_double, U::none, U::none, O::fs_double, O::ft_double, 1, 1},
        {"div.s", B::float_div, O::fd, U::none, U::none, O::fs, O::ft, 1, 1},
        {"div.d", B::double_div, O::fd_double, U::none, U::none, O::fs_double, O::ft_double, 1, 1},
        {"lwc1", B::lw, O::ft_word, U::none, U::none, O::rs, O::imm16_signed, 0, 0},
        {"ldc1", B::ld, O::ft_doubleword, U::none, U::none, O::rs, O::imm16_signed, 1, 0},
    };
    // The sixteen compares of each precision, by cond: its low three bits
    // (unordered, equal, less) pick the kind, and the signalling forms 8 to
    // 15 share the kinds of 0 to 7.
    const struct {
        // The cond text between "c." and the precision suffix, with the kind each precision maps
        // it to.
        const char* cond;
        B single_kind, double_kind;
    } compares[] = {
        {"f", B::always_false, B::always_false},
        {"un", B::float_unordered, B::double_unordered},
        {"eq", B::float_equal, B::double_equal},
        {"ueq", B::float_unordered_equal, B::double_unordered_equal},
        {"olt", B::float_less, B::double_less},
        {"ult", B::float_unordered_less, B::double_unordered_less},
        {"ole", B::float_less_equal, B::double_less_equal},
        {"ule", B::float_unordered_less_equal, B::double_unordered_less_equal},
        {"sf", B::always_false, B::always_false},
        {"ngle", B::float_unordered, B::double_unordered},
        {"seq", B::float_equal, B::double_equal},
        {"ngl", B::float_unordered_equal, B::double_unordered_equal},
        {"lt", B::float_less, B::double_less},
        {"nge", B::float_unordered_less, B::double_unordered_less},
        {"le", B::float_less_equal, B::double_less_equal},
        {"ngt", B::float_unordered_less_equal, B::double_unordered_less_equal},
    };
    // Each cond gives a .s and a .d row, 32 in all; every compare writes fp_condition with the
    // mode check on and the NaN check off.
    for (const auto& compare : compares) {
        rows.push_back({std::string("c.") + compare.cond + ".s", compare.single_kind, O::fp_condition, U::none, U::none,
                        O::fs, O::ft, 1, 0});
        rows.push_back({std::string("c.") + compare.cond + ".d", compare.double_kind, O::fp_condition, U::none, U::none,
                        O::fs_double, O::ft_double, 1, 0});
    }
    // Every integer load writes rt from rs plus a signed 16-bit offset, with no conversions and no
    // checks.
    const std::pair<const char*, B> loads[] = {{"ld", B::ld},   {"lw", B::lw},   {"lwu", B::lwu}, {"lh", B::lh},
                                               {"lhu", B::lhu}, {"lb", B::lb},   {"lbu", B::lbu}, {"ldl", B::ldl},
                                               {"ldr", B::ldr}, {"lwl", B::lwl}, {"lwr", B::lwr}};
    for (const auto& [name, kind] : loads) {
        rows.push_back({name, kind, O::rt, U::none, U::none, O::rs, O::imm16_signed, 0, 0});
    }
    return rows;
}

TEST_F(op_tables, every_binary_row_by_its_instruction) {
    const auto rows = binary_rows();
    // 49 listed rows, 32 compares and 11 loads make 92, so an accidental edit of this list shows
    // up before it is compared with the table.
    ASSERT_EQ(rows.size(), 92u);
    ASSERT_EQ(binary_operation_rows().size(), rows.size());
    for (const BinaryRow& row : rows) {
        SCOPED_TRACE(row.mnemonic);
        const BinaryOperation* op = find_binary_operation(id_of(row.mnemonic));
        ASSERT_NE(op, nullptr);
        EXPECT_EQ(op->kind, row.kind);
        EXPECT_EQ(op->output, row.output);
        // conversions[0] applies to inputs[0] and conversions[1] to inputs[1].
        EXPECT_EQ(op->conversions[0], row.conversion1);
        EXPECT_EQ(op->conversions[1], row.conversion2);
        EXPECT_EQ(op->inputs[0], row.input1);
        EXPECT_EQ(op->inputs[1], row.input2);
        EXPECT_EQ(op->mode_check, row.mode_check);
        EXPECT_EQ(op->nan_check, row.nan_check);
    }
}

TEST_F(op_tables, every_branch_and_store_row_by_its_instruction) {
    struct BranchRow {
        const char* mnemonic;
        B comparison;
        U conversion1;
        O input1, input2;
        bool link, likely;
    };
    // Branches against zero convert rs with to_s64 so the compare is signed; bc1f and bc1t compare
    // fp_condition with zero, equal for false and not_equal for true.
    const BranchRow branches[] = {
        {"beq", B::equal, U::none, O::rs, O::rt, 0, 0},
        {"beql", B::equal, U::none, O::rs, O::rt, 0, 1},
        {"bne", B::not_equal, U::none, O::rs, O::rt, 0, 0},
        {"bnel", B::not_equal, U::none, O::rs, O::rt, 0, 1},
        {"bgez", B::greater_equal, U::to_s64, O::rs, O::zero, 0, 0},
        {"bgezl", B::greater_equal, U::to_s64, O::rs, O::zero, 0, 1},
        {"bgtz", B::greater, U::to_s64, O::rs, O::zero, 0, 0},
        {"bgtzl", B::greater, U::to_s64, O::rs, O::zero, 0, 1},
        {"blez", B::less_equal, U::to_s64, O::rs, O::zero, 0, 0},
        {"blezl", B::less_equal, U::to_s64, O::rs, O::zero, 0, 1},
        {"bltz", B::less, U::to_s64, O::rs, O::zero, 0, 0},
        {"bltzl", B::less, U::to_s64, O::rs, O::zero, 0, 1},
        {"bgezal", B::greater_equal, U::to_s64, O::rs, O::zero, 1, 0},
        {"bgezall", B::greater_equal, U::to_s64, O::rs, O::zero, 1, 1},
        {"bltzal", B::less, U::to_s64, O::rs, O::zero, 1, 0},
        {"bltzall", B::less, U::to_s64, O::rs, O::zero, 1, 1},
        {"bc1f", B::equal, U::none, O::fp_condition, O::zero, 0, 0},
        {"bc1fl", B::equal, U::none, O::fp_condition, O::zero, 0, 1},
        {"bc1t", B::not_equal, U::none, O::fp_condition, O::zero, 0, 0},
        {"bc1tl", B::not_equal, U::none, O::fp_condition, O::zero, 0, 1},
    };
    ASSERT_EQ(conditional_branch_rows().size(), std::size(branches));
    for (const BranchRow& row : branches) {
        SCOPED_TRACE(row.mnemonic);
        const ConditionalBranch* op = find_conditional_branch(id_of(row.mnemonic));
        ASSERT_NE(op, nullptr);
        EXPECT_EQ(op->comparison, row.comparison);
        EXPECT_EQ(op->conversions[0], row.conversion1);
        // No branch in this list converts its second input.
        EXPECT_EQ(op->conversions[1], U::none);
        EXPECT_EQ(op->inputs[0], row.input1);
        EXPECT_EQ(op->inputs[1], row.input2);
        EXPECT_EQ(op->link, row.link);
        EXPECT_EQ(op->likely, row.likely);
    }

    // Each entry is a StoreOperation built as kind then value operand; the FPU stores take their
    // value from ft_word or ft_doubleword, the others from rt.
    const std::pair<const char*, StoreOperation> stores[] = {
        {"sd", {S::sd, O::rt}},         {"sdl", {S::sdl, O::rt}}, {"sdr", {S::sdr, O::rt}},
        {"sw", {S::sw, O::rt}},         {"swl", {S::swl, O::rt}}, {"swr", {S::swr, O::rt}},
        {"sh", {S::sh, O::rt}},         {"sb", {S::sb, O::rt}},   {"sdc1", {S::sdc1, O::ft_doubleword}},
        {"swc1", {S::swc1, O::ft_word}}};
    // As with the other tables, the size check catches a store row that is not listed here.
    ASSERT_EQ(store_operation_rows().size(), std::size(stores));
    for (const auto& [mnemonic, expected] : stores) {
        SCOPED_TRACE(mnemonic);
        const StoreOperation* op = find_store_operation(id_of(mnemonic));
        ASSERT_NE(op, nullptr);
        EXPECT_EQ(op->kind, expected.kind);
        EXPECT_EQ(op->value, expected.value);
    }
}

TEST_F(op_tables, an_id_has_at_most_one_row_and_unhandled_ids_none) {
    // Walks every id, not just the sampled ones, so a row filed under an unsampled id is still
    // counted.
    for (std::size_t i = 0; i < instr_id_count; ++i) {
        const auto id = static_cast<InstrId>(i);
        // Each non-null lookup counts as 1, so the sum is the number of tables holding this id.
        const int found = (find_binary_operation(id) != nullptr) + (find_unary_operation(id) != nullptr) +
                          (find_conditional_branch(id) != nullptr) + (find_store_operation(id) != nullptr);
        EXPECT_LE(found, 1) << instr_name(id);
    }
    // Instructions the recompiler translates itself or not at all.
    for (const char* mnemonic : {"ll", "sc", "cache", "sync", "trunc.l.s", "round.l.d", "j", "jal", "jr", "jalr",
                                 "mult", "div", "syscall", "mfc0", "cfc1", "bc0f", "c.f.s"}) {
        SCOPED_TRACE(mnemonic);
        const InstrId id = id_of(mnemonic);
        // c.f.s is listed as a control: it has an always_false row, so finding one shows the
        // lookups in this list do reach the tables.
        if (std::string_view(mnemonic) == "c.f.s") {
            EXPECT_NE(find_binary_operation(id), nullptr); // a control: this one does have a row
            continue;
        }
        EXPECT_EQ(find_binary_operation(id), nullptr);
        EXPECT_EQ(find_unary_operation(id), nullptr);
        EXPECT_EQ(find_conditional_branch(id), nullptr);
        EXPECT_EQ(find_store_operation(id), nullptr);
    }
    // The plain InstrId::b gets no conditional-branch row.
    EXPECT_EQ(find_conditional_branch(InstrId::b), nullptr);
    EXPECT_EQ(find_binary_operation(InstrId::invalid), nullptr);
    // InstrId::count lies past the last real id.
    EXPECT_EQ(find_binary_operation(InstrId::count), nullptr);
}

// The pseudo forms that the recompiler switches off arrive as their base
// instruction and find its row; negu stays on and finds the sub32 row with
// rs = 0, so it computes 0 - rt.
TEST_F(op_tables, decoded_words_reach_their_rows_as_the_decoder_is_configured) {
    // Fields rs = 0, rt = 5, rd = 4 with function 0x23 (subu); the decoder keeps the negu pseudo
    // form on, so this decodes as negu.
    const Instruction negu = decode_instruction(0x00052023, 0); // subu a0,zero,a1
    ASSERT_EQ(negu.id, InstrId::negu);
    const BinaryOperation* sub = find_binary_operation(negu.id);
    ASSERT_NE(sub, nullptr);
    EXPECT_EQ(sub->kind, B::sub32);
    EXPECT_EQ(negu.rs(), 0);
    EXPECT_EQ(negu.rt(), 5);

    // Fields rs = 5, rt = 0, rd = 4 with function 0x25; whatever the decoder names it, the id must
    // reach the bitwise_or row.
    const Instruction move = decode_instruction(0x00A02025, 0); // or a0,a1,zero
    ASSERT_NE(find_binary_operation(move.id), nullptr);
    EXPECT_EQ(find_binary_operation(move.id)->kind, B::bitwise_or);
    // Function 0x27 is nor, so with the not form off the word keeps nor's row.
    EXPECT_EQ(find_binary_operation(decode_instruction(0x00A02027, 0).id)->kind, B::bitwise_nor);       // not
    // Opcode 4 with rt = 0 and offset 3: beq against zero still compares with equal, and opcode 5
    // just below with not_equal.
    EXPECT_EQ(find_conditional_branch(decode_instruction(0x10800003, 0).id)->comparison, B::equal);     // beqz
    EXPECT_EQ(find_conditional_branch(decode_instruction(0x14800003, 0).id)->comparison, B::not_equal); // bnez
    // Opcode 1, rs = 0, rt field 0x11: bgezal on the zero register, which must keep the link flag.
    const ConditionalBranch* bal = find_conditional_branch(decode_instruction(0x04110003, 0).id);
    ASSERT_NE(bal, nullptr);
    EXPECT_TRUE(bal->link);

    // c.un.s has a kind of its own, not c.f.s's; c.ueq.d is not c.eq.d.
    EXPECT_EQ(find_binary_operation(id_of("c.un.s"))->kind, B::float_unordered);
    // An unordered compare must not share the ordered compare's kind, or a NaN operand would give
    // the same result.
    EXPECT_NE(find_binary_operation(id_of("c.ueq.d"))->kind, find_binary_operation(id_of("c.eq.d"))->kind);
}

} // namespace
