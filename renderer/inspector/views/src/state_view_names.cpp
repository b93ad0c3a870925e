/*
 * Gives display names for the render-state codes shown by the state views, with each table indexed
 * by the code. nameOrUnknown serves the multi-valued codes and returns a std::string so it can
 * embed an out-of-range value. twoBit serves the two-bit fields, whose four values all have names,
 * and returns string literals.
 */
#include "state_views/state_view_names.h"

#include <array>
#include <string>

namespace Plix {

namespace {

// A value past the table, or one that lands on a null slot, becomes "Unknown (n)". n is printed as
// a signed 32-bit number, so 0xFFFFFFFF shows as "Unknown (-1)".
template <std::size_t N> std::string nameOrUnknown(const std::array<const char*, N>& names, std::uint32_t value) {
    if (value < N && names[value] != nullptr) return names[value];
    return "Unknown (" + std::to_string(std::int32_t(value)) + ")";
}

// Two-bit fields: every value has a name.
using FourNames = std::array<const char*, 4>;
// Masks to the low two bits before indexing, so a wider value such as 6 names entry 2 and no value
// can leave the array. The returned pointer is the literal's, so it outlives the temporary array
// the callers build from a braced list.
const char* twoBit(const FourNames& names, std::uint32_t value) { return names[value & 3]; }

} // namespace

// Slot 1 is null, so format 1 and any format from 5 up come back as "Unknown (n)"; format 4 names
// G_IM_FMT_I.
std::string imageFormatName(std::uint32_t format) {
    static constexpr std::array<const char*, 5> names{"G_IM_FMT_RGBA", nullptr, "G_IM_FMT_CI", "G_IM_FMT_IA",
                                                      "G_IM_FMT_I"};
    return nameOrUnknown(names, format);
}

std::string pixelSizeName(std::uint32_t size) {
    static constexpr std::array<const char*, 4> names{"G_IM_SIZ_4b", "G_IM_SIZ_8b", "G_IM_SIZ_16b", "G_IM_SIZ_32b"};
    return nameOrUnknown(names, size);
}

std::string textureAddressingName(std::uint32_t addressing) {
    static constexpr std::array<const char*, 4> names{"G_TX_WRAP", "G_TX_MIRROR", "G_TX_CLAMP",
                                                      "G_TX_MIRROR | G_TX_CLAMP"};
    return nameOrUnknown(names, addressing);
}

// Reason 0 and any reason from 6 up fall back to a fixed text rather than an "Unknown" string
// built at run time, which lets the result stay a literal pointer.
const char* flushReasonText(std::uint32_t reason) {
    static constexpr std::array<const char*, 6> texts{
        nullptr,
        "The next framebuffer pair samples from this color image.",
        "The next framebuffer pair samples from this depth image.",
        "The color image was changed.",
        "The depth image was changed.",
        "All display lists were processed.",
    };
    if (reason < texts.size() && texts[reason] != nullptr) return texts[reason];
    return "No valid reason provided.";
}

const char* viTypeName(std::uint32_t v) { return twoBit({"BLANK", "RESERVED", "16_BIT", "TYPE_32_BIT"}, v); }
const char* viAntiAliasingName(std::uint32_t v) {
    return twoBit({"RESAMP_ALWAYS_FETCH", "RESAMP_FETCH_IF_NEEDED", "RESAMP_ONLY", "Unknown"}, v);
}
const char* alphaCompareName(std::uint32_t v) {
    return twoBit({"Alpha compare: G_AC_NONE", "Alpha compare: G_AC_THRESHOLD", "Alpha compare: UNKNOWN",
                   "Alpha compare: G_AC_DITHER"},
                  v);
}
const char* coverageDestinationName(std::uint32_t v) {
    return twoBit({"Coverage destination: CVG_DST_CLAMP", "Coverage destination: CVG_DST_WRAP",
                   "Coverage destination: CVG_DST_FULL", "Coverage destination: CVG_DST_SAVE"},
                  v);
}
const char* zModeName(std::uint32_t v) {
    return twoBit({"Z mode: ZMODE_OPA", "Z mode: ZMODE_INTER", "Z mode: ZMODE_XLU", "Z mode: ZMODE_DEC"}, v);
}
const char* blenderColorInputName(std::uint32_t v) {
    return twoBit({"CC_OR_BLENDER", "FRAMEBUFFER_COLOR", "BLEND_COLOR", "FOG_COLOR"}, v);
}
const char* blenderAlphaInputName(std::uint32_t v) {
    return twoBit({"CC_ALPHA", "FOG_ALPHA", "SHADE_ALPHA", "ZERO"}, v);
}
const char* blenderBInputName(std::uint32_t v) {
    return twoBit({"ONE_MINUS_A", "FRAMEBUFFER_ALPHA", "ONE", "ZERO"}, v);
}
const char* cycleTypeName(std::uint32_t v) {
    return twoBit({"G_CYC_1CYCLE", "G_CYC_2CYCLE", "G_CYC_COPY", "G_CYC_FILL"}, v);
}
// Value 1 has no name in this table and shows as "Unknown"; the LUT table below does the same for
// its value 1.
const char* textureFilterName(std::uint32_t v) {
    return twoBit({"G_TF_POINT", "Unknown", "G_TF_BILERP", "G_TF_AVERAGE"}, v);
}
const char* textureDetailName(std::uint32_t v) {
    return twoBit({"G_TD_CLAMP", "G_TD_SHARPEN", "G_TD_DETAIL", "G_TD_SHARPEN | G_TD_DETAIL"}, v);
}
const char* textureLUTName(std::uint32_t v) { return twoBit({"G_TT_NONE", "Unknown", "G_TT_RGBA16", "G_TT_IA16"}, v); }
const char* alphaDitherName(std::uint32_t v) {
    return twoBit({"G_AD_PATTERN", "G_AD_NOTPATTERN", "G_AD_NOISE", "G_AD_DISABLE"}, v);
}
const char* rgbDitherName(std::uint32_t v) {
    return twoBit({"G_CD_MAGICSQ", "G_CD_BAYER", "G_CD_NOISE", "G_CD_DISABLE"}, v);
}

} // namespace Plix
