// "patch.bps": the format's edge cases on patches written byte by byte, the
// limits this applier adds (numbers that overflow, targets past the header's
// size or the largest cartridge), and an outside oracle: patches that
// fixtures/bps/gen.py made from committed (source, target) pairs must give
// the target byte for byte, and the target CRC-32 that zlib wrote into each
// footer must be the CRC-32 of the result.

#include "drummet/rom_patch.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

using drummet::BpsPatchResult;
using Bytes = std::vector<std::uint8_t>;

const Bytes footer(12, 0xEE); // CRC values are never compared

Bytes bytes(std::initializer_list<std::uint8_t> list) { return Bytes(list); }

Bytes operator+(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

const Bytes magic = {'B', 'P', 'S', '1'};

// A BPS number, written as the format's reference encoder writes it.
Bytes number(std::uint64_t value) {
    Bytes out;
    while (true) {
        const auto digit = static_cast<std::uint8_t>(value & 0x7F);
        value >>= 7;
        if (value == 0) {
            out.push_back(0x80 | digit);
            return out;
        }
        out.push_back(digit);
        --value;
    }
}

Bytes read_file(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(file), {});
}

// CRC-32 (reflected, polynomial 0xEDB88320), bit by bit.
std::uint32_t crc32(const Bytes& data) {
    std::uint32_t crc = 0xFFFFFFFF;
    for (std::uint8_t byte : data) {
        crc ^= byte;
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xEDB88320 & (0u - (crc & 1)));
    }
    return ~crc;
}

std::uint32_t read_u32(const Bytes& data, std::size_t offset) {
    return std::uint32_t{data[offset]} | std::uint32_t{data[offset + 1]} << 8 | std::uint32_t{data[offset + 2]} << 16 |
           std::uint32_t{data[offset + 3]} << 24;
}

struct Row {
    const char* name;
    Bytes source;
    Bytes patch;
    BpsPatchResult result;
    Bytes target; // on Applied
};

const Bytes abc = {'a', 'b', 'c'};

// Header of a patch for `abc` with the given target size and no metadata.
Bytes header(std::uint64_t source_size, std::uint64_t target_size) {
    return magic + number(source_size) + number(target_size) + number(0);
}

// SourceRead of 3 (((3 - 1) << 2) | 0), then TargetCopy of 5 (((5 - 1) << 2) | 3)
// from relative offset +2 (2 << 1): the last byte of "abc".
const Bytes abc_then_repeat = {0x88, 0x93, 0x84};

Bytes tail(const Bytes& data, std::size_t from) {
    return Bytes(data.begin() + static_cast<std::ptrdiff_t>(from), data.end());
}

void run_rows(const std::vector<Row>& rows) {
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const Bytes untouched = {0x5A, 0x5A};
        Bytes out = untouched;
        const BpsPatchResult result = drummet::apply_bps_patch(row.source, row.patch, out);
        EXPECT_EQ(result, row.result);
        EXPECT_EQ(out, row.result == BpsPatchResult::Applied ? row.target : untouched);
    }
}

TEST(bps_patch, edge_cases_of_the_format) {
    const Bytes repeated = {'a', 'b', 'c', 'c', 'c', 'c', 'c', 'c'};
    run_rows({
        {"only the magic", abc, magic, BpsPatchResult::InvalidPatch, {}},
        {"wrong magic",
         abc,
         bytes({'B', 'P', 'S', '2'}) + tail(header(3, 8), 4) + abc_then_repeat + footer,
         BpsPatchResult::InvalidPatch,
         {}},
        {"header cut inside a number", abc, magic + bytes({0x03}), BpsPatchResult::InvalidPatch, {}},
        {"source one byte short",
         bytes({'a', 'b', 'c', 'd'}),
         header(3, 8) + abc_then_repeat + footer,
         BpsPatchResult::WrongSourceSize,
         {}},
        {"no actions, metadata ending at the footer",
         abc,
         magic + number(3) + number(0) + number(2) + bytes({'m', 'd'}) + footer,
         BpsPatchResult::Applied,
         {}},
        {"metadata running into the end",
         abc,
         magic + number(3) + number(0) + number(14) + footer,
         BpsPatchResult::InvalidPatch,
         {}},
        {"TargetCopy repeating the last byte", abc, header(3, 8) + abc_then_repeat + footer, BpsPatchResult::Applied,
         repeated},
        {"TargetCopy on an empty target",
         abc,
         header(3, 1) + bytes({0x83, 0x80}) + footer,
         BpsPatchResult::InvalidPatch,
         {}},
        // SourceCopy of 1 (((1 - 1) << 2) | 2) from relative offset -1 ((1 << 1) | 1).
        {"SourceCopy below offset 0",
         abc,
         header(3, 1) + bytes({0x82, 0x83}) + footer,
         BpsPatchResult::InvalidPatch,
         {}},
        // SourceCopy of 2 from +1, then of 1 from -3 (back to offset 0).
        {"SourceCopy forward and back", abc, header(3, 3) + bytes({0x86, 0x82, 0x82, 0x87}) + footer,
         BpsPatchResult::Applied, bytes({'b', 'c', 'a'})},
        {"SourceCopy past the source",
         abc,
         header(3, 2) + bytes({0x86, 0x84}) + footer,
         BpsPatchResult::InvalidPatch,
         {}},
        // TargetRead of 2 (((2 - 1) << 2) | 1).
        {"TargetRead", abc, header(3, 2) + bytes({0x85, 'x', 'y'}) + footer, BpsPatchResult::Applied,
         bytes({'x', 'y'})},
        {"SourceRead past the source", abc, header(3, 4) + bytes({0x8C}) + footer, BpsPatchResult::InvalidPatch, {}},
        {"one byte after the footer",
         abc,
         header(3, 8) + abc_then_repeat + footer + bytes({0}),
         BpsPatchResult::InvalidPatch,
         {}},
        {"footer one byte short",
         abc,
         header(3, 8) + abc_then_repeat + Bytes(11, 0xEE),
         BpsPatchResult::InvalidPatch,
         {}},
    });
}

