// The RSP's matrix stacks, the combined matrix and the correction matrices.

#include <cstdint>
#include <cstring>
#include <optional>

#include "interpret/rsp.h"
#include "interpret/state.h"

namespace Plix {

namespace {

// Both matrix layouts take 64 bytes: sixteen 32-bit floats, or sixteen 16-bit integer halves
// followed by sixteen 16-bit fraction halves.
constexpr std::uint32_t matrixBytes = 64;

// Returns nothing when any of the 64 bytes lies outside guest memory, so every caller leaves its
// state untouched on a bad address.
std::optional<Matrix> fixedPointMatrixAt(const GuestMemoryView& memory, std::uint32_t address) {
    const auto bytes = memory.range(address, matrixBytes);
    if (!bytes) return std::nullopt;
    return matrixFromFixedPoint(bytes->data());
}

// The 64 bytes are copied as they lie, so the guest's float order must already match the element
// order of Matrix::m.
std::optional<Matrix> floatMatrixAt(const GuestMemoryView& memory, std::uint32_t address) {
    const auto bytes = memory.range(address, matrixBytes);
    if (!bytes) return std::nullopt;
    Matrix matrix;
    std::memcpy(matrix.m.data(), bytes->data(), matrixBytes);
    return matrix;
}

// One 16-bit half of the 64-byte fixed-point layout: bytes 0..31 hold the
// integer halves of the sixteen elements, bytes 32..63 their fraction halves.
// A half beyond the layout is dropped, as the microcode's matrix memory ends
// there.
void writeFixedPointHalf(Matrix& matrix, std::uint32_t byte, std::uint16_t half) {
    if (byte >= matrixBytes) return;
    // Element index from the byte offset. Byte 6 gives element 3, which is row 0, column 3,
    // integer half. Byte 34 gives (34 % 32) / 2 = 1, which is row 0, column 1, fraction half.
    const auto element = static_cast<int>((byte % 32) / 2);
    if (byte < 32) {
        setMatrixIntegerPart(matrix, element / 4, element % 4, static_cast<std::int16_t>(half));
    } else {
        setMatrixFractionPart(matrix, element / 4, element % 4, half);
    }
}

} // namespace

// Loads the 64-byte fixed-point matrix at the segmented address and hands it to applyMatrix; when
// the 64 bytes are not all in guest memory the command changes nothing.
void RSP::matrix(std::uint32_t address, std::uint32_t params) {
    if (const auto loaded = fixedPointMatrixAt(state->memory, fromSegmented(address))) {
        applyMatrix(*loaded, address, params);
    }
}

void RSP::matrixFloat(std::uint32_t address, std::uint32_t params) {
    if (const auto loaded = floatMatrixAt(state->memory, fromSegmented(address))) {
        applyMatrix(*loaded, address, params);
    }
}

// The matrix either replaces the top level (load) or is multiplied in front of it. With the
// row-vector convention used here, new * old applies the new matrix first.
void RSP::applyMatrix(const Matrix& matrix, std::uint32_t address, std::uint32_t params) {
    const std::uint32_t physical = fromSegmented(address);
    const bool load = (params & loadMask) != 0;
    if ((params & projectionMask) != 0) {
        // Projections have no push: the command always writes the current
        // level.
        ProjectionLevel& level = projectionTop();
        if (load) {
            level.loaded = matrix;
            if (isMixedProjection(matrix)) {
                // The game multiplied its view into the projection.
                const ViewProjection split = splitViewProjection(matrix);
                level.view = split.view;
                level.projection = split.projection;
            } else {
                level.view = Matrix::identity();
                level.projection = matrix;
            }
        } else {
            level.loaded = matrix * level.loaded;
            // A multiplied affine, non-identity matrix is taken as a view step, and anything else
            // as a projection step. loaded always keeps the full product, whatever the split.
            if (isAffineMatrix(matrix) && !isIdentityMatrix(matrix)) {
                level.view = matrix * level.view;
            } else {
                level.projection = matrix * level.projection;
            }
        }
        level.segmentedAddress = address;
        level.physicalAddress = physical;
        projectionChanged = true;
        // Clearing inverseValid makes recordBatchState invert loaded again before it next derives
        // a world transform from a forced combined matrix.
        inverseValid = false;
    } else {
        // A push copies the top level one level up before the multiply, so a later pop restores
        // it. For example, at level 1 the entry stack[0] is copied into stack[1] and the level
        // becomes 2. At full depth the push is skipped and the command overwrites the current top.
        if ((params & pushMask) != 0 && modelViewLevel < modelViewDepth) {
            modelViewStack[modelViewLevel] = modelViewStack[modelViewLevel - 1];
            modelViewLevel++;
        }
        ModelViewLevel& level = modelViewTop();
        level.matrix = load ? matrix : matrix * level.matrix;
        level.segmentedAddress = address;
        level.physicalAddress = physical;
    }
    // Set on both paths, since the combined matrix depends on the modelview and on the
    // projection's loaded matrix.
    modelViewChanged = true;
}

void RSP::popMatrices(std::uint32_t count) {
    // Stops at level 1, so the base level is never popped. A count of 0, or a stack already at its
    // base, leaves modelViewChanged as it was.
    for (std::uint32_t i = 0; i < count && modelViewLevel > 1; i++) {
        modelViewLevel--;
        modelViewChanged = true;
    }
}

void RSP::pushProjectionMatrix() {
    // Refuses to grow past stackDepth. The copy makes the new level start equal to the one below
    // it.
    if (projectionLevel >= stackDepth) return;
    projectionStack[projectionLevel] = projectionStack[projectionLevel - 1];
    projectionLevel++;
}

void RSP::popProjectionMatrix() {
    // The base level is kept. The flags make the next batch rebuild the combined matrix, the
    // projection record and the projection inverse from the uncovered level.
    if (projectionLevel <= 1) return;
    projectionLevel--;
    modelViewChanged = true;
    projectionChanged = true;
    inverseValid = false;
}

void RSP::insertMatrix(std::uint16_t offset, std::uint32_t value) {
    // The offset counts from the combined matrix's place in the microcode's
    // matrix memory: 0x80 bytes after the modelview, 0x40 after the
    // projection.
    std::uint32_t c = (offset + 0x80u) & 0xFFFFu;
    if (c > 0xBF) return;
    Matrix* target = nullptr;
    if (c >= 0x80) {
        target = &combined;
        c -= 0x80;
        // The next batch then derives its world transform from this edited combined matrix instead
        // of recomputing it.
        forcedMatrixPending = true;
    } else if (c >= 0x40) {
        target = &projectionTop().loaded;
        c -= 0x40;
        projectionChanged = true;
        inverseValid = false;
    } else {
        target = &modelViewTop().matrix;
    }
    // The high 16 bits go to byte c and the low 16 bits to c + 2. When c + 2 passes the 64-byte
    // layout, writeFixedPointHalf drops that half.
    writeFixedPointHalf(*target, c, static_cast<std::uint16_t>(value >> 16));
    writeFixedPointHalf(*target, c + 2, static_cast<std::uint16_t>(value));
}

void RSP::forceMatrix(std::uint32_t address) {
    if (const auto forced = fixedPointMatrixAt(state->memory, fromSegmented(address))) {
        // Clearing modelViewChanged keeps the next batch from rebuilding the combined matrix out
        // of the stacks over the forced one.
        combined = *forced;
        modelViewChanged = false;
        forcedMatrixPending = true;
    }
}

void RSP::computeModelViewProjection() {
    // Modelview first, then the projection's full loaded matrix, matching the product
    // recordBatchState builds.
    combined = modelViewTop().matrix * projectionTop().loaded;
    modelViewChanged = false;
    forcedMatrixPending = false;
}

void RSP::setModelViewChanged(bool flag) { modelViewChanged = flag; }

void RSP::setViewCorrection(std::uint32_t address) {
    if (const auto loaded = floatMatrixAt(state->memory, fromSegmented(address))) {
        viewCorrection = *loaded;
        // The inverse is cached for addProjection, which multiplies it into each view estimate to
        // take the correction back out.
        viewCorrectionInverse = inverseMatrix(viewCorrection);
        updateCorrection();
    }
}

void RSP::setProjectionCorrection(std::uint32_t address) {
    if (const auto loaded = floatMatrixAt(state->memory, fromSegmented(address))) {
        projectionCorrection = *loaded;
        projectionCorrectionInverse = inverseMatrix(projectionCorrection);
        updateCorrection();
    }
}

void RSP::updateCorrection() {
    // View correction first, then projection correction. The 3x3 rows are kept for rotating the
    // lookAt vectors.
    correction = viewCorrection * projectionCorrection;
    correctionRows = matrix3x3From4x4(correction);
    correctionInverse = inverseMatrix(correction);
    // Every record built through the correction is rebuilt.
    projectionChanged = true;
    modelViewChanged = true;
    lightsChanged = true;
    lookAtChanged = true;
}

} // namespace Plix
