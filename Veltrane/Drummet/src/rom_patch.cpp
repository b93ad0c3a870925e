#include "drummet/rom_patch.h"

#include <cstring>
#include <limits>
#include <utility>

namespace drummet {

namespace {

constexpr std::size_t footer_size = 12; // CRC-32 of source, target and patch

// Reads the patch front to back; every read fails rather than run past the end.
struct PatchReader {
    std::span<const std::uint8_t> patch;
    std::size_t position = 0;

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
            if (digit != 0 && factor > (max - value) / digit) return false;
            value += digit * factor;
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
        if (offset >= limit || magnitude >= limit - offset) return false;
        offset += magnitude;
    }
    return true;
}

} // namespace

BpsPatchResult apply_bps_patch(std::span<const std::uint8_t> source, std::span<const std::uint8_t> patch,
                               std::vector<std::uint8_t>& out) {
    if (patch.size() < 4 || std::memcmp(patch.data(), "BPS1", 4) != 0) return BpsPatchResult::InvalidPatch;
    PatchReader reader{patch, 4};
    std::uint64_t source_size = 0;
    std::uint64_t target_size = 0;
    std::uint64_t metadata_size = 0;
    if (!reader.read_number(source_size) || !reader.read_number(target_size) || !reader.read_number(metadata_size))
        return BpsPatchResult::InvalidPatch;
    if (metadata_size >= reader.remaining()) return BpsPatchResult::InvalidPatch;
    reader.position += static_cast<std::size_t>(metadata_size);
    if (target_size > max_patched_rom_size) return BpsPatchResult::InvalidPatch;
    if (source_size != source.size()) return BpsPatchResult::WrongSourceSize;

    std::vector<std::uint8_t> target;
    target.reserve(static_cast<std::size_t>(target_size));
    std::uint64_t source_offset = 0;
    std::uint64_t target_offset = 0;
    while (reader.remaining() > footer_size) {
        std::uint64_t number = 0;
        if (!reader.read_number(number)) return BpsPatchResult::InvalidPatch;
        const std::uint64_t length = (number >> 2) + 1;
        // The result may never outgrow the size the header promises.
        if (length > target_size - target.size()) return BpsPatchResult::InvalidPatch;
        const auto count = static_cast<std::size_t>(length);
        switch (number & 3) {
        case 0: { // SourceRead: the source bytes at the same position
            const std::size_t at = target.size();
            if (at > source.size() || count > source.size() - at) return BpsPatchResult::InvalidPatch;
            target.insert(target.end(), source.begin() + at, source.begin() + at + count);
            break;
        }
        case 1: { // TargetRead: bytes carried in the patch
            if (count > reader.remaining()) return BpsPatchResult::InvalidPatch;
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
                return BpsPatchResult::InvalidPatch;
            const auto from = source.begin() + static_cast<std::ptrdiff_t>(source_offset);
            target.insert(target.end(), from, from + count);
            source_offset += count;
            break;
        }
        default: { // TargetCopy: earlier target bytes, possibly the ones being written
            std::uint64_t magnitude = 0;
            bool negative = false;
            if (!reader.read_signed(magnitude, negative) ||
                !move_offset(target_offset, magnitude, negative, target.size()))
                return BpsPatchResult::InvalidPatch;
            for (std::size_t i = 0; i < count; ++i)
                target.push_back(target[static_cast<std::size_t>(target_offset++)]);
            break;
        }
        }
    }
    if (reader.remaining() != footer_size || target.size() != target_size) return BpsPatchResult::InvalidPatch;
    out = std::move(target);
    return BpsPatchResult::Applied;
}

} // namespace drummet
