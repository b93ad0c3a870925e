// "patch.bps" from a mod that anyone may have written, applied to an image.
// The input is a 32-bit little-endian length, that many bytes of source
// image (fewer when the input is shorter) and the patch after them. Any
// bytes must give a result from 0 to 2 without a sanitizer finding; a refused
// patch leaves the output unchanged, and an applied one gives no more than
// the largest cartridge.

#include "drummet/rom_patch.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

namespace {

void check(bool holds) {
    if (!holds) std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 4) return 0;
    std::uint32_t length = 0;
    for (int i = 0; i < 4; ++i)
        length |= std::uint32_t{data[i]} << (8 * i);
    const std::span<const std::uint8_t> rest(data + 4, size - 4);
    const std::span<const std::uint8_t> source = rest.first(std::min<std::size_t>(length, rest.size()));
    const std::span<const std::uint8_t> patch = rest.subspan(source.size());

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
