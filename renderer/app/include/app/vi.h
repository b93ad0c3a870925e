#pragma once
// The console's video interface as the renderer sees it: the 14 register
// words the game last wrote, and what follows from them about the picture
// the VI shows. Every query is pure.

#include <cstdint>

namespace Plix {

// Normalised to the VI image: (0, 0, 1, 1) is all of it.
struct VICropRect {
    float x = 0.0f;
    float y = 0.0f;
    float width = 0.0f;
    float height = 0.0f;
    bool operator==(const VICropRect&) const = default;
};

// The size of the framebuffer the VI reads, in its own pixels, from its
// first pixel on; both 0 when the VI shows no lines.
struct VIViewRectangle {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool operator==(const VIViewRectangle&) const = default;
};

struct VI {
    static constexpr std::uint32_t kRegisterCount = 14;

    // Hardware order.
    std::uint32_t status = 0;
    std::uint32_t origin = 0;
    std::uint32_t width = 0;
    std::uint32_t vIntr = 0;
    std::uint32_t vCurrent = 0;
    std::uint32_t burst = 0;
    std::uint32_t vSync = 0;
    std::uint32_t hSync = 0;
    std::uint32_t leap = 0;
    std::uint32_t hStart = 0;
    std::uint32_t vStart = 0;
    std::uint32_t vBurst = 0;
    std::uint32_t xScale = 0;
    std::uint32_t yScale = 0;

    // From the 14 words in hardware order.
    static VI fromRegisters(const std::uint32_t (&registers)[kRegisterCount]);

    // A colour type other than blank and a horizontal start other than 0.
    bool visible() const;
    // The RDP pixel-size code of the image: 2 for 16-bit, 3 for 32-bit, else 0.
    std::uint8_t fbSiz() const;
    // Where the shown framebuffer starts in RDRAM: ORIGIN less one line, or
    // two on the odd field of a serrated picture, as the VI fetches ahead;
    // ORIGIN itself when it is smaller than that.
    std::uint32_t fbAddress() const;
    // Halves the width of a serrated picture whose two fields lie side by
    // side, and rounds the line count up to the next multiple of 4 above it.
    VIViewRectangle viewRectangle() const;
    // Same width and the same active spans and scales; the framebuffer shown,
    // the colour type and the timing may differ.
    bool sameShape(const VI& other) const;
    bool differs(const VI& other) const;
    // 1 / 2.2 with the gamma bit, else 1.
    float gamma() const;
    // Infinity for a zero scale.
    float xScaleInverse() const;
    float yScaleInverse() const;
    float xOffset() const;
    float yOffset() const;
    VICropRect cropRect() const;

    bool operator==(const VI&) const = default;
};

} // namespace Plix
