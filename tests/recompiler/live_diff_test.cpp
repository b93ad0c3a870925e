// Every case of the differential corpus (fixtures/mips_mods/diff: gcc-built
// and hand-written kernels) live-recompiled and run, against what the same
// objects gave under qemu-mips: v0, v1, the words of f0 and f1 and the bytes
// of the case's buffer. Every case runs twice: with the mod's sections laid
// into the guest-memory reservation at the addresses they were linked at,
// and as the mod loader places them (load_mod_code: each section apart from
// 0x81000000, its words relocated there), where code that takes one
// section's distance from another for granted goes wrong.
//
// Where this system deliberately differs from the MIPS hardware that qemu
// models, the case is checked by its own rule instead:
// - division by zero: lo = 1 for a negative signed dividend and -1
//   otherwise, hi = the dividend (qemu leaves other values);
// - a float-to-integer conversion of NaN or of a value out of range gives
//   the host's 0x80000000 where qemu gives 0x7FFFFFFF: compared by class.
// Float compares have no rule: NaN, infinities and signed zeros among their
// inputs are compared with qemu as they are.
//
// The 64-bit forms have kernels of their own (wide_kernels.py), run in a
// libc-free n32 harness under qemu-mipsn32 -cpu R4000 and compared register
// by register, all 64 bits, and byte by byte.

#include "live_harness.h"
#include "mod_corpus.h"
#include "r4000_sequences.h"

#include "drummet/guest_memory.h"
#include "drummet/mods.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

const std::string folder = MIPS_MODS_FIXTURES "/diff";

constexpr std::uint32_t buffer_marker = 0xB0F0B0F0;
constexpr std::uint32_t buffer_address = 0x80400000;
constexpr std::uint32_t stack_top = 0x80500000;
constexpr std::size_t buffer_size = 64;

struct Reference {
    std::string line;
    std::string name;
    std::uint32_t args[4];
    std::uint64_t float_args[2];
    std::uint32_t out[4]; // v0, v1, f0, f1
    std::vector<std::uint8_t> buffer;
};

std::vector<Reference> read_references() {
    std::vector<Reference> out;
    std::ifstream in(folder + "/qemu_results.txt");
    for (std::string line; std::getline(in, line);) {
        std::istringstream fields(line);
        Reference r;
        r.line = line;
        std::string colon;
        fields >> r.name >> std::hex;
        for (auto& a : r.args)
            fields >> a;
        for (auto& f : r.float_args)
            fields >> f;
        fields >> colon;
        for (auto& o : r.out)
            fields >> o;
        fields >> colon;
        std::string bytes;
        fields >> bytes;
        for (std::size_t i = 0; i + 2 <= bytes.size(); i += 2)
            r.buffer.push_back(static_cast<std::uint8_t>(std::stoul(bytes.substr(i, 2), nullptr, 16)));
        EXPECT_EQ(r.buffer.size(), buffer_size) << line;
        out.push_back(std::move(r));
    }
    return out;
}

bool is_nan_or_out_of_word(float value) {
    return std::isnan(value) || value >= 2147483648.0f || value < -2147483648.0f;
}

// Kernels whose result is in f0 (and f1 for a double).
bool returns_float(const std::string& name) {
    for (const char* kernel :
         {"float_math", "double_math", "int_to_float", "float_to_double", "double_to_float", "float_negate_abs",
          "dot_tables_o0", "dot_tables_o2"}) {
        if (name == kernel) return true;
    }
    return false;
}

// Kernels of mod_kernels.c (both builds) whose result is one word in v0;
// v1 keeps what the kernel left there, such as the high half of its jump
// table's address, which depends on the link.
bool returns_one_word(const std::string& name) {
    for (const char* kernel : {"crc32_bits", "insertion_sort", "fibonacci", "call_chain", "opcode_run", "copy_name"}) {
        for (const char* build : {"_o0", "_o2"}) {
            if (name == std::string(kernel) + build) return true;
        }
    }
    return false;
}

// The corpus's files, read from the fixture folder as a mod's files are.
class CorpusFiles final : public drummet::ModFileHandle {
public:
    bool file_exists(const std::string& name) const override { return std::ifstream(folder + "/" + name).good(); }
    drummet::ModFileRead read_file_within(const std::string& name, std::uint64_t,
                                          std::vector<std::uint8_t>& out) const override {
        out.clear();
        if (!file_exists(name)) return drummet::ModFileRead::missing;
        out = mod_corpus::read_file(folder + "/" + name);
        return drummet::ModFileRead::read;
    }
};

enum class Placement { linked_addresses, mod_loader };

const char* placement_name(Placement placement) {
    return placement == Placement::linked_addresses ? "linked_addresses" : "mod_loader";
}
void PrintTo(Placement placement, std::ostream* out) { *out << placement_name(placement); }

// A jump past its table fails the case and ends the kernel, instead of the
// whole run as the runtime's handler would.
void report_switch_error(const char* function, std::uint32_t vram, std::uint32_t table) {
    ADD_FAILURE() << "Switch-case out of bounds in " << function << " at 0x" << std::hex << vram
                  << " for jump table at 0x" << table;
}

constexpr std::uint32_t mod_base = 0x81000000;

class live_diff : public testing::TestWithParam<Placement> {
protected:
    void SetUp() override {
        memory = drummet::GuestMemory::reserve();
        ASSERT_TRUE(memory);
        if (GetParam() == Placement::linked_addresses) {
            program = mod_corpus::load_program(folder);
            section_addresses = mod_corpus::lay_out_sections(program, memory.rdram());
        } else {
            ASSERT_NO_FATAL_FAILURE(load_as_the_mod_loader_does());
        }
        Pellarin::LiveGeneratorInputs inputs;
        inputs.local_section_addresses = section_addresses.data();
        inputs.reference_section_addresses = section_addresses.data();
        inputs.switch_error = &report_switch_error;
        std::string log;
        output = live_harness::recompile_program(program, inputs, &log);
        ASSERT_TRUE(output.good) << log;
    }

