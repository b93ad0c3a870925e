// "patch.bps": the format's edge cases on patches written byte by byte, the
// limits this applier adds (numbers that overflow, targets past the header's
// size or the largest cartridge), the three checksums of the footer, and an
// outside oracle: patches that fixtures/bps/gen.py made from committed
// (source, target) pairs must give the target byte for byte, and every
// CRC-32 in their footers is checked against the `crc32` command.

#include "drummet/rom_patch.h"
#include "drummet/runtime.h"
#include "shell_run.h"
#include "temp_folder.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace {

using drummet::BpsPatchResult;
using Bytes = std::vector<std::uint8_t>;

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

// CRC-32 (reflected, polynomial 0xEDB88320) from a table built bit by bit;
// checked against the `crc32` command on the fixtures below.
std::uint32_t crc32(const Bytes& data) {
    static const std::array<std::uint32_t, 256> table = [] {
        std::array<std::uint32_t, 256> entries{};
        for (std::uint32_t i = 0; i < 256; ++i) {
            std::uint32_t crc = i;
            for (int bit = 0; bit < 8; ++bit)
                crc = (crc >> 1) ^ (0xEDB88320 & (0u - (crc & 1)));
            entries[i] = crc;
        }
        return entries;
    }();
    std::uint32_t crc = 0xFFFFFFFF;
    for (std::uint8_t byte : data)
        crc = (crc >> 8) ^ table[(crc ^ byte) & 0xFF];
    return ~crc;
}

void append_u32(Bytes& out, std::uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8)
        out.push_back(static_cast<std::uint8_t>(value >> shift));
}