// Numbers that do not fit 64 bits, targets that outgrow what the header
// promised or fall short of it, and headers beyond the largest cartridge.
TEST(bps_patch, the_result_is_held_to_the_header_and_the_rom_limit) {
    // Eleven digits of 0x7F: far more than 64 bits. Wrapped, the source
    // size would just differ from the image (2); refused, it is invalid (1).
    const Bytes overflowing = Bytes(10, 0x7F) + bytes({0xFF});
    const Bytes largest = number(drummet::max_patched_rom_size);
    run_rows({
        {"source size overflowing 64 bits",
         abc,
         magic + overflowing + number(8) + number(0) + abc_then_repeat + footer,
         BpsPatchResult::InvalidPatch,
         {}},
        {"SourceCopy offset overflowing 64 bits",
         abc,
         header(3, 1) + bytes({0x82}) + overflowing + footer,
         BpsPatchResult::InvalidPatch,
         {}},
        {"TargetCopy past the header's target size",
         abc,
         header(3, 7) + abc_then_repeat + footer,
         BpsPatchResult::InvalidPatch,
         {}},
        {"result shorter than the header's target size",
         abc,
         header(3, 9) + abc_then_repeat + footer,
         BpsPatchResult::InvalidPatch,
         {}},
        {"target size past the largest cartridge",
         abc,
         header(3, drummet::max_patched_rom_size + 1) + abc_then_repeat + footer,
         BpsPatchResult::InvalidPatch,
         {}},
        {"target size of 2^60",
         abc,
         header(3, std::uint64_t{1} << 60) + abc_then_repeat + footer,
         BpsPatchResult::InvalidPatch,
         {}},
    });
    // Exactly the largest cartridge: "abc", then the last byte repeated to
    // the end by one TargetCopy.
    const Bytes fill = number(((drummet::max_patched_rom_size - 3 - 1) << 2) | 3) + number(2 << 1);
    Bytes out;
    ASSERT_EQ(
        drummet::apply_bps_patch(abc, magic + number(3) + largest + number(0) + bytes({0x88}) + fill + footer, out),
        BpsPatchResult::Applied);
    ASSERT_EQ(out.size(), drummet::max_patched_rom_size);
    EXPECT_EQ(out[2], 'c');
    EXPECT_EQ(out.back(), 'c');
}

// Patches made from committed pairs by fixtures/bps/gen.py (zlib's CRC-32s
// in the footer), using all four actions between them.
TEST(bps_patch, encoded_pairs_give_their_targets) {
    const std::filesystem::path folder = BPS_FIXTURES;
    for (const char* name : {"edits", "grow", "shrink"}) {
        SCOPED_TRACE(name);
        const Bytes source = read_file(folder / (std::string(name) + ".source"));
        const Bytes target = read_file(folder / (std::string(name) + ".target"));
        Bytes patch = read_file(folder / (std::string(name) + ".bps"));
        ASSERT_FALSE(source.empty() || target.empty());
        ASSERT_GE(patch.size(), 16u);
        Bytes out;
        ASSERT_EQ(drummet::apply_bps_patch(source, patch, out), BpsPatchResult::Applied);
        EXPECT_EQ(out, target);
        EXPECT_EQ(crc32(source), read_u32(patch, patch.size() - 12));
        EXPECT_EQ(crc32(out), read_u32(patch, patch.size() - 8));

        // The CRCs are never compared: a wrong target CRC changes nothing.
        patch[patch.size() - 8] ^= 0xFF;
        Bytes again;
        ASSERT_EQ(drummet::apply_bps_patch(source, patch, again), BpsPatchResult::Applied);
        EXPECT_EQ(again, target);

        // The image the patch was not made for.
        Bytes shorter(source.begin(), source.end() - 1);
        EXPECT_EQ(drummet::apply_bps_patch(shorter, patch, again), BpsPatchResult::WrongSourceSize);
    }
}

} // namespace
