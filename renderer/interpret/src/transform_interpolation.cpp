#include "interpret/transform_interpolation.h"

#include <algorithm>
#include <cmath>

namespace Plix {

namespace {

constexpr float kContinuityFloor = 1e-6f;

float motionDot(const Float4& a, const Float4& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
float quaternionDot(const Float4& a, const Float4& b) { return a.x * b.x + a.y * b.y + a.z * b.z + a.w * b.w; }
float motionLength(const Float4& a) { return std::sqrt(motionDot(a, a)); }

Float4 translationRow(const Matrix& matrix) {
    return Float4{matrix.at(3, 0), matrix.at(3, 1), matrix.at(3, 2), matrix.at(3, 3)};
}

// Exactly one of the two matrices mirrors space, so the decomposition put
// the mirror into the previous rotation as a half turn and into its scale as
// a sign. Of the previous rotation and its three compositions with a half
// turn about an axis (Hamilton product, the half turn on the right), the one
// nearest the current rotation is blended; its scale carries the mirror on
// the axis of that half turn instead.
void alignMirroredRotation(DecomposedTransform& previous, const Float4& current) {
    const Float4 q = previous.rotation;
    const Float4 s = previous.scale;
    const Float4 candidates[3] = {
        {q.w, q.z, -q.y, -q.x}, // about X
        {-q.z, q.w, q.x, -q.y}, // about Y
        {q.y, -q.x, q.w, -q.z}, // about Z
    };
    const Float4 scales[3] = {
        {s.x, -s.y, -s.z, s.w},
        {-s.x, s.y, -s.z, s.w},
        {-s.x, -s.y, s.z, s.w},
    };
    float best = std::fabs(quaternionDot(q, current));
    for (int axis = 0; axis < 3; axis++) {
        const float alignment = std::fabs(quaternionDot(candidates[axis], current));
        if (alignment > best) {
            best = alignment;
            previous.rotation = candidates[axis];
            previous.scale = scales[axis];
        }
    }
}

} // namespace

void TransformInterpolation::takeHistory(const TransformInterpolation& partner) {
    const std::uint32_t keptIndex = previousIndex;
    const std::uint8_t keptMatched = matched;
    *this = partner;
    previousIndex = keptIndex;
    matched = keptMatched;
}

void TransformInterpolation::checkTranslationContinuity(const Matrix& previous, const Matrix& current,
                                                        std::uint8_t mode) {
    if (mode != 2) {
        translationFlag = mode == 1 ? 1 : 0;
        lastTranslationDelta = Float4{};
        return;
    }
    const Float4 now = translationRow(current);
    const Float4 before = translationRow(previous);
    const Float4 delta{now.x - before.x, now.y - before.y, now.z - before.z, now.w - before.w};
    const Float4& last = lastTranslationDelta;
    const float moved = motionLength(delta);
    const float lastMoved = motionLength(last);
    const float deltaLength = std::max(moved, kContinuityFloor);
    const float lastLength = std::max(lastMoved, kContinuityFloor);
    // The cosine between this frame's and the last frame's motion; a
    // reversal or a start from rest weighs the move as very long.
    const float cosine = (delta.x / deltaLength) * (last.x / lastLength) +
                         (delta.y / deltaLength) * (last.y / lastLength) +
                         (delta.z / deltaLength) * (last.z / lastLength);
    const float weighted = moved / std::max(cosine, kContinuityFloor);
    translationFlag = (weighted < 5.0f || weighted / std::max(lastMoved, kContinuityFloor) < 10.0f) ? 1 : 0;
    lastTranslationDelta = delta;
}

void TransformInterpolation::checkRotation(const Matrix&, const Matrix&, std::uint8_t rotationMode,
                                           std::uint8_t scaleMode, std::uint8_t skewMode) {
    scaleFlag = scaleMode == 1 ? 1 : 0;
    skewFlag = skewMode == 1 ? 1 : 0;
    if (rotationMode == 2) {
        rotationFlag = 1;
        if (scaleMode == 2) scaleFlag = 1;
        if (skewMode == 2) skewFlag = 1;
    } else {
        rotationFlag = rotationMode == 1 ? 1 : 0;
    }
}

void TransformInterpolation::pushTransform(const Matrix& current, std::uint8_t decompose) {
    const std::uint8_t half = 1 - currentHalf;
    halves[half] = decompose != 0 ? DecomposedTransform(current) : DecomposedTransform();
    currentHalf = half;
    decomposed = decompose;
}

Matrix TransformInterpolation::interpolate(float weight, const Matrix& previous, const Matrix& current,
                                           bool spherical) const {
    const DecomposedTransform& now = halves[currentHalf];
    const DecomposedTransform& before = halves[1 - currentHalf];
    if (decomposed == 1 && now.valid && before.valid) {
        DecomposedTransform from = before;
        if (from.flipped != now.flipped) alignMirroredRotation(from, now.rotation);
        const DecomposedTransform blended =
            interpolateDecomposedTransforms(from, now, weight, translationFlag != 0, rotationFlag != 0, scaleFlag != 0,
                                            skewFlag != 0, perspectiveFlag != 0, spherical);
        return composeMatrix(blended.rotation, blended.scale, blended.skew, blended.translation, blended.perspective);
    }
    return lerpMatrixLinearPart(previous, current, translationFlag != 0, rotationFlag != 0, perspectiveFlag != 0,
                                weight);
}

} // namespace Plix