// `body` with the footer a writer gives it: the CRC-32s of `source`,
// `target` and then of every byte before the last four.
Bytes sealed(const Bytes& source, Bytes body, const Bytes& target) {
    append_u32(body, crc32(source));
    append_u32(body, crc32(target));
    append_u32(body, crc32(body));
    return body;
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

Bytes without_last(Bytes data) {
    data.pop_back();
    return data;
}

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
         sealed(abc, bytes({'B', 'P', 'S', '2'}) + tail(header(3, 8), 4) + abc_then_repeat, {}),
         BpsPatchResult::InvalidPatch,
         {}},
        {"header cut inside a number", abc, magic + bytes({0x03}), BpsPatchResult::InvalidPatch, {}},
        {"source one byte short",
         bytes({'a', 'b', 'c', 'd'}),
         sealed(abc, header(3, 8) + abc_then_repeat, {}),
         BpsPatchResult::WrongSourceSize,
         {}},
        {"no actions, metadata ending at the footer",
         abc,
         sealed(abc, magic + number(3) + number(0) + number(2) + bytes({'m', 'd'}), {}),
         BpsPatchResult::Applied,
         {}},
        {"metadata running into the end",
         abc,
         sealed(abc, magic + number(3) + number(0) + number(14), {}),
         BpsPatchResult::InvalidPatch,
         {}},
        {"TargetCopy repeating the last byte", abc, sealed(abc, header(3, 8) + abc_then_repeat, repeated),
         BpsPatchResult::Applied, repeated},
        {"TargetCopy on an empty target",
         abc,
         sealed(abc, header(3, 1) + bytes({0x83, 0x80}), {}),
         BpsPatchResult::InvalidPatch,
         {}},
        // SourceCopy of 1 (((1 - 1) << 2) | 2) from relative offset -1 ((1 << 1) | 1).
        {"SourceCopy below offset 0",
         abc,
         sealed(abc, header(3, 1) + bytes({0x82, 0x83}), {}),
         BpsPatchResult::InvalidPatch,
         {}},
        // SourceCopy of 2 from +1, then of 1 from -3 (back to offset 0).
        {"SourceCopy forward and back", abc,
         sealed(abc, header(3, 3) + bytes({0x86, 0x82, 0x82, 0x87}), bytes({'b', 'c', 'a'})), BpsPatchResult::Applied,
         bytes({'b', 'c', 'a'})},
        {"SourceCopy past the source",
         abc,
         sealed(abc, header(3, 2) + bytes({0x86, 0x84}), {}),
         BpsPatchResult::InvalidPatch,
         {}},
        // TargetRead of 2 (((2 - 1) << 2) | 1).
        {"TargetRead", abc, sealed(abc, header(3, 2) + bytes({0x85, 'x', 'y'}), bytes({'x', 'y'})),
         BpsPatchResult::Applied, bytes({'x', 'y'})},
        {"SourceRead past the source",
         abc,
         sealed(abc, header(3, 4) + bytes({0x8C}), {}),
         BpsPatchResult::InvalidPatch,
         {}},
        {"one byte after the footer",
         abc,
         sealed(abc, header(3, 8) + abc_then_repeat, repeated) + bytes({0}),
         BpsPatchResult::InvalidPatch,
         {}},
        {"footer one byte short",
         abc,
         without_last(sealed(abc, header(3, 8) + abc_then_repeat, repeated)),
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
         sealed(abc, magic + overflowing + number(8) + number(0) + abc_then_repeat, {}),
         BpsPatchResult::InvalidPatch,
         {}},
        {"SourceCopy offset overflowing 64 bits",
         abc,
         sealed(abc, header(3, 1) + bytes({0x82}) + overflowing, {}),
         BpsPatchResult::InvalidPatch,
         {}},
        {"TargetCopy past the header's target size",
         abc,
         sealed(abc, header(3, 7) + abc_then_repeat, {}),
         BpsPatchResult::InvalidPatch,
         {}},
        {"result shorter than the header's target size",
         abc,
         sealed(abc, header(3, 9) + abc_then_repeat, {}),
         BpsPatchResult::InvalidPatch,
         {}},
        {"target size past the largest cartridge",
         abc,
         sealed(abc, header(3, drummet::max_patched_rom_size + 1) + abc_then_repeat, {}),
         BpsPatchResult::InvalidPatch,
         {}},
        {"target size of 2^60",
         abc,
         sealed(abc, header(3, std::uint64_t{1} << 60) + abc_then_repeat, {}),
         BpsPatchResult::InvalidPatch,
         {}},
    });
    // Exactly the largest cartridge: "abc", then the last byte repeated to
    // the end by one TargetCopy.
    const Bytes fill = number(((drummet::max_patched_rom_size - 3 - 1) << 2) | 3) + number(2 << 1);
    Bytes largest_target(drummet::max_patched_rom_size, 'c');
    largest_target[0] = 'a';
    largest_target[1] = 'b';
    Bytes out;
    ASSERT_EQ(
        drummet::apply_bps_patch(
            abc, sealed(abc, magic + number(3) + largest + number(0) + bytes({0x88}) + fill, largest_target), out),
        BpsPatchResult::Applied);
    ASSERT_EQ(out.size(), drummet::max_patched_rom_size);
    EXPECT_EQ(out[2], 'c');
    EXPECT_EQ(out.back(), 'c');
}

const std::filesystem::path fixtures = BPS_FIXTURES;

// What the loader asks of a patched ROM: the header and boot code.
constexpr std::size_t boot_code = drummet::boot_rom_offset;

Bytes fixture(const std::string& name) { return read_file(fixtures / name); }

// What the `crc32` command (libarchive-zip-perl) prints for each of the
// byte strings, in one run: it starts slowly.
std::vector<std::uint32_t> crc32_command(const std::vector<Bytes>& inputs) {
    const test_files::TempFolder folder("bps_crc32");
    std::string command = "crc32";
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        const std::filesystem::path path = folder.path() / std::to_string(i);
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(inputs[i].data()), static_cast<std::streamsize>(inputs[i].size()));
        command += " '" + path.string() + "'";
    }
    const x_test::ShellRun run = x_test::run_shell(command);
    EXPECT_EQ(run.status, 0) << run.output;
    std::vector<std::uint32_t> crcs;
    std::istringstream lines(run.output);
    for (std::string line; std::getline(lines, line);)
        crcs.push_back(static_cast<std::uint32_t>(std::stoul(line, nullptr, 16)));
    EXPECT_EQ(crcs.size(), inputs.size()) << run.output;
    crcs.resize(inputs.size());
    return crcs;
}

