// Signal-processor data memory, the vector unit's tables and the task runner.

#include "drummet/guest_memory.h"
#include "recomp.h"
#include "sorvath/events.h"
#include "sorvath/rsp.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

using Table = std::span<const std::uint16_t, sorvath::rsp_table_size> (*)();

// One spot check: the table's name for the failure message, the accessor returning its span, an
// index and the value expected there after rsp_init.
struct TableSpot {
    const char* table;
    Table read;
    std::size_t index;
    std::uint16_t expected;
};

// Six spots per table, at indices 0 to 3, 510 and 511, so a table shifted by one entry or filled
// in the wrong order fails near an end.
constexpr TableSpot table_spots[] = {
    {"reciprocal", sorvath::rsp_reciprocal_table, 0, 0xFFFF},
    {"reciprocal", sorvath::rsp_reciprocal_table, 1, 0xFF00},
    {"reciprocal", sorvath::rsp_reciprocal_table, 2, 0xFE01},
    {"reciprocal", sorvath::rsp_reciprocal_table, 3, 0xFD04},
    {"reciprocal", sorvath::rsp_reciprocal_table, 510, 0x0080},
    {"reciprocal", sorvath::rsp_reciprocal_table, 511, 0x0040},
    {"inverse_sqrt", sorvath::rsp_inverse_sqrt_table, 0, 0x6A09},
    {"inverse_sqrt", sorvath::rsp_inverse_sqrt_table, 1, 0xFFFF},
    {"inverse_sqrt", sorvath::rsp_inverse_sqrt_table, 2, 0x6955},
    {"inverse_sqrt", sorvath::rsp_inverse_sqrt_table, 3, 0xFF00},
    {"inverse_sqrt", sorvath::rsp_inverse_sqrt_table, 510, 0x0040},
    {"inverse_sqrt", sorvath::rsp_inverse_sqrt_table, 511, 0x6A64},
};

// The tables are read only after rsp_init; EXPECT_EQ keeps going past a mismatch, so every wrong
// spot is reported.
TEST(rsp_task_tables, hold_the_worked_values_after_init) {
    sorvath::rsp_init();
    for (const TableSpot& spot : table_spots) {
        EXPECT_EQ(spot.read()[spot.index], spot.expected) << spot.table << "[" << spot.index << "]";
    }
}

// One fixture line: a decimal index, then the reciprocal and inverse_sqrt values in hexadecimal.
struct TableRow {
    std::size_t index;
    unsigned reciprocal, inverse_sqrt;
};

// Computed with exact integer arithmetic in Python (tests/fixtures/rsp_tables/gen.py).
std::vector<TableRow> load_table_fixture() {
    // An unopenable file makes getline fail at once, so an empty vector returns and the caller's
    // size assertion reports it with the path.
    std::ifstream file(RSP_TABLES_FIXTURE);
    std::vector<TableRow> rows;
    std::string line;
    while (std::getline(file, line)) {
        if (line.empty() || line[0] == '#') continue;
        TableRow row{};
        std::istringstream fields(line);
        // For example "2 fe01 6955" gives index 2, reciprocal 0xFE01 and inverse_sqrt 0x6955,
        // matching the spot checks above.
        fields >> std::dec >> row.index >> std::hex >> row.reciprocal >> row.inverse_sqrt;
        // A line whose fields do not all parse leaves the stream failed and is dropped rather than
        // added with zeroes.
        if (fields) rows.push_back(row);
    }
    return rows;
}

