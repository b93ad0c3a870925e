/*
 * Declares the free functions that the geometry microcodes' command tables point at. They fall
 * into three groups: those both families share, those of the first family only, and those of the
 * second. Every handler has the same shape: the State to act on, and the current command pointer
 * passed by reference. That common shape lets a table store any of them and lets the walk call
 * them all alike. Because the pointer is a reference, a handler can move it, and the walk
 * continues from wherever the handler left it.
 */
#pragma once
// The handlers of the geometry microcodes' command tables (gbi_commands.h).
// Each decodes its command's fields and calls the RSP, the RDP, the State or
// the interpreter; none keeps state of its own.

#include "interpret/display_list.h"

namespace Plix {

// A declaration is enough here, because every handler takes State by reference. Only the files
// that define the handlers need its full definition.
class State;

// Shared by both families.
void ucodeNoOp(State& state, DisplayList*& command);
void ucodeDisplayList(State& state, DisplayList*& command);
void ucodeEndDisplayList(State& state, DisplayList*& command);
void ucodeRDPHalf1(State& state, DisplayList*& command);
void ucodeRDPHalf2(State& state, DisplayList*& command);
void ucodeLoadUCode(State& state, DisplayList*& command);
void ucodeSetTextureImage(State& state, DisplayList*& command);
void ucodeSetDepthImage(State& state, DisplayList*& command);
void ucodeSetColorImage(State& state, DisplayList*& command);

// The first family.
void f3dMatrix(State& state, DisplayList*& command);
void f3dMoveMem(State& state, DisplayList*& command);
void f3dVertex(State& state, DisplayList*& command);
void f3dQuad(State& state, DisplayList*& command);
void f3dClearGeometryMode(State& state, DisplayList*& command);
void f3dSetGeometryMode(State& state, DisplayList*& command);
void f3dSetOtherModeL(State& state, DisplayList*& command);
void f3dSetOtherModeH(State& state, DisplayList*& command);
void f3dTexture(State& state, DisplayList*& command);
void f3dMoveWord(State& state, DisplayList*& command);
void f3dPopMatrix(State& state, DisplayList*& command);
void f3dTriangle1(State& state, DisplayList*& command);
void f3dTriangle4(State& state, DisplayList*& command);
void f3dpdVertex(State& state, DisplayList*& command);
void f3dpdVertexColorBase(State& state, DisplayList*& command);
void waveRaceVertex(State& state, DisplayList*& command);
void waveRaceTriangle2(State& state, DisplayList*& command);
void waveRaceQuad(State& state, DisplayList*& command);
void waveRaceTriangle1(State& state, DisplayList*& command);
void f3dexVertex(State& state, DisplayList*& command);
void f3dexBranchZ(State& state, DisplayList*& command);
void f3dexTriangle2(State& state, DisplayList*& command);
void f3dexModifyVertex(State& state, DisplayList*& command);
void f3dexQuad(State& state, DisplayList*& command);
void f3dexTriangle1(State& state, DisplayList*& command);

// The second family.
void f3dex2Vertex(State& state, DisplayList*& command);
void f3dex2Triangle1(State& state, DisplayList*& command);
void f3dex2MatrixRebuild(State& state, DisplayList*& command);
void f3dex2Texture(State& state, DisplayList*& command);
void f3dex2PopMatrix(State& state, DisplayList*& command);
void f3dex2GeometryMode(State& state, DisplayList*& command);
void f3dex2Matrix(State& state, DisplayList*& command);
void f3dex2MoveWord(State& state, DisplayList*& command);
void f3dex2MoveMem(State& state, DisplayList*& command);
void f3dex2SetOtherModeL(State& state, DisplayList*& command);
void f3dex2SetOtherModeH(State& state, DisplayList*& command);
void f3dex2SetOtherMode(State& state, DisplayList*& command);
void f3dzex2BranchW(State& state, DisplayList*& command);

} // namespace Plix