std::uint32_t crc32_command(const Bytes& data) { return crc32_command(std::vector<Bytes>{data})[0]; }

// Patches made from committed pairs by fixtures/bps/gen.py, using all four
// actions between them.
TEST(bps_patch, encoded_pairs_give_their_targets) {
    for (const std::string name : {"edits", "grow", "shrink"}) {
        SCOPED_TRACE(name);
        const Bytes source = fixture(name + ".source");
        const Bytes target = fixture(name + ".target");
        const Bytes patch = fixture(name + ".bps");
        ASSERT_FALSE(source.empty() || target.empty());
        ASSERT_GE(patch.size(), 16u);
        Bytes out;
        ASSERT_EQ(drummet::apply_bps_patch(source, patch, out), BpsPatchResult::Applied);
        EXPECT_EQ(out, target);

        // The image the patch was not made for.
        Bytes shorter(source.begin(), source.end() - 1);
        std::string detail;
        EXPECT_EQ(drummet::apply_bps_patch(shorter, patch, out, detail), BpsPatchResult::WrongSourceSize);
        EXPECT_EQ(detail, "it is for an image of " + std::to_string(source.size()) + " bytes, this one has " +
                              std::to_string(shorter.size()));
    }
}

// The fixtures' footers, and this file's own CRC-32, agree with the crc32
// command: what the checksum tests below expect is the outside tool's word.
TEST(bps_checksums, fixture_footers_hold_what_the_crc32_command_computes) {
    // For each patch: its source, its target, and every byte before its last four.
    const std::vector<std::string> names = {"edits", "grow", "shrink", "empty", "tiny"};
    std::vector<Bytes> patches;
    std::vector<Bytes> inputs;
    for (const std::string& name : names) {
        patches.push_back(fixture(name + ".bps"));
        ASSERT_GE(patches.back().size(), 16u) << name;
        inputs.push_back(fixture(name + ".source"));
        inputs.push_back(fixture(name + ".target"));
        inputs.emplace_back(patches.back().begin(), patches.back().end() - 4);
    }
    const Bytes wrong = fixture("edits.wrong_target_crc.bps");
    ASSERT_GE(wrong.size(), 16u);
    inputs.emplace_back(wrong.begin(), wrong.end() - 4);
    const std::vector<std::uint32_t> crcs = crc32_command(inputs);

    for (std::size_t i = 0; i < names.size(); ++i) {
        SCOPED_TRACE(names[i]);
        const Bytes& patch = patches[i];
        EXPECT_EQ(read_u32(patch, patch.size() - 12), crcs[3 * i]);
        EXPECT_EQ(read_u32(patch, patch.size() - 8), crcs[3 * i + 1]);
        EXPECT_EQ(read_u32(patch, patch.size() - 4), crcs[3 * i + 2]);
        EXPECT_EQ(crc32(inputs[3 * i + 2]), crcs[3 * i + 2]) << "the CRC-32 this file seals patches with";
    }
    EXPECT_EQ(read_u32(wrong, wrong.size() - 8), ~crcs[1]) << "edits' target CRC-32 with every bit flipped";
    EXPECT_EQ(read_u32(wrong, wrong.size() - 4), crcs.back());
}

