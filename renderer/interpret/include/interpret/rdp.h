#pragma once
// The renderer's model of the console's rasteriser state while a frame is
// recorded: TMEM, the eight tiles, the texture, colour and depth images, the
// mode and combine words, the constant colours, the scissor and the convert
// and key coefficients, and the raw command walk's table and lengths.
//
// Whatever a draw call carries is marked on the owning State when it
// changes; the State copies the current values when it next brings a draw
// call up to date. Colour and depth image changes only raise a flag: the
// next primitive opens the new framebuffer pair (checkFramebufferPair).
//
// TMEM loads are recorded when their command arrives and copied into TMEM
// when the frame's full sync replays them (the execute operations), so each
// draw call is hashed from the TMEM it really saw.
//
// Everything runs on the display-list thread of the owning State; no lock.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "interpret/draw_call.h"
#include "interpret/fixed_rect.h"
#include "interpret/gbi.h"
#include "interpret/load_operation.h"
#include "interpret/rdp_command_lengths.h"
#include "interpret/rect_adjustment.h"
#include "interpret/render_math.h"
#include "interpret/tile_descriptor.h"

namespace Plix {

class State;
struct TMEMRegion;

// A value the extended command set can push and pop: 16 levels, the top one
// current. Ordinary commands only write the top.
template <typename T> struct RDPStack {
    static constexpr std::int32_t maxDepth = 16;

    std::array<T, maxDepth> entries{};
    std::int32_t depth = 1; // 1..16

    T& top() { return entries[depth - 1]; }
    const T& top() const { return entries[depth - 1]; }
    // The top copied one level up; false, nothing changed, at depth 16.
    bool push() {
        if (depth >= maxDepth) return false;
        entries[depth] = entries[depth - 1];
        depth++;
        return true;
    }
    // One level down, the level left behind kept as it was; false at depth 1.
    bool pop() {
        if (depth <= 1) return false;
        depth--;
        return true;
    }
};

struct PrimColorLevel {
    Float4 color;
    // LOD fraction / 256, minimum level / 32, then two zeros.
    std::array<float, 4> lod{};
};

struct ScissorLevel {
    FixedRect rect;        // 10.2
    std::uint8_t mode = 0; // interlace mode of the scissor command
    // The scissor adjustment's origins when this level was set.
    std::uint16_t leftOrigin = RectAdjustment::noOrigin;
    std::uint16_t rightOrigin = RectAdjustment::noOrigin;
};

class RDP {
public:
    static constexpr std::uint32_t tmemSize = 4096;
    static constexpr std::uint32_t tmemWords = tmemSize / 8;

    // TMEM, tiles and images zeroed, both adjustments at their default, every
    // scissor level empty. The State resets it afterwards.
    explicit RDP(State* state);

    RDP(const RDP&) = delete;
    RDP& operator=(const RDP&) = delete;

    // Every stack back to depth 1 with a zero top, modes, convert and key
    // zero, the scissor (0, 0, 8192, 8192), no partial raw command; then
    // resetFrame.
    void reset();
    // The end of a frame: scissor origins of the bottom level, extended flags,
    // both adjustments and the upscale mode back to their defaults. Marks
    // nothing; stack depths and values carry over.
    void resetFrame();
    // Takes the raw command table of the interpreter's GBIManager; needs the
    // state's interpreter.
    void setGBI();

    // Images. Addresses keep their low 24 bits, or with the State's direct
    // addressing their low 31 bits when bit 31 is set.
    void setColorImage(std::uint8_t fmt, std::uint8_t siz, std::uint16_t width, std::uint32_t address);
    void setDepthImage(std::uint32_t address);
    void setTextureImage(std::uint8_t fmt, std::uint8_t siz, std::uint16_t width, std::uint32_t address);
    // Before each primitive: when an image changed, closes the draw call and
    // the framebuffer pair and opens a pair for the current images.
    void checkFramebufferPair();
    // `value` moved by colour-image width x origin / 256 when the origin is
    // below 2048.
    std::int32_t applyOrigin(std::int32_t value, std::uint16_t origin) const;

    // Tiles; `tile` must be 0..7.
    void setTile(std::uint8_t tile, std::uint8_t fmt, std::uint8_t siz, std::uint16_t line, std::uint16_t tmem,
                 std::uint8_t palette, std::uint8_t cmt, std::uint8_t cms, std::uint8_t maskt, std::uint8_t masks,
                 std::uint8_t shiftt, std::uint8_t shifts);
    void setTileSize(std::uint8_t tile, std::uint16_t uls, std::uint16_t ult, std::uint16_t lrs, std::uint16_t lrt);
    void setTileHash(std::uint8_t tile, std::uint64_t hash);
    void clearTileHash(std::uint8_t tile);

