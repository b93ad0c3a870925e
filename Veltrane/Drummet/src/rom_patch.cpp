/*
 * Applies BPS patches to byte images. apply_bps_patch checks the magic and the patch's own CRC,
 * reads the three header sizes through PatchReader, and checks the source size and CRC. It then
 * replays the actions into a fresh buffer, bounding every read and copy before touching memory.
 * Last, it compares the result's size and CRC with the header and footer. out is replaced only on
 * success, and every failure leaves its reason in detail; apply_rom_patch adds a minimum result
 * size on top.
 */
#include "drummet/rom_patch.h"

#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <limits>
#include <utility>

namespace drummet {

namespace {

// The footer holds the source CRC at its start, the target CRC at +4 and the patch CRC at +8, each
// little-endian.
constexpr std::size_t footer_size = 12; // CRC-32 of source, target and patch

// Reads the patch front to back; every read fails rather than run past the end.
struct PatchReader {
    std::span<const std::uint8_t> patch;
    std::size_t position = 0;

    // position never passes patch.size(): read_number checks before each byte, and callers advance
    // it only by amounts already checked against remaining().
    std::size_t remaining() const { return patch.size() - position; }

    // A BPS variable-length number; false when it runs past the end or does
    // not fit 64 bits.
    bool read_number(std::uint64_t& out) {
        constexpr std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
        std::uint64_t value = 0;
        std::uint64_t factor = 1;
        while (true) {
            if (position >= patch.size()) return false;
            const std::uint8_t byte = patch[position++];
            const std::uint64_t digit = byte & 0x7F;
            // Rejects digit * factor + value overflowing before either is computed.
            if (digit != 0 && factor > (max - value) / digit) return false;
            value += digit * factor;
            // A set top bit ends the number. Each further byte also adds its factor, so every
            // value has exactly one encoding: 0x80 is 0, 0xFF is 127, 0x00 0x80 is 128, and 0x00
            // 0x81 is 256.
            if ((byte & 0x80) != 0) break;
            if (factor > max / 128) return false;
            factor *= 128;
            if (factor > max - value) return false;
            value += factor;
        }
        out = value;
        return true;
    }

