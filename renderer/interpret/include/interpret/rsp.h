#pragma once
// The renderer's model of what the console's geometry microcode keeps between
// commands: segments, the matrix stacks and the combined matrix, viewports,
// geometry and other modes, texture, fog, lookAt and lights, the vertex
// buffer, and the renderer's own extensions (correction matrices, transform
// groups, overrides). The command handlers of every microcode family turn
// their words into these calls; the RSP draws nothing itself.
//
// Matrices are row-major and used with row vectors (render_math.h): p x M,
// and M x N applies M first. Stack levels are 1-based, as the microcode
// counts them; `level` is the current one.
//
// Everything runs on the display-list thread of the owning State; no lock.

#include <array>
#include <bitset>
#include <cstdint>

#include "interpret/display_list.h"
#include "interpret/render_math.h"
#include "interpret/rsp_levels.h"
#include "interpret/rsp_records.h"
#include "interpret/transform_group.h"

namespace Plix {

struct GBI;
class State;

class RSP {
public:
    static constexpr std::int32_t modelViewDepth = 32;
    static constexpr std::int32_t stackDepth = 16; // every other stack but the transform groups
    static constexpr std::uint32_t vertexCount = 256;
    static constexpr std::uint32_t lightSlotCount = 8;

    // Everything zero, then reset (which ends in resetExtended). The family
    // constants stay 0 until a command table is selected.
    explicit RSP(State* state);

    RSP(const RSP&) = delete;
    RSP& operator=(const RSP&) = delete;

    // Before every graphics task: stacks, matrices, viewport, modes, vertices,
    // lights and segments back to the microcode's start, then resetExtended.
    void reset();
    // At construction, in every reset and at the end of every frame: the
    // renderer's own extensions back to their defaults.
    void resetExtended();

    // Takes the family's constants of a newly selected command table.
    void setGBI(const GBI* gbi);

    // Addresses. A segmented address selects a segment with bits 24..27 and
    // offsets it by bits 0..23; with the State's direct addressing an address
    // with bit 31 set is physical. The result keeps bits 3..23 (8-byte
    // aligned, 16 MB), or bits 0..30 for a direct address.
    std::uint32_t fromSegmented(std::uint32_t address) const;
    // The same translation without any mask.
    std::uint32_t fromSegmentedUnaligned(std::uint32_t address) const;
    // `index` 0..15; stored unmasked.
    void setSegment(std::uint32_t index, std::uint32_t address);

    // Matrices. `params` holds the family's projection, load and push bits
    // (projectionMask, loadMask, pushMask). A matrix that leaves guest
    // memory is ignored.
    void matrix(std::uint32_t address, std::uint32_t params);
    // The same with 16 native floats (extended command).
    void matrixFloat(std::uint32_t address, std::uint32_t params);
    void applyMatrix(const Matrix& matrix, std::uint32_t address, std::uint32_t params);
    void popMatrices(std::uint32_t count);
    void pushProjectionMatrix();
    void popProjectionMatrix();
    // Writes two 16-bit halves into the 64-byte fixed-point layout of the
    // modelview top, the projection as loaded or the combined matrix, as the
    // microcode's move-word into its matrix memory does.
    void insertMatrix(std::uint16_t offset, std::uint32_t value);
    // The combined matrix becomes the fixed-point matrix at `address`.
    void forceMatrix(std::uint32_t address);
    void computeModelViewProjection();
    void setModelViewChanged(bool flag);
    // Extended commands: float matrices that correct what the game's view
    // and projection become; every record that depends on them is rebuilt.
    void setViewCorrection(std::uint32_t address);
    void setProjectionCorrection(std::uint32_t address);

    // Viewports. The origin moves a viewport by a share of the colour image's
    // width (origin / 256 of it) when below 2048.
    void setViewport(std::uint32_t address);
    void setViewportWithOrigin(std::uint32_t address, std::uint16_t origin, std::int16_t offsetX, std::int16_t offsetY);
    void setViewportOrigin(std::uint16_t origin, std::int16_t offsetX, std::int16_t offsetY);
    void pushViewport();
    void popViewport();
    // `index` 0..3, others ignored.
    void setClipRatio(std::uint32_t index, std::int16_t value);
    // (ratio, ratio, -ratio, -ratio).
    void setClipRatios(std::int16_t ratio);

    // Geometry mode.
    void setGeometryMode(std::uint32_t bits);
    void clearGeometryMode(std::uint32_t bits);
    void modifyGeometryMode(std::uint32_t mask, std::uint32_t bits);
    void pushGeometryMode();
    void popGeometryMode();

    // Other mode; every change is forwarded to the RDP, which marks it only
    // when its words differ.
    void setOtherMode(std::uint32_t high, std::uint32_t low);
    void setOtherModeL(std::uint32_t length, std::uint32_t shift, std::uint32_t data);
    void setOtherModeH(std::uint32_t length, std::uint32_t shift, std::uint32_t data);
    void pushOtherMode();
    void popOtherMode();

