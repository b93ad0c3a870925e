/*
 * Empties every per-frame draw-data array, then seeds the transform, viewport and group tables
 * with one neutral entry at index 0. The result is the state a new frame is recorded into.
 */
#include "app/draw_data.h"

namespace Plix {

void DrawData::reset() {
    // clear keeps each vector's capacity, so filling them again next frame need not reallocate.
    positions.clear();
    positionVelocities.clear();
    texcoords.clear();
    texcoordVelocities.clear();
    colors.clear();
    vertexViewProjIndices.clear();
    vertexWorldIndices.clear();
    vertexFogIndices.clear();
    vertexLightIndices.clear();
    vertexLightCounts.clear();
    vertexLookAtValues.clear();
    faceIndices.clear();
    screenModifications.clear();
    clipPositions.clear();
    screenPositions.clear();
    drawCallColors.clear();
    drawCallMaterials.clear();
    shaderDescriptions.clear();
    viewEstimates.clear();
    projectionEstimates.clear();
    viewProjTransforms.clear();
    // Only the inner lists are emptied; the outer container keeps its number of lists.
    for (std::vector<Matrix>& list : interpolatedViewProjections)
        list.clear();
    worldTransforms.clear();
    previousWorldTransforms.clear();
    normalTransforms.clear();
    currentWorldTransforms.clear();
    tileParams.clear();
    interpolatedTileParams.clear();
    tileRecords.clear();
    tiles.clear();
    rspViewports.clear();
    clipRatios.clear();
    viewportOrigins.clear();
    rspFogs.clear();
    rspLights.clear();
    lookAts.clear();
    interpolatedLookAts.clear();
    loadOperations.clear();
    rawPositions.clear();
    rawTexcoords.clear();
    rawColors.clear();
    transformGroups.clear();
    worldTransformGroups.clear();
    viewProjTransformGroups.clear();
    worldSegmentedAddresses.clear();
    worldPhysicalAddresses.clear();
    worldFirstVertices.clear();

    // Index 0 of every transform table is valid from the start, so vertices
    // and projections recorded before the game loads a matrix, a viewport or
    // a group still point at something neutral.
    clipRatios.push_back({1, 1, -1, -1});
    rspViewports.push_back({{1.0f, 1.0f, 1.0f}, {0.0f, 0.0f, 0.0f}});
    viewEstimates.push_back(Matrix::identity());
    projectionEstimates.push_back(Matrix::identity());
    viewProjTransforms.push_back(Matrix::identity());
    worldTransforms.push_back(Matrix::identity());
    transformGroups.push_back(TransformGroup{});
    // World and view-projection group index 0 both refer to the default TransformGroup pushed just
    // above.
    worldTransformGroups.push_back(0);
    viewProjTransformGroups.push_back(0);
    // The address and first-vertex entries for index 0 start at 0, alongside the identity world
    // transform at that index.
    worldSegmentedAddresses.push_back(0);
    worldPhysicalAddresses.push_back(0);
    worldFirstVertices.push_back(0);
    viewportOrigins.push_back(0);
}

} // namespace Plix