TEST(rsp_task_tables, match_an_exact_integer_computation) {
    const std::vector<TableRow> rows = load_table_fixture();
    // A short or overlong fixture stops the test before any comparison.
    ASSERT_EQ(rows.size(), sorvath::rsp_table_size) << "fixture " << RSP_TABLES_FIXTURE;
    sorvath::rsp_init();
    for (const TableRow& row : rows) {
        // An index past the table would read outside the span, so it is checked before use.
        ASSERT_LT(row.index, sorvath::rsp_table_size);
        EXPECT_EQ(sorvath::rsp_reciprocal_table()[row.index], row.reciprocal) << "reciprocal[" << row.index << "]";
        EXPECT_EQ(sorvath::rsp_inverse_sqrt_table()[row.index], row.inverse_sqrt)
            << "inverse_sqrt[" << row.index << "]";
    }
}

// The only type the lookup maps to recording_microcode; any other type gets nullptr.
constexpr std::uint32_t audio_task_type = 2;
constexpr std::uint32_t task_address = 0x80100000;
constexpr std::uint32_t microcode_text = 0x80123450;
constexpr std::uint32_t microcode_data = 0x80200000;
// Fill byte for dmem; finding it later shows a byte the runner did not write.
constexpr std::uint8_t untouched = 0xAA;

// What the microcode saw when it was called, and what it answers.
struct MicrocodeCall {
    // dmem is copied during the call, so the tests see exactly what the microcode saw, not what is
    // left afterwards.
    int count = 0;
    std::uint8_t* rdram = nullptr;
    std::uint32_t text = 0;
    std::array<std::uint8_t, sorvath::rsp_dmem_size> dmem{};
};
MicrocodeCall microcode_call;
// Reset to 1 in SetUp; result_follows_the_exit_reason shows 1 is the only value that makes run
// succeed.
std::int32_t microcode_exit_reason = 1;

std::int32_t recording_microcode(std::uint8_t* rdram, std::uint32_t text) {
    ++microcode_call.count;
    microcode_call.rdram = rdram;
    microcode_call.text = text;
    std::memcpy(microcode_call.dmem.data(), sorvath::rsp_dmem().data(), sorvath::rsp_dmem_size);
    return microcode_exit_reason;
}

// Knows the audio microcode only, as the game program's lookup does.
sorvath::RspUcodeFunc* lookup(const OSTask* task) {
    // A nullptr here makes the runner print the task type and return false without loading
    // anything.
    return task->type == audio_task_type ? recording_microcode : nullptr;
}

// Distinct for every byte of the first 4 KB, so a shifted or reordered copy shows.
std::uint8_t pattern(std::uint32_t n) { return static_cast<std::uint8_t>(n * 7 + (n >> 8) + 1); }

struct rsp_task_run : ::testing::Test {
    drummet::GuestMemory memory = drummet::GuestMemory::reserve();
    std::uint8_t* rdram = nullptr;
    OSTask* task = nullptr;

    void SetUp() override {
        ASSERT_TRUE(memory);
        rdram = memory.rdram();
        microcode_call = {};
        microcode_exit_reason = 1;
        sorvath::set_rsp_microcode_callback(lookup);
        std::memset(sorvath::rsp_dmem().data(), untouched, sorvath::rsp_dmem_size);
        task = reinterpret_cast<OSTask*>(rdram + guest_offset(sign_extend_32(task_address)));
        // Each of 16 words from type onward gets a distinct value, e.g. word 1 gets 0x01010101 *
        // 0x11 = 0x11111111, before type, ucode and ucode_data are overwritten.
        std::uint32_t* words = &task->type;
        for (std::uint32_t k = 0; k < 16; ++k)
            words[k] = 0x01010101u * (k + 0x10);
        task->type = audio_task_type;
        task->ucode = microcode_text;
        task->ucode_data = microcode_data;
        // Guest bytes from 8 below the data up to past its end, so a copy that
        // starts too early or runs too long reads a wrong value.
        for (std::uint32_t n = 0; n < 0x1000; ++n)
            mem_u8(rdram, sign_extend_32(microcode_data - 8 + n)) = pattern(n);
    }