    // A signed relative offset: magnitude with the sign in bit 0 (set = negative).
    bool read_signed(std::uint64_t& magnitude, bool& negative) {
        std::uint64_t value = 0;
        if (!read_number(value)) return false;
        // For example, 5 gives magnitude 2, negative.
        magnitude = value >> 1;
        negative = (value & 1) != 0;
        return true;
    }
};

// Moves `offset` by a signed step; false when it would leave [0, limit).
bool move_offset(std::uint64_t& offset, std::uint64_t magnitude, bool negative, std::uint64_t limit) {
    if (negative) {
        if (magnitude > offset) return false;
        offset -= magnitude;
    } else {
        // The first test keeps limit - offset from wrapping. A forward step must land strictly
        // below limit, while a backward step may reach 0 and leaves the copy length to the
        // caller's own check.
        if (offset >= limit || magnitude >= limit - offset) return false;
        offset += magnitude;
    }
    return true;
}

std::uint32_t crc32_of(std::span<const std::uint8_t> bytes) {
    // crc32_z with a null buffer returns zlib's initial CRC, so this is the plain CRC-32 of bytes.
    return static_cast<std::uint32_t>(::crc32_z(::crc32_z(0, nullptr, 0), bytes.data(), bytes.size()));
}

// Callers pass offsets within the footer, which the 16-byte minimum checked above guarantees
// exist.
std::uint32_t read_u32(std::span<const std::uint8_t> bytes, std::size_t at) {
    return std::uint32_t{bytes[at]} | std::uint32_t{bytes[at + 1]} << 8 | std::uint32_t{bytes[at + 2]} << 16 |
           std::uint32_t{bytes[at + 3]} << 24;
}

// "source checksum mismatch: the CRC-32 of the image is 0x..., the footer holds 0x..."
std::string crc_mismatch(const char* which, const char* what, std::uint32_t computed, std::uint32_t expected) {
    char text[128];
    std::snprintf(text, sizeof text, "%s checksum mismatch: the CRC-32 of %s is 0x%08X, the footer holds 0x%08X", which,
                  what, computed, expected);
    return text;
}

} // namespace

BpsPatchResult apply_bps_patch(std::span<const std::uint8_t> source, std::span<const std::uint8_t> patch,
                               std::vector<std::uint8_t>& out, std::string& detail) {
    const auto invalid = [&detail](std::string reason) {
        detail = std::move(reason);
        return BpsPatchResult::InvalidPatch;
    };
    if (patch.size() < 4 || std::memcmp(patch.data(), "BPS1", 4) != 0) return invalid("no \"BPS1\" at its start");
    if (patch.size() < 4 + footer_size) return invalid("too short to hold its header and checksums");
    // The patch's own checksum first: a damaged byte anywhere would otherwise
    // surface as whatever the damage makes of the actions.
    const std::size_t footer = patch.size() - footer_size;
    // The patch CRC covers every byte except its own four.
    const std::uint32_t patch_crc = crc32_of(patch.first(patch.size() - 4));
    if (patch_crc != read_u32(patch, footer + 8))
        return invalid(crc_mismatch("patch", "the patch", patch_crc, read_u32(patch, footer + 8)));

    PatchReader reader{patch, 4};
    std::uint64_t source_size = 0;
    std::uint64_t target_size = 0;
    std::uint64_t metadata_size = 0;
    if (!reader.read_number(source_size) || !reader.read_number(target_size) || !reader.read_number(metadata_size))
        return invalid("its header runs past its end");
    // Compared before the cast, so the narrowing to size_t is exact. At least the footer always
    // remains after the metadata.
    if (metadata_size >= reader.remaining()) return invalid("its metadata runs into its checksums");
    reader.position += static_cast<std::size_t>(metadata_size);
    // Checked before the reserve below, so no header can make it ask for more than a cartridge.
    if (target_size > max_patched_rom_size)
        return invalid("its target size " + std::to_string(target_size) + " is larger than the largest cartridge");
    // Kept apart from InvalidPatch so a caller can tell a sound patch meant for another image.
    if (source_size != source.size()) {
        detail = "it is for an image of " + std::to_string(source_size) + " bytes, this one has " +
                 std::to_string(source.size());
        return BpsPatchResult::WrongSourceSize;
    }
    const std::uint32_t source_crc = crc32_of(source);
    if (source_crc != read_u32(patch, footer))
        return invalid(crc_mismatch("source", "the image", source_crc, read_u32(patch, footer)));

    std::vector<std::uint8_t> target;
    target.reserve(static_cast<std::size_t>(target_size));
    std::uint64_t source_offset = 0;
    std::uint64_t target_offset = 0;
    // Actions fill everything between the header and the 12-byte footer.
    while (reader.remaining() > footer_size) {
        const std::size_t action_offset = reader.position;
        const auto bad_action = [&](const std::string& what) {
            return invalid(what + " (the action at patch offset " + std::to_string(action_offset) + ")");
        };
        std::uint64_t number = 0;
        if (!reader.read_number(number)) return bad_action("an action runs into its checksums");
        // The low two bits give the kind and the rest the length minus one. For example, 9 (binary
        // 1001) is a TargetRead of 3 bytes.
        const std::uint64_t length = (number >> 2) + 1;
        // The result may never outgrow the size the header promises.
        if (length > target_size - target.size())
            return bad_action("an action writes past the target size of " + std::to_string(target_size));
        // Exact, since length is at most target_size, which is itself bounded by
        // max_patched_rom_size.
        const auto count = static_cast<std::size_t>(length);
        switch (number & 3) {
        case 0: { // SourceRead: the source bytes at the same position
            // A SourceRead takes the source bytes at the target's current length, so that position
            // must lie within the source.
            const std::size_t from = target.size();
            if (from > source.size() || count > source.size() - from)
                return bad_action("a SourceRead runs past the source");
            target.insert(target.end(), source.begin() + from, source.begin() + from + count);
            break;
        }
        case 1: { // TargetRead: bytes carried in the patch
            if (count > reader.remaining()) return bad_action("a TargetRead runs past the patch");
            const auto from = patch.begin() + reader.position;
            target.insert(target.end(), from, from + count);
            reader.position += count;
            break;
        }
        case 2: { // SourceCopy: source bytes from anywhere
            std::uint64_t magnitude = 0;
            bool negative = false;
            if (!reader.read_signed(magnitude, negative) ||
                !move_offset(source_offset, magnitude, negative, source.size()) ||
                count > source.size() - source_offset)
                return bad_action("a SourceCopy reaches outside the source");
            const auto from = source.begin() + static_cast<std::ptrdiff_t>(source_offset);
            target.insert(target.end(), from, from + count);
            // The next SourceCopy's relative offset counts from just past these bytes.
            source_offset += count;
            break;
        }
        default: { // TargetCopy: earlier target bytes, possibly the ones being written
            std::uint64_t magnitude = 0;
            bool negative = false;
            if (!reader.read_signed(magnitude, negative) ||
                !move_offset(target_offset, magnitude, negative, target.size()))
                return bad_action("a TargetCopy reaches outside what was written");
            // Byte by byte because the range may overlap what this action writes. An offset at
            // size - 1 with length 4 repeats that byte four times. Each push_back grows target by
            // one, so the index stays in range.
            for (std::size_t i = 0; i < count; ++i)
                target.push_back(target[static_cast<std::size_t>(target_offset++)]);
            break;
        }
        }
    }
    // Reached when the final action read into the footer, leaving fewer than 12 bytes.
    if (reader.remaining() != footer_size) return invalid("its last action runs into its checksums");
    if (target.size() != target_size)
        return invalid("its actions write " + std::to_string(target.size()) + " bytes, its header promises " +
                       std::to_string(target_size));
    const std::uint32_t target_crc = crc32_of(target);
    if (target_crc != read_u32(patch, footer + 4))
        return invalid(crc_mismatch("target", "the result", target_crc, read_u32(patch, footer + 4)));
    // Only here is out touched.
    out = std::move(target);
    return BpsPatchResult::Applied;
}

// The same patching, with the reason for a failure discarded.
BpsPatchResult apply_bps_patch(std::span<const std::uint8_t> source, std::span<const std::uint8_t> patch,
                               std::vector<std::uint8_t>& out) {
    std::string detail;
    return apply_bps_patch(source, patch, out, detail);
}

BpsPatchResult apply_rom_patch(std::span<const std::uint8_t> rom, std::span<const std::uint8_t> patch,
                               std::size_t smallest_rom, std::vector<std::uint8_t>& patched, std::string& detail) {
    std::vector<std::uint8_t> result;
    const BpsPatchResult applied = apply_bps_patch(rom, patch, result, detail);
    if (applied != BpsPatchResult::Applied) return applied;
    // Checked on the patched result, so patched keeps its earlier contents whenever the patch
    // fails or yields too few bytes.
    if (result.size() < smallest_rom) {
        detail = "the patched ROM has " + std::to_string(result.size()) + " bytes, fewer than the " +
                 std::to_string(smallest_rom) + " of its header and boot code";
        return BpsPatchResult::InvalidPatch;
    }
    patched = std::move(result);
    return BpsPatchResult::Applied;
}

} // namespace drummet
