#pragma once
// The history of one transform across frames, as the matching between
// frames keeps it for every view and world transform it pairs: the last two
// matrices taken apart (one half each, alternating), the last frame's move
// of the translation, and which parts of the matrix are blended when a
// picture falls between the two frames.
//
// The matching copies a partner's record from the previous frame with
// takeHistory() and then calls, in this order, checkTranslationContinuity,
// checkRotation, setPerspective (world transforms only) and pushTransform.

#include <array>
#include <cstdint>

#include "interpret/render_math.h"

namespace Plix {

struct TransformInterpolation {
    std::array<DecomposedTransform, 2> halves; // not valid until pushed with decomposition
    Float4 lastTranslationDelta;               // row 3 of the current matrix minus the previous one
    std::uint8_t currentHalf = 0;
    std::uint8_t translationFlag = 0;
    std::uint8_t rotationFlag = 0;
    std::uint8_t scaleFlag = 0;
    std::uint8_t skewFlag = 0;
    std::uint8_t perspectiveFlag = 0;
    std::uint8_t decomposed = 1;     // the current matrix was pushed with decomposition
    std::uint32_t previousIndex = 0; // the partner in the previous frame, when matched
    std::uint8_t matched = 0;

    // Everything but previousIndex and matched, which belong to this frame's
    // pairing.
    void takeHistory(const TransformInterpolation& partner);

    // Mode 2 blends the translation only while it keeps moving the way it
    // moved the frame before (or barely moves), so a teleport is shown as a
    // jump; 1 always blends it, 0 never.
    void checkTranslationContinuity(const Matrix& previous, const Matrix& current, std::uint8_t mode);
    // Scale and skew mode 2 blend only together with rotation mode 2.
    void checkRotation(const Matrix& previous, const Matrix& current, std::uint8_t rotationMode, std::uint8_t scaleMode,
                       std::uint8_t skewMode);
    void setPerspective(std::uint8_t mode) { perspectiveFlag = mode == 1 ? 1 : 0; }
    // The current matrix moves into the other half, taken apart when
    // `decompose` is non-zero.
    void pushTransform(const Matrix& current, std::uint8_t decompose);

    // The matrix at `weight` between the previous (0) and the current (1)
    // matrix: through the two stored decompositions when both halves hold
    // one, else element by element from `previous` and `current`. Parts
    // whose flag is clear are the current matrix's.
    Matrix interpolate(float weight, const Matrix& previous, const Matrix& current, bool spherical) const;
};

} // namespace Plix
