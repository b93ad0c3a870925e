#pragma once
// Puts bytes written in the console's byte order (big-endian words, as
// documents show display lists and microcode) into a test's RDRAM image,
// which holds native-endian words: byte k lands at host offset k XOR 3. Also
// reads an image back in console order.

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <span>
#include <stdexcept>
#include <vector>

namespace rdram_image {

// Console-order bytes of 32-bit words, most significant byte first.
inline std::vector<std::uint8_t> console_bytes(std::initializer_list<std::uint32_t> words) {
    std::vector<std::uint8_t> bytes;
    for (std::uint32_t word : words) {
        for (int shift = 24; shift >= 0; shift -= 8) {
            bytes.push_back(static_cast<std::uint8_t>(word >> shift));
        }
    }
    return bytes;
}

// The one swap: `offset` and the size must be multiples of 4.
inline void place(std::span<std::uint8_t> rdram, std::uint32_t offset, std::span<const std::uint8_t> console) {
    if (offset % 4 != 0 || console.size() % 4 != 0 || offset + console.size() > rdram.size()) {
        throw std::invalid_argument("rdram_image::place: misaligned or outside the image");
    }
    for (std::size_t k = 0; k < console.size(); k++) {
        rdram[(offset + k) ^ 3] = console[k];
    }
}

// The inverse of place: `count` console-order bytes from `offset`.
inline std::vector<std::uint8_t> read_console(std::span<const std::uint8_t> rdram, std::uint32_t offset,
                                              std::size_t count) {
    if (offset % 4 != 0 || count % 4 != 0 || offset + count > rdram.size()) {
        throw std::invalid_argument("rdram_image::read_console: misaligned or outside the image");
    }
    std::vector<std::uint8_t> console(count);
    for (std::size_t k = 0; k < count; k++) {
        console[k] = rdram[(offset + k) ^ 3];
    }
    return console;
}

// A file that already holds RDRAM-order bytes (made by a fixture script).
inline std::vector<std::uint8_t> read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw std::runtime_error("cannot read " + path.string());
    }
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

} // namespace rdram_image