    // `level` is the command's (one less than the level count).
    void setTexture(std::uint8_t tile, std::uint8_t level, std::uint8_t on, std::uint16_t scaleS, std::uint16_t scaleT);
    void setObjRenderMode(std::uint32_t mode);
    // Closes the open draw call when the flag changes.
    void setNoN(std::uint8_t flag);

    void setFog(std::int16_t multiplier, std::int16_t offset);
    // `which` 1: lookAt Y, else lookAt X. The direction is normalized unless
    // it is zero.
    void setLookAt(std::uint32_t which, std::uint32_t address);
    void setLookAtVectors(Float3 x, Float3 y);

    // RDP images inside HLE lists, through the segment table.
    void setColorImage(std::uint8_t fmt, std::uint8_t siz, std::uint16_t width, std::uint32_t address);
    void setTextureImage(std::uint8_t fmt, std::uint8_t siz, std::uint16_t width, std::uint32_t address);
    void setDepthImage(std::uint32_t address);

    // Transform groups (extended commands). Without `edit` the group's id and
    // bytes go to the top of stack B (projections) or A (modelview
    // transforms), pushed first when asked. With `edit` the id is a segmented
    // matrix address, and the editable groups already recorded for
    // transforms from that matrix take the bytes.
    void setTransformGroup(const TransformGroup& group, bool push, bool stackB, bool edit);
    void popTransformGroups(std::uint32_t count, bool stackB);

    // Vertices (rsp_vertices.cpp). A load of `count` vertices into entries
    // [index, index + count) is dropped whole when it does not fit the
    // buffer or leaves guest memory. Each load appends one workload vertex
    // per entry with the indices of the transforms, fog, lights and lookAt in
    // force, recording those that changed first.
    void loadVertices(std::uint32_t address, std::uint32_t count, std::uint32_t index);
    // 12-byte vertices whose colour is a byte offset into the colour table.
    void loadColorIndexedVertices(std::uint32_t address, std::uint32_t count, std::uint32_t index);
    // 24-byte vertices carrying their previous position (extended command).
    void loadVelocityVertices(std::uint32_t address, std::uint32_t count, std::uint32_t index);
    // Entries [first, end) just loaded from `address`: the processing shared
    // by the three loaders, which differ in the vertex size the overrides
    // step by and in who pushes the velocities.
    void processVertices(std::uint32_t address, std::uint32_t first, std::uint32_t end);
    void processColorIndexedVertices(std::uint32_t address, std::uint32_t first, std::uint32_t end);
    void processVelocityVertices(std::uint32_t address, std::uint32_t first, std::uint32_t end);
    void setVertexColorBase(std::uint32_t address);
    // `slot` 0 positions, 1 velocities; others ignored.
    void setVertexOverride(bool enabled, std::uint32_t slot, std::uint32_t bufferAddress, std::uint32_t baseAddress);
    // A vertex already drawn is copied first, so earlier triangles keep it.
    void modifyVertex(std::uint32_t entry, std::uint32_t offset, std::uint32_t value);
    // Moves the walk to the segmented `target` when the entry's depth is
    // beyond `value` (or a switch forces it).
    void branchZ(std::uint32_t target, std::uint32_t entry, std::uint32_t value, DisplayList*& command);
    void branchW(std::uint32_t target, std::uint32_t entry, std::uint32_t value, DisplayList*& command);
    void setAlwaysBranch(bool flag) { alwaysBranch = flag; }

    // Lights (rsp_lights.cpp). Slots above 7 are ignored.
    void setLight(std::uint32_t slot, std::uint32_t address);
    void setLightColor(std::uint32_t slot, std::uint32_t color);
    void setLightCount(std::uint32_t count);
    // The slots in force as workload records, when lights changed.
    void recordLights();

    // Triangles and projections (rsp_triangles.cpp). With `raw` the three
    // are workload vertex indices instead of vertex-buffer entries.
    void drawTriangle(std::uint32_t a, std::uint32_t b, std::uint32_t c) { drawIndexedTriangle(a, b, c, false); }
    void drawIndexedTriangle(std::uint32_t a, std::uint32_t b, std::uint32_t c, bool raw);
    // `kind` 1 perspective, 2 any other projection.
    void addProjection(std::uint32_t kind);
    // The kind of the projection in force.
    std::uint32_t projectionKind() const;
    // The one-vertex draws that open and close a span of draw calls.
    void markVertexBegin(std::uint32_t entry);
    void markVertexEnd();

    ModelViewLevel& modelViewTop() { return modelViewStack[modelViewLevel - 1]; }
    const ModelViewLevel& modelViewTop() const { return modelViewStack[modelViewLevel - 1]; }
    ProjectionLevel& projectionTop() { return projectionStack[projectionLevel - 1]; }
    const ProjectionLevel& projectionTop() const { return projectionStack[projectionLevel - 1]; }
    RSPViewport& viewportTop() { return viewportStack[viewportLevel - 1]; }
    const RSPViewport& viewportTop() const { return viewportStack[viewportLevel - 1]; }
    std::uint32_t geometryMode() const { return geometryModeStack[geometryModeLevel - 1]; }
    std::uint32_t otherModeLow() const { return otherModeStack[otherModeLevel - 1].low; }
    std::uint32_t otherModeHigh() const { return otherModeStack[otherModeLevel - 1].high; }

