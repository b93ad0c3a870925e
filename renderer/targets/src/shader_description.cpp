/*
 * Hashes a shader description's five words and writes them out as C-style assignments to a
 * RenderParams variable.
 */
#include "targets/shader_description.h"

#include <array>
#include <string>

#include <xxhash.h>

namespace Plix {

std::uint64_t ShaderDescription::hash() const {
    // Spelled out byte by byte so the value does not hang on the host's order.
    const std::array<std::uint32_t, 5> words = {ccL, ccH, omL, omH, flags};
    // Word ccL fills bytes 0 to 3 low byte first, followed by ccH, omL, omH and flags, so every
    // host hashes the same 20 bytes.
    std::array<std::uint8_t, 20> bytes{};
    for (std::size_t i = 0; i < words.size(); i++) {
        for (std::size_t b = 0; b < 4; b++)
            bytes[4 * i + b] = static_cast<std::uint8_t>(words[i] >> (8 * b));
    }
    return XXH3_64bits(bytes.data(), bytes.size());
}

std::string ShaderDescription::writeRenderParamsText() const {
    // The text reads "RenderParams rp;rp.omL = ...U;" and so on, with flags written without the U
    // suffix.
    std::string text = "RenderParams rp;";
    text += "rp.omL = " + std::to_string(omL) + "U;";
    text += "rp.omH = " + std::to_string(omH) + "U;";
    text += "rp.ccL = " + std::to_string(ccL) + "U;";
    text += "rp.ccH = " + std::to_string(ccH) + "U;";
    text += "rp.flags = " + std::to_string(flags) + ";";
    return text;
}

} // namespace Plix