    bool run() { return sorvath::rsp_run_task(rdram, task); }
    // Guest byte n is stored at index n ^ 3, so n 0 reads stored byte 3 and n 5 reads byte 6;
    // whole words then match the guest's words.
    std::uint8_t dmem_byte(std::size_t n) const { return microcode_call.dmem[n ^ 3]; }
};

TEST_F(rsp_task_run, loads_data_and_record_then_runs_the_microcode) {
    // A KSEG0 address with its low three bits set names the 8-byte-aligned physical address.
    task->ucode_data = microcode_data | 7;
    ASSERT_TRUE(run());
    ASSERT_EQ(microcode_call.count, 1);
    EXPECT_EQ(microcode_call.rdram, rdram);
    EXPECT_EQ(microcode_call.text, microcode_text);

    // Byte n must equal guest byte microcode_data + n, i.e. pattern(n + 8), since the pattern
    // starts 8 bytes lower; copying from the address ending in 7 would shift every byte.
    for (std::size_t n = 0; n < 0xF80; ++n) {
        ASSERT_EQ(dmem_byte(n), pattern(static_cast<std::uint32_t>(n + 8))) << "data byte 0x" << std::hex << n;
    }
    // Whole words read as the guest's words, so microcode sees the console's values.
    std::uint32_t first_word;
    std::memcpy(&first_word, microcode_call.dmem.data(), 4);
    EXPECT_EQ(first_word, mem_u32(rdram, sign_extend_32(microcode_data)));

    // The 0x40 bytes between the data and the record stay 0xAA, so the data copy stops at 0xF80.
    for (std::size_t n = 0xF80; n < 0xFC0; ++n) {
        ASSERT_EQ(microcode_call.dmem[n], untouched) << "gap byte 0x" << std::hex << n;
    }
    // The record is compared in host storage order, byte for byte as it sits in guest memory.
    EXPECT_EQ(std::memcmp(microcode_call.dmem.data() + 0xFC0, task, sizeof(OSTask)), 0) << "task record at 0xFC0";
}

TEST_F(rsp_task_run, takes_the_physical_address_of_any_segment) {
    // The top byte goes too: a KSEG1 address reaches the same bytes.
    task->ucode_data = (microcode_data & 0x1FFFFFFF) | 0xA0000000 | 3;
    ASSERT_TRUE(run());
    for (std::size_t n = 0; n < 0xF80; ++n) {
        ASSERT_EQ(dmem_byte(n), pattern(static_cast<std::uint32_t>(n + 8))) << "data byte 0x" << std::hex << n;
    }
}

TEST_F(rsp_task_run, without_microcode_reports_the_type_and_loads_nothing) {
    // 7 is not audio_task_type, so lookup returns nullptr.
    task->type = 7;
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(run());
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "No registered RSP ucode for 7 (returned `nullptr`)\n");
    EXPECT_EQ(microcode_call.count, 0);
    // Every dmem byte still holds 0xAA: nothing is loaded before microcode is found.
    for (std::size_t n = 0; n < sorvath::rsp_dmem_size; ++n) {
        ASSERT_EQ(sorvath::rsp_dmem()[n], untouched) << "dmem byte 0x" << std::hex << n;
    }
}

TEST_F(rsp_task_run, result_follows_the_exit_reason) {
    struct Row {
        std::int32_t exit_reason;
        bool result;
        const char* printed;
    };
    // Only exit reason 1 succeeds silently; 0, 2 and -3 fail and print task type 2 with the
    // reason.
    constexpr Row rows[] = {
        {1, true, ""},
        {0, false, "RSP ucode 2 exited unexpectedly. exit_reason: 0\n"},
        {2, false, "RSP ucode 2 exited unexpectedly. exit_reason: 2\n"},
        {-3, false, "RSP ucode 2 exited unexpectedly. exit_reason: -3\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(::testing::Message() << "exit reason " << row.exit_reason);
        microcode_exit_reason = row.exit_reason;
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(run(), row.result);
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), row.printed);
    }
}

} // namespace