    State* state;

    std::array<std::uint32_t, 16> segments{};

    std::array<ModelViewLevel, modelViewDepth> modelViewStack{};
    std::int32_t modelViewLevel = 1;
    std::array<ProjectionLevel, stackDepth> projectionStack{};
    std::int32_t projectionLevel = 1;
    // Modelview top x projection as loaded, or a forced matrix.
    Matrix combined;
    bool modelViewChanged = false;
    bool forcedMatrixPending = false;
    bool projectionChanged = false;
    bool inverseValid = false; // the inverse of the projection as loaded

    std::array<RSPViewport, stackDepth> viewportStack{};
    std::array<std::uint16_t, stackDepth> viewportOrigins{}; // per level
    std::int32_t viewportLevel = 1;
    bool viewportChanged = false; // also by clip ratios and pops
    std::array<std::int16_t, 4> clipRatios{};
    // What later viewport commands use.
    std::uint16_t viewportOrigin = 2048;
    std::int16_t viewportOffsetX = 0;
    std::int16_t viewportOffsetY = 0;

    std::array<std::uint32_t, stackDepth> geometryModeStack{};
    std::int32_t geometryModeLevel = 1;
    struct OtherModeLevel {
        std::uint32_t low = 0;
        std::uint32_t high = 0;
    };
    std::array<OtherModeLevel, stackDepth> otherModeStack{};
    std::int32_t otherModeLevel = 1;

    std::uint8_t textureTile = 0;
    std::uint8_t textureLevels = 0; // the command's level + 1
    std::uint8_t textureOn = 0;
    std::uint16_t textureScaleS = 0;
    std::uint16_t textureScaleT = 0;

    float fogMultiplier = 0.0f;
    float fogOffset = 0.0f;
    bool fogChanged = false;

    Float3 lookAtX;
    Float3 lookAtY;
    bool lookAtChanged = false;

    // The console's 16-byte light records in host word order.
    std::array<std::array<std::uint8_t, 16>, lightSlotCount> lights{};
    std::uint32_t lightCount = 0; // the ambient light sits in slot lightCount
    bool lightsChanged = false;

    // The console's 16-byte vertices in host word order, the workload vertex
    // each became, and which of them a triangle used since they were loaded.
    alignas(16) std::array<std::array<std::uint8_t, 16>, vertexCount> vertices{};
    std::array<std::uint32_t, vertexCount> vertexIndices{};
    std::bitset<vertexCount> usedVertices;
    std::uint32_t vertexColorBase = 0;
    std::array<VertexOverride, 2> vertexOverrides{}; // positions, velocities
    bool alwaysBranch = false;

    std::uint32_t objRenderMode = 0;
    // The sprite microcodes' copy of the last object record, and the status
    // words that tell which object textures are already loaded.
    std::array<std::uint8_t, 256> objRecord{};
    std::array<std::uint32_t, 4> objStatus{};

    // The family's constants, from its command table.
    std::uint32_t cullBothMask = 0;
    std::uint32_t cullFrontMask = 0;
    std::uint32_t projectionMask = 0;
    std::uint32_t loadMask = 0;
    std::uint32_t pushMask = 0;
    std::uint32_t shadingSmoothMask = 0;
    std::uint8_t noN = 0; // no near-plane clipping

    // What the vertex and projection paths last recorded into the workload.
    std::int16_t viewProjIndex = 0;
    std::int16_t worldIndex = 0;
    std::int16_t fogIndex = 0;
    std::int16_t lightIndex = 0;
    std::int16_t lookAtIndex = 0;
    std::uint8_t vertexLightCount = 0;
    std::int32_t projectionSlot = -1; // in the current framebuffer pair; -1 none
    std::uint32_t firstLightRecord = 0;
    std::uint32_t lightRecordCount = 0;
    std::uint32_t fogRecordIndex = 0;
    std::uint32_t lookAtRecordIndex = 0;

    // The one-vertex draws that bracket a span of draw calls: kind 0 none, 1
    // begin, 2 end; and the workload vertex the span began on.
    std::uint8_t vertexSpanKind = 0;
    std::uint32_t vertexSpanVertex = 0;

    TransformGroupStack transformGroupsA; // modelview transforms
    TransformGroupStack transformGroupsB; // projections

    // View correction V and projection correction Q, their product P = V x Q,
    // P's upper three rows (for directions), and the inverses.
    Matrix viewCorrection = Matrix::identity();
    Matrix projectionCorrection = Matrix::identity();
    Matrix correction = Matrix::identity();
    MatrixRows3 correctionRows{};
    Matrix viewCorrectionInverse = Matrix::identity();
    Matrix projectionCorrectionInverse = Matrix::identity();
    Matrix correctionInverse = Matrix::identity();

private:
    void forwardOtherMode();
    // P, its rows and its inverse after V or Q changed, and every record
    // built through them marked for rebuilding.
    void updateCorrection();
};

} // namespace Plix