// Each check of the footer refuses the patch on its own, with a line that
// names it, and leaves the output untouched.
TEST(bps_checksums, a_mismatch_is_refused_naming_the_check) {
    const Bytes source = fixture("edits.source");
    const Bytes target = fixture("edits.target");
    const Bytes patch = fixture("edits.bps");
    ASSERT_GE(patch.size(), 16u);
    Bytes corrupted = patch;
    corrupted[patch.size() / 2] ^= 0x01; // inside the actions
    Bytes wrong_patch_crc = patch;
    wrong_patch_crc.back() ^= 0x80;

    struct Row {
        const char* name;
        Bytes source;
        Bytes patch;
        std::string detail;
    };
    const Row rows[] = {
        {"a byte of the body changed", source, corrupted, "patch checksum mismatch: the CRC-32 of the patch is"},
        {"the patch CRC-32 changed", source, wrong_patch_crc, "patch checksum mismatch: the CRC-32 of the patch is"},
        // Same size, other bytes: only the checksum tells them apart.
        {"another image of the same size", target, patch, "source checksum mismatch: the CRC-32 of the image is"},
        {"the target CRC-32 does not match the result", source, fixture("edits.wrong_target_crc.bps"),
         "target checksum mismatch: the CRC-32 of the result is"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const Bytes untouched = {0x5A};
        Bytes out = untouched;
        std::string detail;
        EXPECT_EQ(drummet::apply_rom_patch(row.source, row.patch, boot_code, out, detail),
                  BpsPatchResult::InvalidPatch);
        EXPECT_TRUE(detail.starts_with(row.detail)) << detail;
        EXPECT_EQ(out, untouched);
    }

    // The numbers in the line: computed first, then the footer's.
    const std::uint32_t target_crc = crc32_command(target);
    char expected[128];
    std::snprintf(expected, sizeof expected,
                  "target checksum mismatch: the CRC-32 of the result is 0x%08X, the footer holds 0x%08X", target_crc,
                  ~target_crc);
    std::string detail;
    Bytes out;
    drummet::apply_rom_patch(source, fixture("edits.wrong_target_crc.bps"), boot_code, out, detail);
    EXPECT_EQ(detail, expected);
}

// A ROM patch must leave at least the ROM header and the boot code in
// front of the game's boot segment (4096 bytes): the game would start on
// zeros otherwise. The same patches are valid BPS patches.
TEST(bps_checksums, a_rom_patch_whose_result_is_smaller_than_the_boot_code_is_refused) {
    const Bytes noise = fixture("tiny.source");
    Bytes one_short = fixture("edits.target");
    one_short.pop_back();
    const Bytes edits_source = fixture("edits.source");
    // TargetRead of the whole 4095 bytes.
    const Bytes one_short_patch =
        sealed(edits_source,
               header(edits_source.size(), one_short.size()) + number(((one_short.size() - 1) << 2) | 1) + one_short,
               one_short);
    struct Row {
        const char* name;
        Bytes source;
        Bytes patch;
        Bytes target;
        std::string detail; // empty: applied
    };
    const Row rows[] = {
        {"empty",
         noise,
         fixture("empty.bps"),
         {},
         "the patched ROM has 0 bytes, fewer than the 4096 of its header and boot code"},
        {"64 bytes", noise, fixture("tiny.bps"), fixture("tiny.target"),
         "the patched ROM has 64 bytes, fewer than the 4096 of its header and boot code"},
        {"one byte short", edits_source, one_short_patch, one_short,
         "the patched ROM has 4095 bytes, fewer than the 4096 of its header and boot code"},
        {"exactly the header and boot code", edits_source, fixture("edits.bps"), fixture("edits.target"), ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Bytes bps_out;
        ASSERT_EQ(drummet::apply_bps_patch(row.source, row.patch, bps_out), BpsPatchResult::Applied);
        EXPECT_EQ(bps_out, row.target);

        const Bytes untouched = {0x5A};
        Bytes out = untouched;
        std::string detail;
        const BpsPatchResult result = drummet::apply_rom_patch(row.source, row.patch, boot_code, out, detail);
        if (row.detail.empty()) {
            EXPECT_EQ(result, BpsPatchResult::Applied) << detail;
            EXPECT_EQ(out, row.target);
        } else {
            EXPECT_EQ(result, BpsPatchResult::InvalidPatch);
            EXPECT_EQ(detail, row.detail);
            EXPECT_EQ(out, untouched);
        }
    }
}

} // namespace
