/*
 * Decodes a snapshot of fourteen video interface registers into what the renderer needs. It tells
 * whether a picture is shown and gives the framebuffer's pixel size code and start address, the
 * shown width and height, and the scales and offsets. The helpers read the color type from the low
 * two status bits, and 10-bit start and end fields from span registers. They also read 12-bit
 * scale and offset fields in units of 1/1024. sameShape compares only geometry fields, while
 * differs compares every register.
 */
#include "app/vi.h"

#include <cmath>

namespace Plix {

namespace {

constexpr std::uint32_t kSerrate = 0x40;
constexpr std::uint32_t kGammaOn = 0x8;
constexpr std::uint32_t kSpanMask = 0x3FF03FF;
constexpr std::uint32_t kScaleMask = 0xFFF0FFF;

std::uint32_t colorType(std::uint32_t status) { return status & 3; }

// End less start of a span register: both 10-bit fields, signed difference.
std::int32_t spanLength(std::uint32_t span) {
    return static_cast<std::int32_t>(span & 0x3FF) - static_cast<std::int32_t>((span >> 16) & 0x3FF);
}

// A scale field of 512 gives an inverse of 2.0, and an offset field of 512 gives 0.5.
float scaleInverse(std::uint32_t scale) { return 1024.0f / static_cast<float>(scale & 0xFFF); }
float scaleOffset(std::uint32_t scale) { return static_cast<float>((scale >> 16) & 0xFFF) / 1024.0f; }

} // namespace

VI VI::fromRegisters(const std::uint32_t (&registers)[kRegisterCount]) {
    return VI{registers[0], registers[1], registers[2],  registers[3],  registers[4],  registers[5],  registers[6],
              registers[7], registers[8], registers[9], registers[10], registers[11], registers[12], registers[13]};
}

// A picture is shown only when the color type is nonzero and hStart's start field, bits 16 to 25,
// is nonzero.
bool VI::visible() const { return colorType(status) != 0 && (hStart & 0x3FF0000) != 0; }

// The shift picks the byte at index colorType from a four-entry table packed into one word, and
// the cast keeps only that byte.
std::uint8_t VI::fbSiz() const { return static_cast<std::uint8_t>(0x3020000u >> (8 * colorType(status))); }

std::uint32_t VI::fbAddress() const {
    const std::uint32_t type = colorType(status);
    if (type < 2) return origin;
    // This is one line's bytes: type 2 doubles width and type 3 quadruples it.
    std::uint32_t bytes = width << (type - 1);
    // The odd field of a serrated picture starts a line further on.
    if ((status & kSerrate) != 0 && (vCurrent & 1) != 0) bytes *= 2;
    // An origin smaller than the step is returned as it is instead of wrapping below zero.
    return origin < bytes ? origin : origin - bytes;
}

VIViewRectangle VI::viewRectangle() const {
    if (width == 0) return {};
    const float fullWidth = static_cast<float>(width);
    float shownWidth = fullWidth;
    if ((status & kSerrate) != 0) {
        // Dividing by the inverse scales the horizontal span by xScale / 1024.
        const float span = static_cast<float>(spanLength(hStart)) / scaleInverse(xScale);
        // Both fields lie side by side in one line when the line holds far
        // more pixels than the screen shows.
        if (fullWidth / 1.875f > span) shownWidth = static_cast<float>(width >> 1);
    }
    const float lines = static_cast<float>(spanLength(vStart));
    // With a vStart span of 474, a yScale of 1024 and the full width shown, h is round(474 / 2) =
    // 237. Halving the shown width halves the divisor, so h doubles.
    const long h = std::lroundf(lines / (scaleInverse(yScale) * 2.0f * (shownWidth / fullWidth)));
    if (shownWidth == 0.0f || h <= 0) return {};
    // Rounds h + 2 to the nearest multiple of 4: 237 gives 4 × round(59.75) = 240.
    const long height = 4 * std::lroundf(static_cast<float>(h + 2) * 0.25f);
    return {static_cast<std::uint32_t>(shownWidth), static_cast<std::uint32_t>(height)};
}

bool VI::sameShape(const VI& other) const {
    return width == other.width && (hStart & kSpanMask) == (other.hStart & kSpanMask) &&
           (vStart & kSpanMask) == (other.vStart & kSpanMask) && (xScale & kScaleMask) == (other.xScale & kScaleMask) &&
           (yScale & kScaleMask) == (other.yScale & kScaleMask);
}

bool VI::differs(const VI& other) const { return !(*this == other); }

// The status gamma bit selects an exponent of 1/2.2; otherwise gamma is 1.
float VI::gamma() const { return (status & kGammaOn) != 0 ? 1.0f / 2.2f : 1.0f; }

float VI::xScaleInverse() const { return scaleInverse(xScale); }
float VI::yScaleInverse() const { return scaleInverse(yScale); }
float VI::xOffset() const { return scaleOffset(xScale); }
float VI::yOffset() const { return scaleOffset(yScale); }

// Always the full unit rectangle, whatever the registers hold.
VICropRect VI::cropRect() const { return {0.0f, 0.0f, 1.0f, 1.0f}; }

} // namespace Plix
