// Microcode identification over synthetic segments whose signature hashes
// were measured with xxhsum by tests/fixtures/ucode_id/gen.sh, and the
// command-word field readers.

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "interpret/display_list.h"
#include "interpret/gbi_manager.h"
#include "interpret/interpreter.h"
#include "interpret/state.h"
#include "interpret/ucode_database.h"
#include "own_process.h"
#include "rdram_image.h"
#include "ucode_fixture.h"

namespace {

using namespace Plix;
using namespace ucode_fixture;

class ucode_id_identification : public ::testing::Test {
protected:
    // The rows are added before every test, but the static guard in addFixtureRows lets only the
    // first call register them.
    void SetUp() override { addFixtureRows(); }

    // Each call replaces memory, while the same manager persists for the whole test; the
    // shared-table test relies on that.
    GBI* identify(const char* text, const char* data) {
        memory = memoryWith(text, data);
        return manager.detectGBI(view(), textAt, dataAt);
    }

    GuestMemoryView view() { return GuestMemoryView(memory.data(), memory.size()); }

    GBIManager manager;
    std::vector<std::uint8_t> memory;
};

TEST(ucode_id, field_readers) {
    struct Row {
        std::uint32_t w0, w1;
        bool word1;
        std::uint32_t shift, bits, expected;
    };
    // Each row reads a field by shift and width. For example, w1 0xFB000000 at shift 16, width 16
    // gives 0xFB00, and a width-1 field at shift 31 picks the top bit.
    const Row rows[] = {
        {0, 0xFB000000, true, 16, 16, 0xFB00},
        {0x00504C78, 0, false, 0, 24, 0x504C78},
        {0xE7123456, 0, false, 24, 8, 0xE7},
        {0, 0xFFFFFFFF, true, 0, 32, 0}, // a width of 32 is a width of 0
        {0, 0x80000001, true, 31, 1, 1},
    };
    for (const Row& row : rows) {
        const DisplayList command{row.w0, row.w1};
        const std::uint32_t got =
            row.word1 ? command.word1Bits(row.shift, row.bits) : command.word0Bits(row.shift, row.bits);
        EXPECT_EQ(got, row.expected) << std::hex << row.w0 << " " << row.w1 << " shift " << row.shift;
    }
}

TEST(ucode_id, database_holds_the_known_microcodes_with_their_flags) {
    // The counts add up to the 110 entries checked below, so a new microcode changes both this map
    // and that total.
    const std::map<GBIType, std::size_t> perType = {
        {GBIType::None, 17}, {GBIType::F3D, 14},    {GBIType::F3DGE007, 1}, {GBIType::F3DPD, 1},
        {GBIType::F3DWaveRace, 1}, {GBIType::F3DEX, 30}, {GBIType::F3DEX2, 29}, {GBIType::F3DZEX2, 3},
        {GBIType::S2DEX, 4}, {GBIType::S2DEX2, 8},  {GBIType::L3DEX2, 2},
    };
    std::map<GBIType, std::size_t> counted;
    const auto has = [](std::string_view name, std::string_view part) { return name.find(part) != name.npos; };
    for (const UCodeInfo& u : ucodeInfos()) {
        const std::string_view name = u.name;
        counted[u.type]++;
        // Each flag must match its name pattern in both directions: a name with the pattern needs
        // the flag set, and any name without it needs the flag clear.
        EXPECT_EQ(u.flags.lx, has(name, "F3DLX") || has(name, "F3DLP") || has(name, "F3DFLX")) << name;
        EXPECT_EQ(u.flags.noN, has(name, ".NoN")) << name;
        EXPECT_EQ(u.flags.rej, has(name, ".Rej") || has(name, ".ReJ")) << name;
        EXPECT_EQ(u.flags.h, name == "F3DEX2.fifo 2.04H" || name == "F3DEX2.NoN.fifo 2.08H") << name;
        EXPECT_EQ(u.pointLighting, name == "F3DEX2.fifo 2.08 (POSLIGHT)" || name == "F3DZEX2.NoN.fifo 2.08I" ||
                                       name == "F3DZEX2.NoN.fifo 2.08J")
            << name;
    }
    EXPECT_EQ(ucodeInfos().size(), 110u);
    EXPECT_EQ(counted, perType);
    EXPECT_EQ(findUCodeInfo("F3DEX2.fifo 2.09"), nullptr);
}

TEST(ucode_id, shipped_rows_are_sorted_with_their_candidates) {
    GBIManager manager;
    const std::vector<UCodeSignature>& text = signatureRows(UCodeSegment::Text);
    for (std::size_t i = 1; i < text.size(); i++) {
        EXPECT_LE(text[i - 1].windowSize, text[i].windowSize);
    }
    // One row of each table, from the database's own listing.
    const auto find = [](UCodeSegment segment, std::uint64_t hash) -> const UCodeSignature* {
        for (const UCodeSignature& row : signatureRows(segment)) {
            if (row.hash == hash) return &row;
        }
        return nullptr;
    };
    // Pins one shipped row per table by its hash: its window size and its candidates, including
    // the order up to the last S2DEX2 entry.
    const UCodeSignature* s2dex2 = find(UCodeSegment::Text, 0x7F6DEA6A33FF67BDull);
    ASSERT_NE(s2dex2, nullptr);
    EXPECT_EQ(s2dex2->windowSize, 0x18C0u);
    ASSERT_EQ(s2dex2->candidates.size(), 3u);
    EXPECT_STREQ(s2dex2->candidates[2]->name, "S2DEX2.fifo 2.07");
    const UCodeSignature* f3d = find(UCodeSegment::Data, 0x49651E384B48F694ull);
    ASSERT_NE(f3d, nullptr);
    EXPECT_EQ(f3d->windowSize, 0x800u);
    ASSERT_EQ(f3d->candidates.size(), 1u);
    EXPECT_STREQ(f3d->candidates[0]->name, "2.0D, 04-01-96 (F3D SDK 2.0F)");
}

TEST_F(ucode_id_identification, the_largest_matching_window_wins) {
    // text_window matches the rows at 0x1390 and 0x1630, and the data row lists both microcodes,
    // so only the window size decides.
    GBI* gbi = identify("text_window", "data_window");
    ASSERT_NE(gbi, nullptr);
    EXPECT_EQ(gbi->type, GBIType::F3DEX2);
    EXPECT_EQ(gbi->pointLighting, 1); // the 0x1630 row's microcode, not the 0x1390 row's
}

TEST_F(ucode_id_identification, the_last_text_candidate_found_in_the_data_row_wins) {
    // Text A, B, C against data C, A: C.
    GBI* gbi = identify("text_shared", "data_shared");
    ASSERT_NE(gbi, nullptr);
    EXPECT_EQ(gbi->type, GBIType::F3DEX2);
    EXPECT_EQ(gbi->flags.noN, 1);
    EXPECT_EQ(gbi->flags.h, 0);
}

TEST_F(ucode_id_identification, failures_print_the_messages_and_the_name_diagnostic) {
    const std::string noMatch =
        "Unable to find a matching GBI in the current database. This game is not supported in HLE.\n";
    const std::string name = "Detected name in data: RSP Gfx ucode F3DEX2.fifo 2.08 synthetic\n"
                             "Detected text size is 0x2000\n"
                             "Estimated data size is 0x800\n";
    struct Row {
        const char* text;
        const char* data;
        std::string expected;
    };
    // text_unknown matches no row. data_named has no row but holds a name, which is printed along
    // with the sizes. text_plain and data_non both match, but their candidates share no microcode.
    const Row rows[] = {
        {"text_unknown", "data_named", noMatch + name},
        {"text_plain", "data_named", noMatch + name},
        {"text_unknown", "data_plain", noMatch}, // no "RSP" in the data: no name
        {"text_plain", "data_non", "Unable to find a GBI that is shared between the text and data segment. Is the "
                                   "GBI database configured incorrectly?\n"},
    };
    for (const Row& row : rows) {
        // Stderr is captured around each identification, so only that call's output is compared.
        testing::internal::CaptureStderr();
        GBI* gbi = identify(row.text, row.data);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), row.expected) << row.text << " " << row.data;
        EXPECT_EQ(gbi, nullptr);
    }
}

