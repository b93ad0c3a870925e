/*
 * Turns a recorded frame's records into the inspector's view lines, one public function per node
 * kind. File-local helpers cover the repeated parts: tile descriptors, matrices, coordinates and
 * framebuffer operations. Each function closes every indent it opens before returning, because the
 * drawer treats the deeper-indented lines after a tree node as that node's contents. Per-draw-call
 * data lives in the workload's DrawData arrays, reached through start indices and counts on the
 * DrawCall or through the projection's transformIndex. List entries push their node and button ids
 * under their list index so repeated labels stay distinct.
 */
#include "state_views/state_views.h"

#include <algorithm>
#include <cmath>

#include "app/vi.h"
#include "app/workload.h"
#include "inspector_text/combiner_formula.h"
#include "inspector_text/draw_attribute_name.h"
#include "interpret/combiner.h"
#include "state_views/state_view_names.h"
#include "targets/pixel_conversions.h"
#include "targets/tile_copy.h"

namespace Plix {

namespace {

// Keeps `count` bits starting at bit `first`, and count must be below 32. For example,
// bits(vi.status, 8, 2) gives the anti-aliasing mode from bits 8 and 9.
std::uint32_t bits(std::uint32_t value, int first, int count) { return (value >> first) & ((1u << count) - 1u); }
std::uint32_t bit(std::uint32_t value, int index) { return (value >> index) & 1u; }

// Prints the label as its own line and the name as same-line text after it, so the drawer shows
// both on one row.
void labelled(ViewLineBuilder& out, const char* label, const std::string& name) {
    out.text("%s", label);
    out.sameLine(name);
}

// Prints the four rows in order, each read across its four columns with at(r, c).
void matrixLines(ViewLineBuilder& out, const Matrix& m) {
    for (int r = 0; r < 4; r++)
        out.text("%f %f %f %f", m.at(r, 0), m.at(r, 1), m.at(r, 2), m.at(r, 3));
}

// Indents the four fields of a burst register under the caller's label. H sync width is in bits
// 0-7, colour width in 8-15, V sync width in 16-19 and colour start in 20-29. Both Burst and V
// Burst use it.
void burstLines(ViewLineBuilder& out, std::uint32_t burst) {
    out.indent();
    out.text("H Sync Width: %u", bits(burst, 0, 8));
    out.text("Color Width: %u", bits(burst, 8, 8));
    out.text("V Sync Width: %u", bits(burst, 16, 4));
    out.text("Color Start: %u", bits(burst, 20, 10));
    out.unindent();
}

// Shows a raw coordinate and, in brackets, that value times 0.25, treating the low two bits as
// quarters; 34 prints as "34 (8.50)".
void coordinateLine(ViewLineBuilder& out, const char* label, std::uint16_t value) {
    out.text("%s %u (%0.2f)", label, unsigned(value), value * 0.25);
}

// Holds the lines shared by a load operation's tile and a draw call's texture tile, so both show
// their descriptors the same way.
void tileDescriptorLines(ViewLineBuilder& out, const TileDescriptor& tile) {
    labelled(out, "Addressing S", textureAddressingName(tile.cms));
    labelled(out, "Addressing T", textureAddressingName(tile.cmt));
    out.text("Mask S %u", unsigned(tile.masks));
    out.text("Mask T %u", unsigned(tile.maskt));
    out.text("Shift S %u", unsigned(tile.shifts));
    out.text("Shift T %u", unsigned(tile.shiftt));
    coordinateLine(out, "Upper left S", tile.uls);
    coordinateLine(out, "Upper left T", tile.ult);
    coordinateLine(out, "Lower right S", tile.lrs);
    coordinateLine(out, "Lower right T", tile.lrt);
    labelled(out, "Color format:", imageFormatName(tile.fmt));
    labelled(out, "Pixel size:", pixelSizeName(tile.siz));
    out.text("Line %u", unsigned(tile.line));
    out.text("TMEM %u", unsigned(tile.tmem));
    out.text("Palette %u", unsigned(tile.palette));
}

// Prints the operation's type name and then the fields of the union member for that type. Any
// other type prints only "Unknown" and reads no member.
void operationLines(ViewLineBuilder& out, const FramebufferOperation& operation) {
    switch (operation.type) {
    case FramebufferOperation::Type::WriteChanges:
        out.text("WriteChanges");
        out.text("Address: 0x%08X", operation.writeChanges.address);
        out.text("Tile ID: %llu", (unsigned long long)operation.writeChanges.storageId);
        break;
    case FramebufferOperation::Type::CreateTileCopy: {
        const auto& create = operation.createTileCopy;
        out.text("CreateTileCopy");
        out.text("Address (Operation): 0x%08X", create.address);
        out.text("Tile ID: %llu", (unsigned long long)create.tileCopyId);
        out.text("Address (Tile): 0x%08X", create.tile.address);
        out.text("Left: %u", create.tile.left);
        out.text("Top: %u", create.tile.top);
        out.text("Right: %u", create.tile.right);
        out.text("Bottom: %u", create.tile.bottom);
        labelled(out, "Pixel Size:", pixelSizeName(create.tile.siz));
        labelled(out, "Pixel Format:", imageFormatName(create.tile.fmt));
        break;
    }
    case FramebufferOperation::Type::ReinterpretTile: {
        const auto& r = operation.reinterpretTile;
        out.text("ReinterpretTile");
        out.text("Source Tile ID: %llu", (unsigned long long)r.srcTileCopyId);
        labelled(out, "Source Pixel Size:", pixelSizeName(r.srcSiz));
        labelled(out, "Source Pixel Format:", imageFormatName(r.srcFmt));
        out.text("Destination Tile ID: %llu", (unsigned long long)r.dstTileCopyId);
        labelled(out, "Destination Pixel Size:", pixelSizeName(r.dstSiz));
        labelled(out, "Destination Pixel Format:", imageFormatName(r.dstFmt));
        out.text("UL Scale S: %d", int(r.ulScaleS));
        out.text("UL Scale T: %d", int(r.ulScaleT));
        out.text("Texel Shift: %u %u", r.texelShift[0], r.texelShift[1]);
        out.text("Texel Mask: 0x%X 0x%X", r.texelMask[0], r.texelMask[1]);
        out.text("TLUT Hash: 0x%016llx", (unsigned long long)r.tlutHash);
        break;
    }
    default:
        out.text("Unknown");
        break;
    }
}

// Only perspective and orthographic projections carry transform data. Other types, such as
// Rectangle, are shown from the raw triangle arrays instead.
bool isTransformed(const Projection& projection) {
    return projection.type == Projection::Perspective || projection.type == Projection::Orthographic;
}

// Walks the face indices from faceIndexStart, three per triangle, and stops early at the end of
// faceIndices. Each face index names a vertex whose data sits in per-vertex arrays with strides of
// 3 position floats, 2 texcoords and 4 colour bytes. A start of 10 with 2 triangles prints entries
// 10 to 15.
void vertexContents(ViewLineBuilder& out, const DrawData& data, const DrawCall& drawCall) {
    const std::uint32_t end = drawCall.faceIndexStart + 3 * drawCall.triangleCount;
    for (std::uint32_t m = drawCall.faceIndexStart; m < end && m < data.faceIndices.size(); m++) {
        const std::uint32_t v = data.faceIndices[m];
        const float* p = &data.positions[3 * v];
        const float* tc = &data.texcoords[2 * v];
        const std::uint8_t* c = &data.colors[4 * v];
        const Float4& tf = data.clipPositions[v];
        const Float4& scr = data.screenPositions[v];
        out.text("#%u: INDEX %u POS %0.2f %0.2f %0.2f TC %0.2f %0.2f NORM/COL %u %u %u %u VIEWPROJ %u WORLD %u FOG %u "
                 "LIGHT %u/%u LOOKAT %u POS_TF %0.2f %0.2f %0.2f %0.2f POS_SCR %0.2f %0.2f %0.4f",
                 m, v, p[0], p[1], p[2], tc[0], tc[1], unsigned(c[0]), unsigned(c[1]), unsigned(c[2]), unsigned(c[3]),
                 unsigned(data.vertexViewProjIndices[v]), unsigned(data.vertexWorldIndices[v]),
                 unsigned(data.vertexFogIndices[v]), unsigned(data.vertexLightIndices[v]),
                 unsigned(data.vertexLightCounts[v]), unsigned(data.vertexLookAtValues[v]), tf.x, tf.y, tf.z, tf.w,
                 scr.x, scr.y, scr.z);
    }
}

// Prints one world matrix with its two addresses, its transform group and its rows. `index` must
// be below worldTransforms.size(), which appendDrawCallView checks before each call.
void modelMatrix(ViewLineBuilder& out, const DrawData& data, std::uint32_t index, const char* which) {
    out.text("%s matrix segmented address: 0x%08X", which, data.worldSegmentedAddresses[index]);
    out.text("%s matrix physical address: 0x%08X", which, data.worldPhysicalAddresses[index]);
    out.text("%s matrix group:", which);
    out.indent();
    appendTransformGroupLine(out, data.transformGroups[data.worldTransformGroups[index]]);
    out.unindent();
    out.text("%s matrix:", which);
    out.indent();
    matrixLines(out, data.worldTransforms[index]);
    out.unindent();
}

// Raw triangles store one entry per corner: positions in fours, texcoords in twos and colours in
// fours. The loop runs from rawTriangleStart over three corners per triangle. It also stops once a
// corner's last position value, at 4m+3, would pass the end of rawPositions; with 8 floats stored,
// only corners 0 and 1 print.
void triangleContents(ViewLineBuilder& out, const DrawData& data, const DrawCall& drawCall) {
    const std::uint32_t end = drawCall.rawTriangleStart + 3 * drawCall.triangleCount;
    for (std::uint32_t m = drawCall.rawTriangleStart; m < end && 4 * m + 3 < data.rawPositions.size(); m++) {
        const float* p = &data.rawPositions[4 * m];
        const float* tc = &data.rawTexcoords[2 * m];
        const float* c = &data.rawColors[4 * m];
        out.text("#%u: POS %0.3f %0.3f %0.3f %0.3f TC %0.3f %0.3f COL %0.3f %0.3f %0.3f %0.3f", m, p[0], p[1], p[2],
                 p[3], tc[0], tc[1], c[0], c[1], c[2], c[3]);
    }
}

// Shows one load as a node whose id is pushed under the list index m, so several loads with the
// same label stay distinct. The type name joins the "Type:" line through sameLine. An unknown type
// leaves that line bare with no corner lines.
void loadOperationLines(ViewLineBuilder& out, const LoadOperation& load, std::uint32_t m) {
    out.node(int(m), "Load operation", "Load operation #%d:", int(m));
    out.indent();
    out.text("Texture");
    out.indent();
    out.text("Address: 0x%08X", load.texture.address);
    labelled(out, "Color format:", imageFormatName(load.texture.fmt));
    labelled(out, "Pixel size:", pixelSizeName(load.texture.siz));
    out.text("Width: %u", unsigned(load.texture.width));
    out.unindent();
    out.text("Tile");
    out.indent();
    tileDescriptorLines(out, load.tile);
    out.unindent();
    out.text("Operation");
    out.indent();
    out.text("Type:");
    // For a Block load, lrt holds the DXT value rather than a coordinate, so it is printed raw
    // instead of in quarters.
    const auto corners = [&](bool dxt) {
        out.text("Tile #%u", unsigned(load.tileIndex));
        coordinateLine(out, "Upper left S", load.uls);
        coordinateLine(out, "Upper left T", load.ult);
        coordinateLine(out, "Lower right S", load.lrs);
        if (dxt)
            out.text("DXT %u", unsigned(load.lrt));
        else
            coordinateLine(out, "Lower right T", load.lrt);
    };
    switch (load.type) {
    case LoadOperation::Type::TLUT:
        out.sameLine("TLUT");
        corners(false);
        break;
    case LoadOperation::Type::Block:
        out.sameLine("Block");
        corners(true);
        break;
    case LoadOperation::Type::Tile:
        out.sameLine("Tile");
        corners(false);
        break;
    default:
        break;
    }
    out.unindent();
    out.unindent();
}

// Shows one texture tile as a node under index m. A tile marked fromTileCopy is looked up in
// tileCopies by its hash, and shows nothing more when the copy is gone. Any other tile gets the
// texture replacement panel for its hash instead. The Dump TMEM button carries m as its pushed id,
// so the pressed line says which tile it belongs to.
void tileLines(ViewLineBuilder& out, const DrawCallTile& tile, std::uint32_t m,
               const std::map<std::uint64_t, TileCopy>& tileCopies) {
    out.node(int(m), "Texture tile", "Texture tile #%d:", int(m));
    out.indent();
    tileDescriptorLines(out, tile.tile);
    out.text("Sample Width %u", unsigned(tile.sampleWidth));
    out.text("Sample Height %u", unsigned(tile.sampleHeight));
    const TexcoordBounds& bounds = tile.texcoordBounds;
    // Bounds are printed only when both axes have min at or below max; otherwise neither line
    // appears.
    if (bounds.minS <= bounds.maxS && bounds.minT <= bounds.maxT) {
        out.text("Min Texcoord: %d %d", bounds.minS, bounds.minT);
        out.text("Max Texcoord: %d %d", bounds.maxS, bounds.maxT);
    }
    if (tile.fromTileCopy != 0) {
        const auto found = tileCopies.find(tile.hash);
        if (found != tileCopies.end()) {
            const TileCopy& copy = found->second;
            out.node("Tile Copy", "Tile Copy ID %llu", (unsigned long long)copy.id);
            out.indent();
            out.text("Address %u / 0x%X", copy.address, copy.address);
            out.text("Left %u", copy.sourceLeft);
            out.text("Top %u", copy.sourceTop);
            out.text("Width %u", copy.width);
            out.text("Height %u", copy.height);
            out.unindent();
        }
    } else {
        out.replacementPanel(tile.hash);
    }
    out.button(int(m), "Dump TMEM");
    out.unindent();
}

void colorLine(ViewLineBuilder& out, const char* label, float r, float g, float b, float a) {
    out.text("%s: %f %f %f %f", label, r, g, b, a);
}

} // namespace

// Prints one line for a transform group: its id in hex, then each flag or count as an unsigned
// number, so the line can sit inside any indented block.
void appendTransformGroupLine(ViewLineBuilder& out, const TransformGroup& g) {
    out.text(
        "0x%08X (POS %u ROT %u SCA %u SKEW %u PERSP %u VERT %u TC %u TILE %u LOOKAT %u ORDER %u ASPECT %u EDIT %u)",
        g.id, unsigned(g.position), unsigned(g.rotation), unsigned(g.scale), unsigned(g.skew), unsigned(g.perspective),
        unsigned(g.vertex), unsigned(g.texcoord), unsigned(g.tile), unsigned(g.lookAt), unsigned(g.order),
        unsigned(g.aspect), unsigned(g.edit));
}

// Indents the whole view one level below the caller's node, and the status bits one level more.
// Each indent is matched by an unindent before returning. The status fields come from bits 0 to 16
// of the status word; a status whose low two bits are 3 shows the type TYPE_32_BIT.
void appendVIView(ViewLineBuilder& out, const VI& vi) {
    out.indent();
    out.text("Status:");
    out.indent();
    labelled(out, "Type:", viTypeName(bits(vi.status, 0, 2)));
    out.text("Gamma Dither Enable: %u", bit(vi.status, 2));
    out.text("Gamma Correction Enable: %u", bit(vi.status, 3));
    out.text("Divot Enable: %u", bit(vi.status, 4));
    out.text("V Bus Clock Enable: %u", bit(vi.status, 5));
    out.text("Serrate: %u", bit(vi.status, 6));
    out.text("Test Mode: %u", bit(vi.status, 7));
    labelled(out, "Anti-Aliasing Mode:", viAntiAliasingName(bits(vi.status, 8, 2)));
    out.text("Reserved: %u", bit(vi.status, 10));
    out.text("Diagnostics: %u", bit(vi.status, 11));
    out.text("Pixel Advance: %u", bits(vi.status, 12, 4));
    out.text("Dither Filter: %u", bit(vi.status, 16));
    out.unindent();
    out.text("Origin: %u / 0x%X", vi.origin, vi.origin);
    out.text("Width: %u", vi.width);
    out.text("Intr: %u", vi.vIntr);
    out.text("V Current Line: %u", vi.vCurrent);
    out.text("Burst:");
    burstLines(out, vi.burst);
    out.text("V Sync: %u", vi.vSync);
    out.text("H Sync:");
    out.indent();
    // H Sync keeps its count in bits 0-11 and its leap field in bits 16-20.
    out.text("H Sync: %u", bits(vi.hSync, 0, 12));
    out.text("Leap: %u", bits(vi.hSync, 16, 5));
    out.unindent();
    out.text("Leap:");
    out.indent();
    // Leap A comes from the upper half-word and Leap B from the lower, each 12 bits wide.
    out.text("Leap A: %u", bits(vi.leap, 16, 12));
    out.text("Leap B: %u", bits(vi.leap, 0, 12));
    out.unindent();
    out.text("H Region:");
    out.indent();
    // Start and end share one register, with start in bits 16-25 and end in bits 0-9; V Region
    // below uses the same split.
    out.text("H Start: %u", bits(vi.hStart, 16, 10));
    out.text("H End: %u", bits(vi.hStart, 0, 10));
    out.unindent();
    out.text("V Region:");
    out.indent();
    out.text("V Start: %u", bits(vi.vStart, 16, 10));
    out.text("V End: %u", bits(vi.vStart, 0, 10));
    out.unindent();
    out.text("V Burst:");
    burstLines(out, vi.vBurst);
    out.text("X Transform:");
    out.indent();
    out.text("X Scale: %f", vi.xScaleInverse());
    out.text("X Offset: %f", vi.xOffset());
    out.unindent();
    out.text("Y Transform:");
    out.indent();
    out.text("Y Scale: %f", vi.yScaleInverse());
    out.text("Y Offset: %f", vi.yOffset());
    out.unindent();
    out.unindent();
}

// Lists the pair's display-list position, its flush reason and its colour and depth images. The
// draw areas are printed raw, not divided into quarters.
void appendFramebufferPairView(ViewLineBuilder& out, const FramebufferPair& pair) {
    out.text("Display List Address: 0x%08X", pair.displayListAddress);
    out.text("Display List Counter: %llu", (unsigned long long)pair.displayListCounter);
    labelled(out, "Flush Reason:", flushReasonText(pair.flushReason));
    out.empty();
    out.text("Color:");
    out.indent();
    out.text("Address: %u / 0x%X", pair.colorAddress, pair.colorAddress);
    labelled(out, "Color format:", imageFormatName(pair.colorFormat));
    labelled(out, "Pixel size:", pixelSizeName(pair.colorPixelSize));
    out.text("Width: %u", unsigned(pair.colorWidth));
    out.unindent();
    out.text("Depth:");
    out.indent();
    out.text("Address: %u / 0x%X", pair.depthAddress, pair.depthAddress);
    out.text("Read: %d", int(pair.depthRead));
    out.text("Write: %d", int(pair.depthWrite));
    out.unindent();
    const FixedRect& c = pair.colorDrawArea;
    const FixedRect& d = pair.depthDrawArea;
    out.text("Draw Color Area: %d %d %d %d", c.ulx, c.uly, c.lrx, c.lry);
    out.text("Draw Depth Area: %d %d %d %d", d.ulx, d.uly, d.lrx, d.lry);
}

// Only non-empty lists get a node, pushed under 0 for the start list and 1 for the end list, so
// the two can share labels. Inside each list node, every operation gets its own node labelled by
// position, from Operation #0 upward.
void appendFramebufferOperationsView(ViewLineBuilder& out, const FramebufferPair& pair) {
    const std::vector<FramebufferOperation>* lists[2] = {&pair.operationsBefore, &pair.operationsAfter};
    for (int i = 0; i < 2; i++) {
        if (lists[i]->empty()) continue;
        const char* name = i == 0 ? "Framebuffer Operations(Start)" : "Framebuffer Operations(End)";
        out.node(i, name, "%s", name);
        out.indent();
        for (std::size_t m = 0; m < lists[i]->size(); m++) {
            const std::string label = "Operation #" + std::to_string(m);
            out.node(label, "%s", label.c_str());
            out.indent();
            operationLines(out, (*lists[i])[m]);
            out.unindent();
        }
        out.unindent();
    }
}

// Non-transformed projections show only their scissor and a blank line. For the others,
// transformIndex indexes every per-projection array in DrawData, and the caller keeps it in range.
void appendProjectionView(ViewLineBuilder& out, const Workload& workload, const Projection& projection) {
    const FixedRect& s = projection.scissorArea;
    out.text("Scissor: %d %d %d %d", s.ulx, s.uly, s.lrx, s.lry);
    out.empty();
    if (!isTransformed(projection)) return;
    const DrawData& data = workload.drawData;
    const std::uint32_t t = projection.transformIndex;
    const RSPViewport& viewport = data.rspViewports[t];
    out.text("Viewport Scale: %f %f %f", viewport.scale.x, viewport.scale.y, viewport.scale.z);
    out.text("Viewport Translate: %f %f %f", viewport.translate.x, viewport.translate.y, viewport.translate.z);
    const ClipRatios& c = data.clipRatios[t];
    out.text("Viewport Clip Ratios: %d %d %d %d", c[0], c[1], c[2], c[3]);
    // Maps a clip ratio to a screen edge in quarter pixels: translate minus ratio times scale,
    // times four, rounded. With translate 160, scale 160 and ratio -1 this gives 1280; with ratio
    // 1 it gives 0.
    const auto corner = [](float translate, std::int16_t ratio, float scale) {
        return std::int32_t(std::lround((translate - float(ratio) * scale) * 4.0f));
    };
    const float sx = viewport.scale.x, sy = viewport.scale.y;
    const float tx = viewport.translate.x, ty = viewport.translate.y;
    const std::int32_t x0 = corner(tx, c[0], sx), y0 = corner(ty, c[1], sy);
    const std::int32_t x1 = corner(tx, c[2], sx), y1 = corner(ty, c[3], sy);
    // Min and max put the corners in order, since a negative scale or the ratios' signs can swap
    // which edge comes first.
    out.text("Viewport Rect: %d %d %d %d", std::min(x0, x1), std::min(y0, y1), std::max(x0, x1), std::max(y0, y1));
    out.empty();
    out.text("Matrix group:");
    out.indent();
    appendTransformGroupLine(out, data.transformGroups[data.viewProjTransformGroups[t]]);
    out.unindent();
    out.text("View (estimate):");
    out.indent();
    matrixLines(out, data.viewEstimates[t]);
    out.unindent();
    out.empty();
    out.text("Projection (estimate):");
    out.indent();
    matrixLines(out, data.projectionEstimates[t]);
    out.unindent();
    out.empty();
    out.text("Merged projection (RSP):");
    out.indent();
    matrixLines(out, data.viewProjTransforms[t]);
    out.unindent();
    out.empty();
    out.empty();
}

// Shows the blender's two cycles from the other-mode words, with the analysis taken from both
// words joined as high:low. Cycle type in high bits 20-21 gives the cycles used: 0 gives one, 1
// gives two, and copy and fill give none. With force blender (low bit 14) set, every used cycle is
// computed; otherwise one fewer, never below zero. A two-cycle mode without force blender
// therefore shows 2 used and 1 computed.
void appendBlenderView(ViewLineBuilder& out, std::uint32_t low, std::uint32_t high) {
    const BlenderAnalysis analysis = analyzeBlender((std::uint64_t(high) << 32) | low);
    const std::uint32_t cycleType = bits(high, 20, 2);
    const int used = cycleType == 0 ? 1 : cycleType == 1 ? 2 : 0;
    const int computed = bit(low, 14) != 0 ? used : std::max(used - 1, 0);
    out.text("Blender cycles used: %d", used);
    out.text("Blender cycles computed: %d", computed);
    out.text("Blender simple emulation: %d", int(analysis.simpleEmulation));
    if (!analysis.simpleEmulation) out.text("Blender approximation: %d", int(analysis.approximation));
    // Both cycles are always listed. Cycle 0's inputs sit two bits above cycle 1's: P, A, M and B
    // are at bits 30, 26, 22 and 18 for cycle 0, and at 28, 24, 20 and 16 for cycle 1.
    for (int c = 0; c < 2; c++) {
        const int shift = c == 0 ? 2 : 0;
        const std::uint32_t p = bits(low, 28 + shift, 2), a = bits(low, 24 + shift, 2);
        const std::uint32_t m = bits(low, 20 + shift, 2), b = bits(low, 16 + shift, 2);
        out.text("Cycle #%d:", c);
        out.indent();
        out.text("P: %s", blenderColorInputName(p));
        out.text("M: %s", blenderColorInputName(m));
        out.text("A: %s", blenderAlphaInputName(a));
        out.text("B: %s", blenderBInputName(b));
        out.text("Color = (%s * %s + %s * %s)", blenderColorInputName(p), blenderAlphaInputName(a),
                 blenderColorInputName(m), blenderBInputName(b));
        // Only the last computed cycle shows the division by A + B; with no cycle computed, none
        // gets it.
        if (c == computed - 1)
            out.sameLine(std::string(" / (") + blenderAlphaInputName(a) + " + " + blenderBInputName(b) + ")");
        // The per-cycle analysis lines appear only when simpleEmulation is false, like the
        // approximation line above.
        if (!analysis.simpleEmulation) {
            out.text("Passthrough: %d", int(analysis.cycles[c].passthrough));
            out.text("Numerator can overflow: %d", int(analysis.cycles[c].numeratorCanOverflow));
            out.text("Uses framebuffer color: %d", int(analysis.cycles[c].usesFramebufferColor));
        }
        out.unindent();
    }
}

// Builds the draw-call node's contents in a fixed order. First come the mod button, the changed
// attributes and the rectangle fields. Then the geometry, as vertices or as raw triangles,
// followed by loads and tiles. Last come the combiner, both other-mode words, the geometry mode,
// the RDP colours and the shader dump buttons. Buttons carry only their labels; acting on them is
// left to the caller.
void appendDrawCallView(ViewLineBuilder& out, const Workload& workload, const FramebufferPair& pair,
                        const Projection& projection, const DrawCall& drawCall,
                        const std::map<std::uint64_t, TileCopy>& tileCopies) {
    const DrawData& data = workload.drawData;
    out.button("Create draw call mod");
    if (drawCall.changedAttributes != 0) {
        out.text("Draw Attributes Changed");
        out.indent();
        // Each set bit among bits 0 to 27 of changedAttributes lists its attribute's name; a bit
        // with no table entry shows as "Unknown".
        for (std::uint32_t a = 0; a < 28; a++)
            if (bit(drawCall.changedAttributes, int(a)) != 0) out.text("%s", drawAttributeName(a));
        out.unindent();
    }
    if (projection.type == Projection::Rectangle) {
        const FixedRect& r = drawCall.rect;
        out.empty();
        // The rectangle is in quarter units, shown raw and then divided by four.
        out.text("Rect: %d %d %d %d (%0.2f %0.2f %0.2f %0.2f)", r.ulx, r.uly, r.lrx, r.lry, r.ulx * 0.25, r.uly * 0.25,
                 r.lrx * 0.25, r.lry * 0.25);
        // The texture step is printed as the 32-bit pattern of its signed value, so negatives show
        // as large numbers, and then divided by 1024; a step of 1024 shows as 1.000000.
        out.text("Dsdx: %u (%0.6f)", std::uint32_t(std::int32_t(drawCall.dsdx)), drawCall.dsdx / 1024.0);
        out.text("Dtdy: %u (%0.6f)", std::uint32_t(std::int32_t(drawCall.dtdy)), drawCall.dtdy / 1024.0);
    }
    out.empty();
    out.text("Triangle count: %u", drawCall.triangleCount);
    if (isTransformed(projection)) {
        out.text("Face Indices Start: %u", drawCall.faceIndexStart);
        out.node("Vertex contents", "Vertex contents");
        out.indent();
        vertexContents(out, data, drawCall);
        out.unindent();
        out.node("Min/Max model matrix", "Min/Max model matrix: %u/%u", unsigned(drawCall.minTransformIndex),
                 unsigned(drawCall.maxTransformIndex));
        out.indent();
        // Each index is checked against worldTransforms before use, so an out-of-range min or max
        // just leaves its half of the node empty.
        if (drawCall.minTransformIndex < data.worldTransforms.size())
            modelMatrix(out, data, drawCall.minTransformIndex, "Min");
        if (drawCall.maxTransformIndex < data.worldTransforms.size())
            modelMatrix(out, data, drawCall.maxTransformIndex, "Max");
        out.unindent();
        out.empty();
    } else {
        out.node("Triangle contents", "Triangle contents");
        out.indent();
        triangleContents(out, data, drawCall);
        out.unindent();
    }
    // Loads and tiles sit contiguously in DrawData from the draw call's start indices. m is their
    // position within this draw call and becomes their node and button id.
    for (std::uint32_t m = 0; m < drawCall.loadCount; m++)
        loadOperationLines(out, data.loadOperations[drawCall.loadStart + m], m);
    for (std::uint32_t m = 0; m < drawCall.tileCount; m++)
        tileLines(out, data.tiles[drawCall.tileStart + m], m, tileCopies);

    // The low word (a preset's combineL), then the high word with the
    // command's opcode (combineH).
    out.node("Combine", "Combine: %u %u", drawCall.combine.word1, drawCall.combine.word0);
    out.indent();
    // Both combiner cycles are listed whatever the cycle type, cycle 0 first.
    for (std::uint32_t c = 0; c < 2; c++) {
        out.text("Cycle #%u:", c);
        out.indent();
        out.text("Color: %s", colorCombinerFormula(drawCall.combine, c).c_str());
        out.text("Alpha: %s", alphaCombinerFormula(drawCall.combine, c).c_str());
        out.unindent();
    }
    out.unindent();

    // The other-mode fields are cut from fixed bit positions in the low and high words; the
    // blender part reads both words.
    const std::uint32_t low = drawCall.otherMode.low, high = drawCall.otherMode.high;
    out.node("Other mode low", "Other mode low: %u", low);
    out.indent();
    out.text("%s", alphaCompareName(bits(low, 0, 2)));
    out.text("%s", coverageDestinationName(bits(low, 8, 2)));
    out.text("Coverage multiply alpha: %d", int(bit(low, 12)));
    out.text("Alpha coverage select: %d", int(bit(low, 13)));
    out.text("Color on coverage: %d", int(bit(low, 7)));
    out.text("Anti-aliasing enabled: %d", int(bit(low, 3)));
    // Bit 2 selects between the primitive's depth and per-pixel depth.
    out.text("%s", bit(low, 2) != 0 ? "Z source: G_ZS_PRIM" : "Z source: G_ZS_PIXEL");
    out.text("Z compare: %d", int(bit(low, 4)));
    out.text("Z update: %d", int(bit(low, 5)));
    out.text("%s", zModeName(bits(low, 10, 2)));
    out.text("Force blender: %d", int(bit(low, 14)));
    appendBlenderView(out, low, high);
    out.unindent();

    out.node("Other mode high", "Other mode high: %u", high);
    out.indent();
    labelled(out, "Cycle type:", cycleTypeName(bits(high, 20, 2)));
    labelled(out, "Texture filtering:", textureFilterName(bits(high, 12, 2)));
    labelled(out, "Texture detail:", textureDetailName(bits(high, 17, 2)));
    labelled(out, "Texture LUT:", textureLUTName(bits(high, 14, 2)));
    labelled(out, "Alpha Dither:", alphaDitherName(bits(high, 4, 2)));
    labelled(out, "RGB Dither:", rgbDitherName(bits(high, 6, 2)));
    out.text("Combiner key: %s", bit(high, 8) != 0 ? "G_CK_KEY" : "G_CK_NONE");
    out.text("Texture LOD: %s", bit(high, 16) != 0 ? "G_TL_LOD" : "G_TL_TILE");
    out.text("Texture perspective: %s", bit(high, 19) != 0 ? "G_TP_PERSP" : "G_TP_NONE");
    out.unindent();

    const std::uint32_t geometry = drawCall.geometryMode;
    out.node("Geometry mode", "Geometry mode: %u", geometry);
    out.indent();
    out.text("Lighting: %d", int(bit(geometry, 17)));
    out.text("Point lighting: %d", int(bit(geometry, 22)));
    out.text("Texture gen: %d", int(bit(geometry, 18)));
    out.text("Texture gen linear: %d", int(bit(geometry, 19)));
    out.text("Fog: %d", int(bit(geometry, 16)));
    // The cull and smooth-shading bits are picked out by masks stored on the draw call rather than
    // by fixed bit positions.
    out.text("Cull flags: %u", geometry & drawCall.cullMask);
    out.text("Shading: %u", bit(geometry, 2));
    out.text("Shading smooth: %u", (geometry & drawCall.smoothShadingMask) != 0 ? 1u : 0u);
    out.unindent();

    const RDPParams& params = drawCall.rdpParams;
    colorLine(out, "Prim color", params.primColor.x, params.primColor.y, params.primColor.z, params.primColor.w);
    out.text("Prim LOD (Frac/Min): %f %f", params.primLOD[0], params.primLOD[1]);
    out.text("Prim depth (Z/DZ): %f %f", params.primDepth[0], params.primDepth[1]);
    colorLine(out, "Env color", params.envColor.x, params.envColor.y, params.envColor.z, params.envColor.w);
    colorLine(out, "Fog color", params.fogColor.x, params.fogColor.y, params.fogColor.z, params.fogColor.w);
    // For a 32-bit colour image (pixel size 3, G_IM_SIZ_32b in pixelSizeName's table), the whole
    // fill word is unpacked. Any other size uses only the low 16 bits, as one RGBA16 pixel.
    const PixelColor fill =
        pair.colorPixelSize == 3 ? unpackRGBA32(drawCall.fillColor) : unpackRGBA16(drawCall.fillColor & 0xFFFFu);
    colorLine(out, "Fill color", fill[0], fill[1], fill[2], fill[3]);
    colorLine(out, "Blend color", params.blendColor.x, params.blendColor.y, params.blendColor.z, params.blendColor.w);
    const auto& k = params.convertK;
    out.text("Convert K: %d %d %d %d %d %d", k[0], k[1], k[2], k[3], k[4], k[5]);
    out.text("Key center: %f %f %f", params.keyCenter.x, params.keyCenter.y, params.keyCenter.z);
    out.text("Key scale: %f %f %f", params.keyScale.x, params.keyScale.y, params.keyScale.z);
    const FixedRect& s = drawCall.scissor;
    out.text("Scissor: %d %d %d %d", s.ulx, s.uly, s.lrx, s.lry);
    out.text("Scissor Mode: %u", unsigned(drawCall.scissorMode));
    // The two dump buttons end the node; as with every button here, only the label is set and the
    // caller acts on the press.
    out.button("Dump Pixel Shader");
    out.button("Dump Vertex Shader");
}

} // namespace Plix
