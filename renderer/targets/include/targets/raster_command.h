#pragma once
// The records of draw-call recording: what the framebuffer renderer makes of
// each recorded draw call (RasterCommand), the records the raster shaders
// read per draw, per pair and per frame, and what an owner tells the
// renderer about one framebuffer pair (FramebufferPairParams).

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>

#include "rhi/render_command_list.h"
#include "rhi/render_objects.h"
#include "targets/pixel_conversions.h"
#include "targets/shader_description.h"
#include "targets/vertex_pass_constants.h"

namespace Plix {

class RasterShaderCache;
class RenderWorker;
class Workload;
struct RenderFramebufferEntry;

enum class RasterCommandKind : std::uint32_t {
    None = 0,         // closes a test-Z group
    RSPTriangles = 2, // indexed, from the processed RSP vertices
    RDPTriangles = 3, // from the RDP vertex buffers
    Rectangle = 4,    // from the RDP vertex buffers, placed by screenScale and screenOffset
    Clear = 5,        // a fill: colour, or depth in a pair without colour
    TestZ = 6,        // opens a test-Z group: compacts its faces' indices
};

// Bits of RasterCommand::flags.
inline constexpr std::uint8_t kRasterInTestZGroup = 0x1;
inline constexpr std::uint8_t kRasterPostBlendNoise = 0x2;
inline constexpr std::uint8_t kRasterNoiseNegative = 0x4;

struct RasterCommand {
    RasterCommandKind kind = RasterCommandKind::None;
    ShaderDescription shader;     // draws
    RSPVertexTestZCB testZ;       // test-Z
    Tarvis::RenderRect clearRect; // clear, in target pixels
    PixelColor clearColor{};      // clear; a depth clear's value is the first
    const Tarvis::RenderPipeline* pipeline = nullptr;
    std::array<float, 2> screenScale{1.0f, 1.0f};
    std::array<float, 2> screenOffset{};
    Tarvis::RenderRect scissor; // in target pixels
    std::uint32_t first = 0;    // first index or first vertex
    std::uint32_t triangleCount = 0;
    std::uint8_t flags = 0;
};

// Per draw, indexed by RasterParams::renderIndex; read packed by the shaders.
struct RenderIndices {
    std::uint32_t instanceIndex = 0;
    std::uint32_t faceIndicesStart = 0;
    std::uint32_t rdpTileIndex = 0;
    std::uint32_t rdpTileCount = 0;
    std::uint32_t highlightColor = 0; // RGBA8, red in the top byte; 0 none
};
static_assert(sizeof(RenderIndices) == 20);

// Per frame, a 12-byte constant buffer.
struct FrameParams {
    std::uint32_t frameCount = 0;
    std::uint32_t viewUbershaders = 0;
    float ditherNoiseStrength = 1.0f;
};
static_assert(sizeof(FrameParams) == 12);

// Per pair, the first 20 bytes of its 256-byte constant buffer.
struct FramebufferParams {
    std::array<float, 2> resolution{}; // the native framebuffer size
    std::array<float, 2> resolutionScale{};
    float horizontalMisalignment = 0.0f;
};
static_assert(sizeof(FramebufferParams) == 20);

// The graphics push constants of the raster programs.
struct RasterParams {
    std::uint32_t renderIndex = 0;
    std::array<std::uint32_t, 3> padding{};
    std::array<float, 2> screenScale{};
    std::array<float, 2> screenOffset{};
};
static_assert(sizeof(RasterParams) == 32 && offsetof(RasterParams, screenScale) == 16);

// What the owner knows of one framebuffer pair when it adds it.
struct FramebufferPairParams {
    RenderWorker* worker = nullptr;
    // Null when the pair's framebuffer could not be made: the pair is then
    // skipped with one line.
    const RenderFramebufferEntry* framebufferEntry = nullptr;
    const Workload* workload = nullptr;
    std::uint32_t pairIndex = 0;
    std::uint32_t nativeWidth = 0; // console pixels
    std::uint32_t nativeHeight = 0;
    std::uint32_t targetWidth = 0; // the target's scaled size
    std::uint32_t targetHeight = 0;
    // Its specialized shaders, else its ubershader, draw; the ubershader's
    // layout and noise pipelines serve every draw.
    const RasterShaderCache* shaderCache = nullptr;
    std::array<float, 4> resolutionScale{1.0f, 1.0f, 1.0f, 1.0f};
    float consoleAspect = 4.0f / 3.0f;
    float targetAspect = 4.0f / 3.0f;
    float extendedAspect = 0.0f;         // 0..1
    float horizontalMisalignment = 0.0f; // whole target pixels
    bool ubershadersOnly = false;
    bool postBlendNoise = false;
    bool postBlendNoiseNegative = false;
    std::uint32_t maxDrawCalls = std::numeric_limits<std::uint32_t>::max();
};

} // namespace Plix