    // TMEM loads, recorded into the current workload with their framebuffer
    // bookkeeping; nothing is copied until the replay. A load whose rows (or
    // palette entries) come out below one records an empty load.
    void loadTile(std::uint8_t tile, std::uint16_t uls, std::uint16_t ult, std::uint16_t lrs, std::uint16_t lrt);
    void loadBlock(std::uint8_t tile, std::uint16_t sl, std::uint16_t tl, std::uint16_t sh, std::uint16_t dxt);
    void loadTLUT(std::uint8_t tile, std::uint16_t uls, std::uint16_t ult, std::uint16_t lrs, std::uint16_t lrt);
    // With `recording` the framebuffer bookkeeping of a load, otherwise its
    // copy from RDRAM into TMEM. Rows whose bytes leave guest memory are not
    // copied; the rows after them still are.
    void executeLoadTile(const TileDescriptor& tile, const TextureImage& image, bool recording);
    void executeLoadBlock(const TileDescriptor& tile, const TextureImage& image);
    void executeLoadTLUT(const TileDescriptor& tile, const TextureImage& image, bool recording);
    // Closes the current framebuffer pair when RDRAM [start, end) reads what
    // it has drawn.
    void checkFramebufferRead(std::uint32_t start, std::uint32_t end);
    // Records that TMEM words [tmem, + words) were loaded from the framebuffer
    // RDRAM [start, end) lies in, and with makeTile and "Copy with GPU" asks
    // for the tile copy that stands for them.
    void recordFramebufferLoad(std::uint16_t tmem, std::uint32_t words, std::uint32_t mask, std::uint32_t start,
                               std::uint32_t end, std::uint32_t rowTexels, std::uint32_t rows, bool rgba32,
                               bool makeTile);
    // The two queries of the background commands, which compute their
    // rectangles (an image under one texel gives a lower-right corner above
    // the upper-left one): both are false for coordinates that are negative,
    // inverted or beyond 16 bits.

    // Whether a tile load of this rectangle of the texture image, with the
    // tile's pixel size and line, reads whole rows of a tracked framebuffer
    // (with "Copy with GPU"). The tile is not changed.
    bool isTileFromFramebuffer(std::uint8_t tile, std::int32_t uls, std::int32_t ult, std::int32_t lrs,
                               std::int32_t lrt);
    // XXH3-64 of the RDRAM bytes a tile load of this rectangle would read, as
    // they lie in host memory, followed by siz, fmt and the two extras
    // (little-endian); into `hash`. True when a texture pack replaces that
    // hash. False, `hash` untouched, for such coordinates or when the bytes
    // leave guest memory.
    bool hashTileRegion(std::uint8_t tile, std::int32_t uls, std::int32_t ult, std::int32_t lrs, std::int32_t lrt,
                        std::uint8_t siz, std::uint8_t fmt, std::uint16_t extra1, std::uint16_t extra2,
                        std::uint64_t& hash);

    // Modes and colours; each writes the top of its stack.
    void setOtherMode(std::uint32_t high, std::uint32_t low);
    void setCombine(std::uint64_t command);
    void setEnvColor(std::uint32_t rgba);
    void setPrimColor(std::uint8_t lodFraction, std::uint8_t minimumLevel, std::uint32_t rgba);
    void setBlendColor(std::uint32_t rgba);
    void setFogColor(std::uint32_t rgba);
    void setFillColor(std::uint32_t value);
    void setPrimDepth(std::uint16_t z, std::uint16_t dz);
    void setConvert(std::uint32_t k0, std::uint32_t k1, std::uint32_t k2, std::uint32_t k3, std::uint32_t k4,
                    std::uint32_t k5);
    void setKeyR(std::uint8_t center, std::uint8_t scale);
    void setKeyGB(std::uint8_t centerG, std::uint8_t scaleG, std::uint8_t centerB, std::uint8_t scaleB);

    // The scissor through scissorAdjustment, or through the caller's.
    void setScissor(std::uint8_t mode, std::int32_t ulx, std::int32_t uly, std::int32_t lrx, std::int32_t lry);
    void setScissorAdjusted(std::uint8_t mode, std::int32_t ulx, std::int32_t uly, std::int32_t lrx, std::int32_t lry,
                            const RectAdjustment& adjustment);

