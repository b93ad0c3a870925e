// "patch.bps" from a mod that anyone may have written, applied to an image.
// The input is a 32-bit little-endian word, source image bytes (fewer when
// the input is shorter) and the patch after them. The word's low 31 bits are
// the source length; with its top bit clear the harness writes the right
// patch and source CRC-32s into the footer, so that the actions are reached
// and not only the checksum that guards them. Any bytes must give a result
// from 0 to 2 without a sanitizer finding; a refused patch leaves the output
// unchanged, and an applied one gives no more than the largest cartridge.

#include "drummet/rom_patch.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include <zlib.h>

namespace {

void check(bool holds) {
    if (!holds) std::abort();
}

void put_crc(std::vector<std::uint8_t>& patch, std::size_t at, std::span<const std::uint8_t> bytes) {
    const auto crc = static_cast<std::uint32_t>(crc32_z(crc32_z(0, nullptr, 0), bytes.data(), bytes.size()));
    for (int i = 0; i < 4; ++i)
        patch[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(crc >> (8 * i));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 4) return 0;
    std::uint32_t length = 0;
    for (int i = 0; i < 4; ++i)
        length |= std::uint32_t{data[i]} << (8 * i);
    const bool keep_footer = (length & 0x80000000u) != 0;
    length &= 0x7FFFFFFFu;
    const std::span<const std::uint8_t> rest(data + 4, size - 4);
    const std::span<const std::uint8_t> source = rest.first(std::min<std::size_t>(length, rest.size()));
    const std::span<const std::uint8_t> given = rest.subspan(source.size());
    std::vector<std::uint8_t> patch(given.begin(), given.end());
    if (!keep_footer && patch.size() >= 16) {
        put_crc(patch, patch.size() - 12, source);
        put_crc(patch, patch.size() - 4, std::span(patch).first(patch.size() - 4));
    }

    const std::vector<std::uint8_t> untouched = {0xA5, 0x5A, 0xA5};
    std::vector<std::uint8_t> out = untouched;
    const drummet::BpsPatchResult result = drummet::apply_bps_patch(source, patch, out);
    const auto code = static_cast<std::int32_t>(result);
    check(code >= 0 && code <= 2);
    if (result != drummet::BpsPatchResult::Applied) {
        check(out == untouched);
        return 0;
    }
    check(out.size() <= drummet::max_patched_rom_size);
    return 0;
}
