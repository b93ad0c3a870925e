// The triangles of every microcode family and the projection records they
// are drawn under: each triangle joins the draw call under construction after
// the framebuffer pair, the projection and the draw state are made current,
// and its screen area grows the pair's drawn areas.

#include <algorithm>
#include <cmath>
#include <optional>

#include "app/workload.h"
#include "interpret/rsp.h"
#include "interpret/state.h"

namespace Plix {

namespace {

// Only triangles drawn with this other-mode bit set grow the pair's depth draw area.
constexpr std::uint32_t depthUpdateBit = 0x20; // of other-mode low

// The triangle's box in 10.2 units, or nothing when a position is not finite
// (a vertex with clip w 0).
std::optional<FixedRect> triangleBox(const Float4& p0, const Float4& p1, const Float4& p2) {
    // Each vertex contributes a box from x * 4 to ceil(x) * 4. For example, x = 10.5 spans 42 to
    // 44, and a whole x = 10 collapses to 40.
    FixedRect box;
    for (const Float4* p : {&p0, &p1, &p2}) {
        if (!std::isfinite(p->x) || !std::isfinite(p->y)) return std::nullopt;
        box.merge(FixedRect(saturatingInt32(double(p->x) * 4.0), saturatingInt32(double(p->y) * 4.0),
                            saturatingInt32(std::ceil(double(p->x)) * 4.0),
                            saturatingInt32(std::ceil(double(p->y)) * 4.0)));
    }
    return box;
}

} // namespace

std::uint32_t RSP::projectionKind() const {
    const Matrix& projection = projectionTop().projection;
    // A zero at (3, 3) together with a non-negligible (1, 1) counts as perspective; every other
    // matrix is orthographic.
    return (projection.at(3, 3) == 0.0f && std::fabs(projection.at(1, 1)) > 1e-6f) ? Projection::Perspective
                                                                                   : Projection::Orthographic;
}

void RSP::drawIndexedTriangle(std::uint32_t a, std::uint32_t b, std::uint32_t c, bool raw) {
    const std::uint32_t mode = geometryMode();
    // With both cull bits set, every triangle is dropped before any state is touched.
    if ((mode & cullBothMask) == cullBothMask && cullBothMask != 0) return;

    Workload& workload = *state->workload;
    DrawData& data = workload.drawData;
    // A triangle on an entry that names no vertex of this frame would read
    // past the vertex streams: it is left out.
    const std::size_t vertexTotal = data.vertexWorldIndices.size();
    // When raw is true the numbers are already workload vertex indices; otherwise they are
    // vertex-buffer entries mapped through vertexIndices.
    const auto workloadIndex = [&](std::uint32_t v) -> std::optional<std::uint32_t> {
        if (raw) return v;
        if (v >= vertexCount) return std::nullopt;
        return vertexIndices[v];
    };
    for (std::uint32_t v : {a, b, c}) {
        const std::optional<std::uint32_t> index = workloadIndex(v);
        // All three corners are checked before any state changes, so a rejected triangle leaves
        // the draw call untouched.
        if (!index || *index >= vertexTotal) return;
    }

    state->rdp.checkFramebufferPair();

    const std::uint32_t kind = projectionKind();
    FramebufferPair& pair = workload.framebufferPairs[workload.currentFramebufferPairIndex()];
    // When the current pair has not yet recorded this view/projection index and kind, the open
    // draw call is flushed before a new projection slot is added, so earlier triangles keep their
    // own slot.
    if (!pair.findLastProjection(static_cast<std::uint32_t>(viewProjIndex), kind)) {
        state->flush();
        addProjection(kind);
    }

    DrawCall& drawCall = state->drawCall;
    // The texture settings are compared with the open draw call. Only a difference marks the
    // attribute, which may flush on the next line.
    if (drawCall.textureOn != textureOn || drawCall.textureTile != textureTile ||
        drawCall.textureLevels != textureLevels) {
        drawCall.textureOn = textureOn;
        drawCall.textureTile = textureTile;
        drawCall.textureLevels = textureLevels;
        state->markAttributeChanged(DrawAttribute::Texture);
    }
    if (state->flushIfAttributesChanged()) state->applyChangedAttributes();

    // Swapping the first and last corners reverses the winding, so front-face culling is expressed
    // as back-face culling.
    if (cullFrontMask != 0 && (mode & cullBothMask) == cullFrontMask) std::swap(a, c);

    std::array<std::uint32_t, 3> indices{};
    const std::array<std::uint32_t, 3> entries{a, b, c};
    for (std::size_t i = 0; i < 3; i++) {
        indices[i] = *workloadIndex(entries[i]);
        // Marks the buffer entry as drawn, so modifyVertex duplicates the vertex instead of
        // changing what this triangle already references.
        if (!raw) usedVertices.set(entries[i]);
    }

    for (std::uint32_t index : indices) {
        state->rdp.extendTileBounds(data.texcoords[2 * index], data.texcoords[2 * index + 1]);
        data.faceIndices.push_back(index);
        const std::uint16_t world = data.vertexWorldIndices[index];
        // The draw call's span of world transforms covers every vertex it draws.
        drawCall.minTransformIndex = std::min(drawCall.minTransformIndex, world);
        drawCall.maxTransformIndex = std::max(drawCall.maxTransformIndex, world);
    }

    const Float4& p0 = data.screenPositions[indices[0]];
    const Float4& p1 = data.screenPositions[indices[1]];
    const Float4& p2 = data.screenPositions[indices[2]];
    // Twice the signed area. For p0 = (0, 0), p1 = (1, 0) and p2 = (0, 1), the result is 0 * 0 - 1
    // * 1 = -1, so this winding counts as a back face when a cull mode is set.
    const float area = (p1.y - p0.y) * (p2.x - p0.x) - (p2.y - p0.y) * (p1.x - p0.x);
    const FixedRect& scissor = state->rdp.scissorStack.top().rect;
    // A back face under a cull mode is drawn (the GPU culls it) but covers
    // nothing; a NaN area covers nothing either.
    if (((mode & cullBothMask) == 0 || area >= 0.0f) && !scissor.isNull()) {
        pair.scissorUnion.merge(scissor);
        if (const std::optional<FixedRect> box = triangleBox(p0, p1, p2)) {
            // A box that could not be built, or one outside the scissor, still counts the triangle
            // but adds no drawn area.
            const FixedRect drawn = box->intersection(scissor);
            if (!drawn.isNull()) {
                pair.colorDrawArea.merge(drawn);
                if ((otherModeLow() & depthUpdateBit) != 0) pair.depthDrawArea.merge(drawn);
            }
        }
    }

    drawCall.triangleCount++;
}

void RSP::addProjection(std::uint32_t kind) {
    Workload& workload = *state->workload;
    DrawData& data = workload.drawData;
    // A pending transform group of the second stack is appended first, so the projection record
    // below can name it.
    if (transformGroupsB.pending) {
        transformGroupsB.recordedIndex = static_cast<std::uint32_t>(data.transformGroups.size());
        data.transformGroups.push_back(transformGroupsB.top());
        transformGroupsB.pending = false;
    }

    // When neither the projection nor the viewport changed, viewProjIndex keeps naming the last
    // record and only a pair slot is added.
    if (projectionChanged || viewportChanged) {
        const ProjectionLevel& projection = projectionTop();
        viewProjIndex = static_cast<std::int16_t>(data.viewEstimates.size());
        workload.transformsByAddress.insert(
            {projection.physicalAddress, static_cast<std::uint32_t>(data.viewProjTransformGroups.size())});
        // The estimates and the combined transform have the inverse corrections multiplied in
        // front, removing the correction from what is recorded.
        data.viewEstimates.push_back(viewCorrectionInverse * projection.view);
        data.projectionEstimates.push_back(projectionCorrectionInverse * projection.projection);
        data.viewProjTransforms.push_back(correctionInverse * projection.loaded);
        data.viewProjTransformGroups.push_back(transformGroupsB.recordedIndex);
        data.rspViewports.push_back(viewportTop());
        data.viewportOrigins.push_back(static_cast<std::int16_t>(viewportOrigins[viewportLevel - 1]));
        data.clipRatios.push_back(clipRatios);
        projectionChanged = false;
        viewportChanged = false;
    }

    FramebufferPair& pair = workload.framebufferPairs[workload.currentFramebufferPairIndex()];
    projectionSlot = static_cast<std::int32_t>(pair.addProjection(static_cast<std::uint32_t>(viewProjIndex), kind));
}

void RSP::markVertexBegin(std::uint32_t entry) {
    // The marker is a degenerate triangle with all three corners on one vertex, drawn with
    // vertexSpanKind set to 1. Marking the extended attribute before and after gives the marker
    // its own draw state. An entry beyond the buffer is recorded as workload vertex 0.
    vertexSpanKind = 1;
    vertexSpanVertex = entry < vertexCount ? vertexIndices[entry] : 0;
    state->markAttributeChanged(DrawAttribute::Extended);
    drawIndexedTriangle(entry, entry, entry, false);
    vertexSpanKind = 0;
    state->markAttributeChanged(DrawAttribute::Extended);
}

void RSP::markVertexEnd() {
    // Reuses the workload index saved by markVertexBegin, with raw set, so the end marker names
    // the same vertex even if the entry was loaded again since.
    vertexSpanKind = 2;
    state->markAttributeChanged(DrawAttribute::Extended);
    drawIndexedTriangle(vertexSpanVertex, vertexSpanVertex, vertexSpanVertex, true);
    vertexSpanKind = 0;
    state->markAttributeChanged(DrawAttribute::Extended);
}

} // namespace Plix
