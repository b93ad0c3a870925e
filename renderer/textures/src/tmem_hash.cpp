#include "textures/tmem_hash.h"

// The state lives on the stack, which needs its full declaration.
#define XXH_STATIC_LINKING_ONLY
#include <xxhash.h>

#include <algorithm>
#include <array>

namespace Plix {
namespace {

// The palette entries the hashed texel bytes use (version 5).
struct PaletteMask {
    std::array<std::uint64_t, 4> words{};

    void mark(std::uint32_t entry) { words[entry >> 6] |= std::uint64_t(1) << (entry & 63); }
    bool marked(std::uint32_t entry) const { return (words[entry >> 6] >> (entry & 63)) & 1; }
};

class TmemHasher {
public:
    TmemHasher(const std::uint8_t* tmem, bool markPalette, bool nibbles)
        : tmem_(tmem), markPalette_(markPalette), nibbles_(nibbles) {
        XXH3_64bits_reset(&state_);
    }

    // Bytes at a TMEM offset. A read that would pass the end of TMEM goes on
    // at its start, as the memory itself wraps; only an odd row's last word
    // near the end can ask for that.
    void feed(std::uint32_t offset, std::uint32_t count, bool texels) {
        offset &= kTmemSize - 1;
        while (count > 0) {
            const std::uint32_t piece = std::min(count, kTmemSize - offset);
            XXH3_64bits_update(&state_, tmem_ + offset, piece);
            if (texels && markPalette_) markEntries(offset, piece);
            count -= piece;
            offset = 0;
        }
    }

    void feedValue(std::uint64_t value, int bytes) {
        std::uint8_t little[8];
        for (int i = 0; i < bytes; i++)
            little[i] = static_cast<std::uint8_t>(value >> (8 * i));
        XXH3_64bits_update(&state_, little, bytes);
    }

    std::uint64_t digest() const { return XXH3_64bits_digest(&state_); }
    const PaletteMask& mask() const { return mask_; }

private:
    void markEntries(std::uint32_t offset, std::uint32_t count) {
        for (std::uint32_t i = offset; i < offset + count; i++) {
            const std::uint8_t byte = tmem_[i];
            if (nibbles_) {
                mask_.mark(byte & 15);
                mask_.mark(byte >> 4);
            } else {
                mask_.mark(byte);
            }
        }
    }

    const std::uint8_t* tmem_;
    bool markPalette_;
    bool nibbles_;
    XXH3_state_t state_;
    PaletteMask mask_;
};

struct Region {
    std::uint32_t size;
    std::uint32_t version;
};

// One run of texel bytes at region address `address` from `base`.
void hashRun(TmemHasher& hasher, const Region& region, std::uint32_t address, std::uint32_t base,
             std::uint64_t length, bool oddRow) {
    if (address + length > region.size) {
        const std::uint32_t head = region.size - address;
        hasher.feed(base + address, head, true);
        length = std::min<std::uint64_t>(length - head, address);
        address = 0;
    }
    std::uint32_t n = static_cast<std::uint32_t>(length);
    if (oddRow && region.version >= 4) {
        if (n >= 8) {
            const std::uint32_t whole = n & ~7u;
            hasher.feed(base + address, whole, true);
            address += whole;
            n &= 7;
        }
        // The last partial 64-bit word of an odd row: the console swaps its
        // 32-bit halves, so the second half comes first.
        if (n >= 5) {
            hasher.feed(base + address, n - 4, true);
            hasher.feed(base + address + 4, 4, true);
        } else if (n >= 1) {
            hasher.feed(base + address + 4, n, true);
        }
        return;
    }
    hasher.feed(base + address, n, true);
}

// The 8-byte palette entries marked among `count` entries from `first`,
// ascending, entry i of them at `start` + 8 × i. Neighbouring entries are
// neighbouring bytes, so each run of marked entries is fed in one piece: the
// stream, and so the digest, is the same.
void hashMarkedEntries(TmemHasher& hasher, const PaletteMask& used, std::uint32_t first, std::uint32_t count,
                       std::uint32_t start) {
    std::uint32_t entry = 0;
    while (entry < count) {
        if (!used.marked(first + entry)) {
            entry++;
            continue;
        }
        std::uint32_t end = entry + 1;
        while (end < count && used.marked(first + end))
            end++;
        hasher.feed(start + entry * 8, (end - entry) * 8, false);
        entry = end;
    }
}

} // namespace

std::uint64_t hashTMEM(const std::uint8_t* tmem, const TileDescriptor& tile, std::uint16_t width,
                       std::uint16_t height, std::uint32_t tlut, std::uint32_t version) {
    version = std::min(version, kLatestTmemHashVersion);
    const bool rgba32 = tile.fmt == 0 && tile.siz == 3;
    const std::uint32_t shift = rgba32 ? 2 : tile.siz;
    const std::uint32_t widthBits = static_cast<std::uint32_t>(width) << shift;
    const std::uint32_t rowBytes = widthBits < 3 ? 1 : widthBits >> 1;
    const std::uint32_t stride = static_cast<std::uint32_t>(tile.line) * 8;
    const bool lowerHalf = rgba32 || (tlut != 0 && version >= 3);
    const Region region{lowerHalf ? 2048u : kTmemSize, version};
    const std::uint32_t mask = region.size - 1;
    const std::uint32_t start = (static_cast<std::uint32_t>(tile.tmem) * 8) & mask;

    TmemHasher hasher(tmem, version >= 5 && tlut != 0, tile.siz == 0);
    const int halves = rgba32 ? 2 : 1;
    if (version >= 2 && stride > rowBytes) {
        for (int half = 0; half < halves; half++) {
            for (std::uint32_t row = 0; row < height; row++)
                hashRun(hasher, region, (start + row * stride) & mask, half * 2048, rowBytes, row & 1);
        }
    } else {
        const std::uint32_t length = rowBytes + stride * (static_cast<std::uint32_t>(height) - 1);
        for (int half = 0; half < halves; half++)
            hashRun(hasher, region, start, half * 2048, length, false);
    }

    if (tlut != 0) {
        // The tile's palette number has four bits on the console.
        const std::uint32_t palette = 2048 + (tile.siz == 0 ? (tile.palette & 15u) * 128 : 0);
        if (version < 5) {
            hasher.feed(palette, tile.siz == 0 ? 128 : 2048, false);
        } else if (tile.siz == 0) {
            const PaletteMask used = hasher.mask();
            if ((used.words[0] & 0xFFFF) == 0xFFFF) {
                hasher.feed(palette, 128, false);
            } else {
                hashMarkedEntries(hasher, used, 0, 16, palette);
            }
        } else {
            const PaletteMask used = hasher.mask();
            for (std::uint32_t group = 0; group < 4; group++) {
                const std::uint32_t groupStart = 2048 + group * 512;
                if (used.words[group] == ~std::uint64_t(0)) {
                    hasher.feed(groupStart, 512, false);
                } else {
                    hashMarkedEntries(hasher, used, group * 64, 64, groupStart);
                }
            }
        }
    }

    hasher.feedValue(width, 2);
    hasher.feedValue(height, 2);
    hasher.feedValue(tlut, 4);
    hasher.feedValue(tile.line, 2);
    hasher.feedValue(tile.siz, 1);
    hasher.feedValue(tile.fmt, 1);
    return hasher.digest();
}

} // namespace Plix