    // Rectangles (rdp_rects.cpp), in 10.2 units. Each starts a draw call of
    // two triangles inside a Rectangle projection of the current pair. The
    // plain forms use rectAdjustment.
    void fillRect(std::int32_t ulx, std::int32_t uly, std::int32_t lrx, std::int32_t lry);
    void fillRectAdjusted(std::int32_t ulx, std::int32_t uly, std::int32_t lrx, std::int32_t lry,
                          const RectAdjustment& adjustment);
    // S, T in s10.5 texels, DsDx, DtDy in s5.10 texels per pixel.
    void texRect(std::int32_t ulx, std::int32_t uly, std::int32_t lrx, std::int32_t lry, std::uint8_t tile,
                 std::int16_t s, std::int16_t t, std::int16_t dsdx, std::int16_t dtdy, bool flip);
    void texRectAdjusted(std::int32_t ulx, std::int32_t uly, std::int32_t lrx, std::int32_t lry, std::uint8_t tile,
                         std::int16_t s, std::int16_t t, std::int16_t dsdx, std::int16_t dtdy, bool flip,
                         const RectAdjustment& adjustment);
    void drawRect(std::int32_t ulx, std::int32_t uly, std::int32_t lrx, std::int32_t lry, std::int16_t s,
                  std::int16_t t, std::int16_t dsdx, std::int16_t dtdy, bool flip, const RectAdjustment& adjustment);
    // `count` triangles of three vertices each: positions (x, y, z, w),
    // texture coordinates (s, t) and colours (r, g, b, a), recorded inside a
    // Triangle projection of the current pair (rdp_raw_triangles.cpp).
    void drawTriangles(std::uint32_t count, const Float4* positions, const std::array<float, 2>* texcoords,
                       const Float4* colors, std::uint8_t tile, std::uint8_t level);
    // Grows the texture-coordinate bounds of the draw call's tiles.
    void extendTileBounds(float s, float t);

    // The extended command set's stacks. A push changes no current value and
    // marks nothing; a pop that happens marks the stack's attribute.
    void pushCombine() { combineStack.push(); }
    void pushEnvColor() { envColorStack.push(); }
    void pushPrimColor() { primColorStack.push(); }
    void pushBlendColor() { blendColorStack.push(); }
    void pushFogColor() { fogColorStack.push(); }
    void pushFillColor() { fillColorStack.push(); }
    void pushScissor() { scissorStack.push(); }
    void popCombine();
    void popEnvColor();
    void popPrimColor();
    void popBlendColor();
    void popFogColor();
    void popFillColor();
    void popScissor();

    // The extended command set's values; the adjustments apply from the next
    // rectangle or scissor on.
    void setRectAdjustment(const RectAdjustment& adjustment) { rectAdjustment = adjustment; }
    void setScissorAdjustment(const RectAdjustment& adjustment) { scissorAdjustment = adjustment; }
    void setRectUpscaleMode(std::uint8_t value) { rectUpscaleMode = value; }
    void setExtendedFlag0(bool value);
    void setExtendedFlags12(std::uint32_t value);
    void setExtendedFlag3(bool value);

    // Bytes in the console's order; the low 2 KB, then the high 2 KB.
    alignas(8) std::array<std::uint8_t, tmemSize> tmemData{};
    TextureImage textureImage;
    std::array<TileDescriptor, 8> tiles{};
    // A texture hash the background commands give a tile for one load and
    // rectangle; 0 for none.
    std::array<std::uint64_t, 8> tileHashes{};

    std::uint32_t colorImageAddress = 0;
    std::uint8_t colorImageFormat = 0;
    std::uint8_t colorImageSize = 0;
    std::uint16_t colorImageWidth = 0; // pixels
    bool colorImageChanged = false;
    std::uint32_t depthImageAddress = 0;
    bool depthImageChanged = false;

    RectAdjustment rectAdjustment;    // fill and texture rectangles
    RectAdjustment scissorAdjustment; // the scissor command
    std::uint8_t rectUpscaleMode = 0;
    std::uint32_t extendedRDPFlags = 0;

    // The last load the replay copied at each TMEM word address.
    std::array<LoadOperation, tmemWords> tmemLoadOperations{};

    const GBI* rdpGBI = nullptr;
    std::array<std::uint8_t, 256> commandLengths = rdpCommandLengths;

    State* state;

    OtherModeWords otherMode;
    RDPStack<CombineWords> combineStack;
    RDPStack<Float4> envColorStack;
    RDPStack<PrimColorLevel> primColorStack;
    // Z / 32767, DZ / 65535, then two zeros. Has no push or pop.
    RDPStack<std::array<float, 4>> primDepthStack;
    RDPStack<Float4> blendColorStack;
    RDPStack<Float4> fogColorStack;
    RDPStack<std::uint32_t> fillColorStack; // as received
    RDPStack<ScissorLevel> scissorStack;

    std::array<std::uint32_t, 6> convertK{}; // 9-bit fields, not sign-extended
    Float3 keyCenter;
    Float3 keyScale;

    // A raw command cut by the end of a list, completed by the next one.
    std::uint32_t partialCommandBytes = 0;
    std::uint32_t partialCommandMissing = 0;
    alignas(8) std::array<std::uint8_t, 256> partialCommand{};

    // The TMEM regions that receive the tile copy of the load being recorded.
    std::vector<TMEMRegion*> pendingTileCopyTargets;

private:
    std::uint32_t maskAddress(std::uint32_t address) const;
    void storeScissor(std::uint8_t mode, std::int32_t ulx, std::int32_t uly, std::int32_t lrx, std::int32_t lry,
                      const RectAdjustment& adjustment);
    // Appends the load warning `message` under the index the load about to
    // be recorded will have.
    void addLoadWarning(std::string message);
    bool copyWithGPU() const;
    bool developerMode() const;
};

} // namespace Plix