TEST_F(ucode_id_identification, one_family_table_follows_the_last_microcode_flags) {
    // There is one GBI per family. Identifying the NoN pair returns the same pointer and rewrites
    // its flags, and identifying the plain pair again restores them, so a held GBI* shows the last
    // identification.
    GBI* plain = identify("text_plain", "data_plain");
    ASSERT_NE(plain, nullptr);
    EXPECT_EQ(plain->flags.noN, 0);
    GBI* non = identify("text_non", "data_non");
    EXPECT_EQ(non, plain);
    EXPECT_EQ(non->flags.noN, 1);
    EXPECT_EQ(identify("text_plain", "data_plain"), plain);
    EXPECT_EQ(plain->flags.noN, 0);
}

// A known microcode whose family has no table a list can end under (type 0)
// is not identified: through the interpreter no table is selected, so the list is
// dropped rather than walked under a table that never ends it.
TEST_F(ucode_id_identification, a_microcode_without_a_command_table_is_not_identified) {
    struct Row {
        const char* text;
        const char* data;
        const char* name;
    };
    const Row rows[] = {
        {"text_typeless", "data_typeless", "F3DTEX/A 1.23"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        testing::internal::CaptureStderr();
        GBI* gbi = identify(row.text, row.data);
        const std::string printed = testing::internal::GetCapturedStderr();
        EXPECT_EQ(gbi, nullptr);
        EXPECT_EQ(printed, std::string("Microcode \"") + row.name +
                               "\" has no command table. This game is not supported in HLE.\n");

        // State and Interpreter are linked both ways by hand. The cull mask is set to a value that
        // no family uses, so an unchanged mask shows that no table's setup ran.
        State state(view());
        Interpreter interpreter;
        interpreter.state = &state;
        state.interpreter = &interpreter;
        constexpr std::uint32_t untouched = 0xA5A5A5A5u; // no family's constant
        state.rsp.cullBothMask = untouched;
        testing::internal::CaptureStderr();
        interpreter.loadUCodeGBI(textAt, dataAt, true);
        // This discards what the load prints; only its effect on currentGBI and the mask is
        // checked.
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(interpreter.currentGBI, nullptr);
        EXPECT_EQ(state.rsp.cullBothMask, untouched);
    }
}

// The object microcodes are identified with their own tables.
TEST_F(ucode_id_identification, object_microcodes_get_their_tables) {
    struct Row {
        const char* text;
        const char* data;
        GBIType type;
        std::uint8_t objectLoad;
        std::uint8_t copyBackground;
    };
    for (const Row& row : {Row{"text_object", "data_object", GBIType::S2DEX, 0xC1, 0x02},
                           Row{"text_object2", "data_object2", GBIType::S2DEX2, 0x05, 0x0A}}) {
        SCOPED_TRACE(row.text);
        GBI* gbi = identify(row.text, row.data);
        ASSERT_NE(gbi, nullptr);
        EXPECT_EQ(gbi->type, row.type);
        // Both the object-load and the background-copy opcode of each family must have a handler
        // in the identified table.
        EXPECT_NE(gbi->handlers[row.objectLoad], nullptr);
        EXPECT_NE(gbi->handlers[row.copyBackground], nullptr);
    }
}

TEST_F(ucode_id_identification, a_segment_that_leaves_guest_memory_is_not_read_past_it) {
    memory = memoryWith("text_plain", "data_plain");
    // With 0x8000 bytes, the text starts at 0x7800, and the printed 0xEA0 window reaches 0x86A0,
    // past the end.
    const std::uint32_t lateText = static_cast<std::uint32_t>(memory.size() - 0x800);
    testing::internal::CaptureStderr();
    GBI* gbi = manager.detectGBI(view(), lateText, dataAt);
    const std::string printed = testing::internal::GetCapturedStderr();
    EXPECT_EQ(gbi, nullptr);
    EXPECT_EQ(printed.substr(0, printed.find('\n') + 1),
              "[plix] microcode text at 0x7800: its first 0xEA0 bytes leave guest memory\n");
    // A window that wraps around 32 bits is refused the same way.
    testing::internal::CaptureStderr();
    // 0xFFFFFFF8 plus any window larger than 7 bytes passes 2^32.
    EXPECT_EQ(manager.detectGBI(view(), 0xFFFFFFF8u, dataAt), nullptr);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("leave guest memory"), std::string::npos);
}

