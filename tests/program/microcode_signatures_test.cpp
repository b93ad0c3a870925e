// A game's own microcode signatures as rows of the renderer's signature
// tables: each in its segment's table, naming the microcode it was given;
// an unknown name refuses the whole set.

#include "microcode_signatures.h"

#include "interpret/ucode_database.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

using Plix::UCodeSegment;

// Returns the first row with this hash in one segment's signature table, or null when none has it,
// so a test can check both presence and absence.
const Plix::UCodeSignature* find_row(UCodeSegment segment, std::uint64_t hash) {
    const auto& rows = Plix::signatureRows(segment);
    const auto found =
        std::find_if(rows.begin(), rows.end(), [&](const Plix::UCodeSignature& row) { return row.hash == hash; });
    return found == rows.end() ? nullptr : &*found;
}

TEST(microcode_signatures, each_signature_joins_its_segments_table) {
    cvrecomp::GameIdentity game;
    // Fields in order: a flag choosing the segment (false lands in Text, true in Data, as the
    // checks below show), the window size, the hash and the microcode's name.
    game.microcode_signatures = {{false, 0x1000, 0x1234567890ABCDEFull, "F3DEX2.fifo 2.08"},
                                 {true, 0x400, 0x0FEDCBA987654321ull, "F3DEX2.fifo 2.08"}};
    // An empty string means every signature was accepted.
    EXPECT_EQ(cvrecomp::register_microcode_signatures(game), "");

    const Plix::UCodeInfo* known = Plix::findUCodeInfo("F3DEX2.fifo 2.08");
    ASSERT_NE(known, nullptr);
    const Plix::UCodeSignature* text = find_row(UCodeSegment::Text, 0x1234567890ABCDEFull);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->windowSize, 0x1000u);
    // The name resolves to exactly one candidate, the microcode found above.
    EXPECT_EQ(text->candidates, std::vector<const Plix::UCodeInfo*>{known});
    // A signature joins only its own segment's table.
    EXPECT_EQ(find_row(UCodeSegment::Data, 0x1234567890ABCDEFull), nullptr);

    const Plix::UCodeSignature* data = find_row(UCodeSegment::Data, 0x0FEDCBA987654321ull);
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(data->windowSize, 0x400u);
    EXPECT_EQ(data->candidates, std::vector<const Plix::UCodeInfo*>{known});
}

TEST(microcode_signatures, an_unknown_microcode_refuses_them_all) {
    cvrecomp::GameIdentity game;
    game.microcode_signatures = {{false, 0x1000, 0x1111222233334444ull, "F3DEX2.fifo 2.08"},
                                 {true, 0x400, 0x5555666677778888ull, "No Such Microcode 9.9"}};
    // Table sizes before the call: the first signature names a known microcode, yet the refusal
    // must keep it out too, so both sizes stay unchanged.
    const std::size_t text_rows = Plix::signatureRows(UCodeSegment::Text).size();
    const std::size_t data_rows = Plix::signatureRows(UCodeSegment::Data).size();
    EXPECT_EQ(cvrecomp::register_microcode_signatures(game),
              "The game's microcode signature names \"No Such Microcode 9.9\", a microcode the renderer does not "
              "know.");
    EXPECT_EQ(Plix::signatureRows(UCodeSegment::Text).size(), text_rows);
    EXPECT_EQ(Plix::signatureRows(UCodeSegment::Data).size(), data_rows);
}

} // namespace
