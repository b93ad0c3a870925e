/*
 * Provides the identification tests with signature rows for the synthetic segments, and with guest
 * memory that holds one text and one data segment. Hashes come from the generated hashes.inc table
 * and are looked up by segment file and window size. addFixtureRows registers every row once per
 * process, taking its candidates by name from the microcode database. memoryWith places two
 * segment images at textAt and dataAt.
 */
#pragma once
// Signature rows for the synthetic microcode segments of
// tests/fixtures/ucode_id, whose hashes gen.sh measured with xxhsum, and
// guest memory holding a pair of those segments.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "interpret/ucode_database.h"
#include "rdram_image.h"

namespace ucode_fixture {

using namespace Plix;

struct MeasuredWindow {
    const char* segment;
    std::uint32_t windowSize;
    std::uint64_t hash;
};
inline constexpr MeasuredWindow measured[] = {
#include "ucode_id/hashes.inc"
};

// The search matches both file and window, because one file is measured at several windows, such
// as text_window at 0x1390 and 0x1630. A missing pair records a failure and returns 0.
inline std::uint64_t hashOf(const char* segment, std::uint32_t windowSize) {
    for (const MeasuredWindow& m : measured) {
        if (std::string(m.segment) == segment && m.windowSize == windowSize) {
            return m.hash;
        }
    }
    ADD_FAILURE() << "no measured window " << segment << " " << windowSize;
    return 0;
}

// An unknown name is marked as a failure but still returns nullptr, which then goes into the row's
// candidates.
inline const Plix::UCodeInfo* info(const char* name) {
    const UCodeInfo* found = findUCodeInfo(name);
    EXPECT_NE(found, nullptr) << name;
    return found;
}

// Candidates keep the order given in names, and the shared-row test depends on that order.
inline void addRow(UCodeSegment segment, const char* file, std::uint32_t window, std::initializer_list<const char*> names) {
    UCodeSignature row{window, hashOf(file, window), {}};
    for (const char* name : names) {
        row.candidates.push_back(info(name));
    }
    addSignatureRow(segment, row);
}

// The rows of the fixture segments, added once per process: the database
// lives as long as the process, and no two fixture segments share a hash.
inline void addFixtureRows() {
    static bool added = false;
    if (added) {
        return;
    }
    added = true;
    // The same text file has rows at two window sizes, so identification must choose between them.
    addRow(UCodeSegment::Text, "text_window", 0x1390, {"F3DEX2.fifo 2.08"});
    addRow(UCodeSegment::Text, "text_window", 0x1630, {"F3DEX2.fifo 2.08 (POSLIGHT)"});
    addRow(UCodeSegment::Data, "data_window", 0x420, {"F3DEX2.fifo 2.08", "F3DEX2.fifo 2.08 (POSLIGHT)"});
    // These two rows share two candidates but list them in different orders.
    addRow(UCodeSegment::Text, "text_shared", 0xEA0, {"F3DEX2.fifo 2.04", "F3DEX2.fifo 2.04H", "F3DEX2.NoN.fifo 2.05"});
    addRow(UCodeSegment::Data, "data_shared", 0x3B0, {"F3DEX2.NoN.fifo 2.05", "F3DEX2.fifo 2.04"});
    addRow(UCodeSegment::Text, "text_plain", 0x1000, {"F3DEX2.fifo 2.08"});
    addRow(UCodeSegment::Data, "data_plain", 0x400, {"F3DEX2.fifo 2.08"});
    addRow(UCodeSegment::Text, "text_non", 0x1000, {"F3DEX2.NoN.fifo 2.08"});
    addRow(UCodeSegment::Data, "data_non", 0x400, {"F3DEX2.NoN.fifo 2.08"});
    addRow(UCodeSegment::Text, "text_typeless", 0x1000, {"F3DTEX/A 1.23"});
    addRow(UCodeSegment::Data, "data_typeless", 0x400, {"F3DTEX/A 1.23"});
    addRow(UCodeSegment::Text, "text_object", 0x1000, {"S2DEX 1.07"});
    addRow(UCodeSegment::Data, "data_object", 0x400, {"S2DEX 1.07"});
    addRow(UCodeSegment::Text, "text_object2", 0x1000, {"S2DEX2.fifo 2.08"});
    addRow(UCodeSegment::Data, "data_object2", 0x400, {"S2DEX2.fifo 2.08"});
}

// Guest memory with one text and one data segment in it.
inline constexpr std::uint32_t textAt = 0x1000;
inline constexpr std::uint32_t dataAt = 0x4000;

// Returns size zero-filled bytes with each image copied in whole at its offset; all other bytes
// stay zero.
inline std::vector<std::uint8_t> memoryWith(const char* text, const char* data, std::size_t size = 0x8000) {
    std::vector<std::uint8_t> memory(size);
    const auto copy = [&](const char* name, std::uint32_t at) {
        const std::vector<std::uint8_t> bytes = rdram_image::read_file(std::string(UCODE_ID_FIXTURES "/") + name + ".rdram");
        std::memcpy(memory.data() + at, bytes.data(), bytes.size());
    };
    copy(text, textAt);
    copy(data, dataAt);
    return memory;
}

} // namespace ucode_fixture