TEST(ucode_id, the_rdp_table_is_set_up_once) {
    GBIManager manager;
    GBI& first = manager.getRDPGBI();
    EXPECT_EQ(first.type, GBIType::RDP);
    // A captureless lambda converts to the handler type, so the two handlers can be compared.
    const DisplayListHandler marker = [](State&, DisplayList*&) {};
    first.handlers[0x3F] = marker;
    GBI& second = manager.getRDPGBI();
    EXPECT_EQ(&second, &first);
    EXPECT_EQ(second.handlers[0x3F], marker); // not set up a second time
    // A fresh manager's F3DEX2 table has type None, because nothing has identified that family
    // yet.
    EXPECT_EQ(manager.table(GBIType::F3DEX2).type, GBIType::None);
}

// The measuring row stays in the database for the rest of the process, so
// it gets a process of its own.
class ucode_id_measuring : public own_process::Test {};

TEST_F(ucode_id_measuring, a_row_without_a_hash_prints_the_measured_one) {
    own_process::run([] {
        // A row whose hash is unmeasuredSignatureHash makes detection print the hash measured over
        // its window instead of matching.
        addSignatureRow(UCodeSegment::Text, {0x1000, unmeasuredSignatureHash, {info("F3DEX2.fifo 2.08")}});
        GBIManager manager;
        std::vector<std::uint8_t> memory = memoryWith("text_unknown", "data_plain");
        // The expected line is 41 characters, which fits in the buffer with its terminator.
        char expected[64];
        std::snprintf(expected, sizeof expected, "HASH: 0x%016llXULL SIZE: 0x1000\n",
                      static_cast<unsigned long long>(hashOf("text_unknown", 0x1000)));
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        // Detection still fails; only the stdout line is checked, and stderr is discarded.
        EXPECT_EQ(manager.detectGBI(GuestMemoryView(memory.data(), memory.size()), textAt, dataAt), nullptr);
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(testing::internal::GetCapturedStdout(), expected);
    });
}

} // namespace