    void load_as_the_mod_loader_does() {
        drummet::ModManager manager;
        drummet::ModRecord mod;
        mod.manifest.file_handle = std::make_unique<CorpusFiles>();
        std::uint32_t used = 0;
        std::string detail;
        ASSERT_EQ(manager.load_mod_code(memory.rdram(), {}, mod, mod_base, false, used, detail),
                  drummet::CodeModLoadError::Good)
            << detail;
        program = std::move(mod.program);
        section_addresses = mod.section_load_addresses;
        // The loader's own placement, not the link's: otherwise this run
        // would repeat the other.
        ASSERT_GE(section_addresses.size(), 2u);
        ASSERT_NE(section_addresses[1] - section_addresses[0],
                  program.sections[1].ram_address - program.sections[0].ram_address);
    }

    std::size_t function_named(const std::string& name) const {
        for (std::size_t i = 0; i < program.functions.size(); ++i) {
            if (program.functions[i].name == name) return i;
        }
        ADD_FAILURE() << "no function " << name;
        return 0;
    }

    // Runs one case as diff_driver.c does and returns v0, v1, f0, f1.
    std::vector<std::uint32_t> run(const Reference& r, GuestContext& ctx) {
        std::uint8_t* rdram = memory.rdram();
        init_guest_context(&ctx);
        gpr* argument_registers[] = {&ctx.r4, &ctx.r5, &ctx.r6, &ctx.r7};
        for (int i = 0; i < 4; ++i) {
            const std::uint32_t into_buffer = r.args[i] - buffer_marker;
            *argument_registers[i] =
                sign_extend_32(into_buffer < buffer_size ? buffer_address + into_buffer : r.args[i]);
        }
        ctx.f12.u64 = r.float_args[0];
        ctx.f14.u64 = r.float_args[1];
        ctx.r29 = sign_extend_32(stack_top);
        for (std::uint32_t i = 0; i < buffer_size; ++i)
            mem_u8(rdram, sign_extend_32(buffer_address + i)) = static_cast<std::uint8_t>(7 * i + 1);
        output.function_entries[function_named(r.name)](rdram, &ctx);
        return {static_cast<std::uint32_t>(ctx.r2), static_cast<std::uint32_t>(ctx.r3), ctx.f0.u32,
                odd_float_word(&ctx, 1)};
    }

    std::vector<std::uint8_t> buffer() {
        std::vector<std::uint8_t> bytes;
        for (std::uint32_t i = 0; i < buffer_size; ++i)
            bytes.push_back(mem_u8(memory.rdram(), sign_extend_32(buffer_address + i)));
        return bytes;
    }

    drummet::GuestMemory memory;
    Pellarin::RecompProgram program;
    std::vector<std::uint32_t> section_addresses;
    Pellarin::LiveGeneratorOutput output;
};

TEST_P(live_diff, every_corpus_case_matches_qemu_or_its_rule) {
    const std::vector<Reference> references = read_references();
    ASSERT_GT(references.size(), 50u);
    for (const Reference& r : references) {
        SCOPED_TRACE(r.line);
        GuestContext ctx{};
        const std::vector<std::uint32_t> got = run(r, ctx);
        // Every general register result of o32 code stays sign-extended.
        EXPECT_EQ(ctx.r2, sign_extend_32(got[0]));
        EXPECT_EQ(ctx.r3, sign_extend_32(got[1]));
        EXPECT_EQ(buffer(), r.buffer);

        const bool divide = r.name == "divide_signed" || r.name == "divide_unsigned";
        const float single_argument = std::bit_cast<float>(static_cast<std::uint32_t>(r.float_args[0]));
        if (divide && r.args[1] == 0) {
            const bool negative = r.name == "divide_signed" && static_cast<std::int32_t>(r.args[0]) < 0;
            EXPECT_EQ(got[0], negative ? 1u : 0xFFFFFFFFu);
            EXPECT_EQ(got[1], r.args[0]);
        } else if (r.name == "truncate_single" && is_nan_or_out_of_word(single_argument)) {
            for (int i : {0, 1, 2}) {
                EXPECT_TRUE(r.out[i] == 0x7FFFFFFFu || r.out[i] == 0x80000000u) << "qemu's result is invalid too";
                EXPECT_EQ(got[i], 0x80000000u);
            }
        } else if (returns_float(r.name)) {
            // v0 and v1 hold whatever the kernel left there, such as the
            // high half of a constant's address, which depends on the link.
            EXPECT_EQ(got[2], r.out[2]);
            EXPECT_EQ(got[3], r.out[3]);
        } else if (returns_one_word(r.name)) {
            EXPECT_EQ(got[0], r.out[0]);
            EXPECT_EQ(got[2], r.out[2]);
            EXPECT_EQ(got[3], r.out[3]);
        } else {
            EXPECT_EQ(got, std::vector<std::uint32_t>(r.out, r.out + 4));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(placements, live_diff, testing::Values(Placement::linked_addresses, Placement::mod_loader),
                         [](const testing::TestParamInfo<Placement>& info) { return placement_name(info.param); });

} // namespace

namespace {

TEST(live_diff_wide, every_64_bit_kernel_ends_as_under_qemu_mipsn32) {
    std::string first_line;
    const auto kernels = r4000_sequences::read_sequences(folder + "/wide_kernels.txt", first_line);
    ASSERT_GE(kernels.size(), 10u);
    r4000_sequences::expect_results(kernels, "wide_kernels.txt");
}

} // namespace
