// Taking a matrix apart into translation, rotation, scale, skew and
// perspective, putting it back together, and blending two decompositions so
// that a rotation between frames is shown as a rotation, not as a shear.

#include "interpret/render_math.h"

#include <algorithm>
#include <cmath>

namespace Plix {

namespace {

constexpr float epsilon = 1.1920929e-7f;

struct Vec3 {
    float x, y, z;

    float& operator[](int i) { return i == 0 ? x : i == 1 ? y : z; }
    float operator[](int i) const { return i == 0 ? x : i == 1 ? y : z; }
};

float dot(const Vec3& a, const Vec3& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
float length(const Vec3& a) { return std::sqrt(dot(a, a)); }
Vec3 scaled(const Vec3& a, float s) { return Vec3{a.x * s, a.y * s, a.z * s}; }
Vec3 divided(const Vec3& a, float d) { return Vec3{a.x / d, a.y / d, a.z / d}; }
Vec3 minus(const Vec3& a, const Vec3& b) { return Vec3{a.x - b.x, a.y - b.y, a.z - b.z}; }
Vec3 cross(const Vec3& a, const Vec3& b) {
    return Vec3{a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

float dot4(const Float4& a, const Float4& b) { return a.x * b.x + a.y * b.y + a.z * b.z + a.w * b.w; }

Float4 lerp4(const Float4& from, const Float4& to, Float4 t) {
    return Float4{from.x + (to.x - from.x) * t.x, from.y + (to.y - from.y) * t.y, from.z + (to.z - from.z) * t.z,
                  from.w + (to.w - from.w) * t.w};
}

Float4 blendRotation(const Float4& from, const Float4& to, float t, bool spherical) {
    float c = dot4(from, to);
    Float4 target = to;
    if (!(c > 0.0f)) {
        target = Float4{-to.x, -to.y, -to.z, -to.w};
        c = dot4(from, target);
    }
    c = std::clamp(c, -1.0f, 1.0f);
    Float4 q;
    if (spherical) {
        // Both weights of the slerp, so the blend moves along the arc at an
        // even pace; where the arc has no length the straight line is it.
        const float theta = std::acos(c);
        const float s = std::sin(theta);
        const float wFrom = s == 0.0f ? 1.0f - t : std::sin((1.0f - t) * theta) / s;
        const float wTo = s == 0.0f ? t : std::sin(t * theta) / s;
        q = Float4{from.x * wFrom + target.x * wTo, from.y * wFrom + target.y * wTo, from.z * wFrom + target.z * wTo,
                   from.w * wFrom + target.w * wTo};
    } else {
        q = lerp4(from, target, Float4{t, t, t, t});
    }
    const float length = std::sqrt(dot4(q, q));
    return Float4{q.x / length, q.y / length, q.z / length, q.w / length};
}

} // namespace

bool Matrix::decompose(const Matrix& matrix, Float4& rotation, Float4& scale, Float4& skew, Float4& translation,
                       Float4& perspective, bool& flipped) {
    const float w = matrix.at(3, 3);
    if (std::fabs(w) < epsilon) return false;
    Matrix local;
    for (int i = 0; i < 16; i++)
        local.m[i] = matrix.m[i] / w;

    Matrix linear = local;
    linear.at(0, 3) = linear.at(1, 3) = linear.at(2, 3) = 0.0f;
    linear.at(3, 3) = 1.0f;
    if (std::fabs(matrixDeterminant(linear)) < epsilon) return false;

    if (std::fabs(local.at(0, 3)) >= epsilon || std::fabs(local.at(1, 3)) >= epsilon ||
        std::fabs(local.at(2, 3)) >= epsilon) {
        const Matrix inverse = inverseMatrix(linear);
        const Float4 rhs{local.at(0, 3), local.at(1, 3), local.at(2, 3), local.at(3, 3)};
        for (int j = 0; j < 4; j++) {
            perspective[j] = 0.0f;
            for (int i = 0; i < 4; i++)
                perspective[j] += inverse.at(j, i) * rhs[i];
        }
    } else {
        perspective = Float4{0.0f, 0.0f, 0.0f, 1.0f};
    }

    translation = Float4{local.at(3, 0), local.at(3, 1), local.at(3, 2), 1.0f};

    Vec3 row[3];
    for (int r = 0; r < 3; r++)
        row[r] = Vec3{local.at(r, 0), local.at(r, 1), local.at(r, 2)};

    scale.x = length(row[0]);
    row[0] = divided(row[0], scale.x);
    skew.z = dot(row[0], row[1]);
    row[1] = minus(row[1], scaled(row[0], skew.z));
    scale.y = length(row[1]);
    row[1] = divided(row[1], scale.y);
    skew.z /= scale.y;
    skew.y = dot(row[0], row[2]);
    row[2] = minus(row[2], scaled(row[0], skew.y));
    skew.x = dot(row[1], row[2]);
    row[2] = minus(row[2], scaled(row[1], skew.x));
    scale.z = length(row[2]);
    row[2] = divided(row[2], scale.z);
    skew.y /= scale.z;
    skew.x /= scale.z;

    flipped = dot(row[0], cross(row[1], row[2])) < 0.0f;
    if (flipped) {
        for (int r = 0; r < 3; r++) {
            scale[r] = -scale[r];
            row[r] = scaled(row[r], -1.0f);
        }
    }

    const float trace = row[0].x + row[1].y + row[2].z;
    if (trace > 0.0f) {
        float root = std::sqrt(trace + 1.0f);
        rotation.w = 0.5f * root;
        root = 0.5f / root;
        rotation.x = root * (row[1].z - row[2].y);
        rotation.y = root * (row[2].x - row[0].z);
        rotation.z = root * (row[0].y - row[1].x);
    } else {
        int i = 0;
        if (row[1].y > row[0].x) i = 1;
        if (row[2].z > row[i][i]) i = 2;
        const int j = (i + 1) % 3;
        const int k = (j + 1) % 3;
        float root = std::sqrt(row[i][i] - row[j][j] - row[k][k] + 1.0f);
        rotation[i] = 0.5f * root;
        root = 0.5f / root;
        rotation[j] = root * (row[i][j] + row[j][i]);
        rotation[k] = root * (row[i][k] + row[k][i]);
        rotation.w = root * (row[j][k] - row[k][j]);
    }
    return true;
}

DecomposedTransform::DecomposedTransform(const Matrix& matrix) {
    valid = Matrix::decompose(matrix, rotation, scale, skew, translation, perspective, flipped);
}

Matrix composeMatrix(Float4 rotation, Float4 scale, Float4 skew, Float4 translation, Float4 perspective) {
    Matrix result = Matrix::identity();
    result.at(0, 0) = scale.x;
    result.at(1, 1) = scale.y;
    result.at(2, 2) = scale.z;

    if (skew.z != 0.0f) {
        Matrix k = Matrix::identity();
        k.at(1, 0) = skew.z;
        result = result * k;
    }
    if (skew.y != 0.0f) {
        Matrix k = Matrix::identity();
        k.at(2, 0) = skew.y;
        result = result * k;
    }
    if (skew.x != 0.0f) {
        Matrix k = Matrix::identity();
        k.at(2, 1) = skew.x;
        result = result * k;
    }

    const float x = rotation.x, y = rotation.y, z = rotation.z, w = rotation.w;
    Matrix r = Matrix::identity();
    r.at(0, 0) = 1.0f - 2.0f * (y * y + z * z);
    r.at(0, 1) = 2.0f * (x * y + w * z);
    r.at(0, 2) = 2.0f * (x * z - w * y);
    r.at(1, 0) = 2.0f * (x * y - w * z);
    r.at(1, 1) = 1.0f - 2.0f * (x * x + z * z);
    r.at(1, 2) = 2.0f * (y * z + w * x);
    r.at(2, 0) = 2.0f * (x * z + w * y);
    r.at(2, 1) = 2.0f * (y * z - w * x);
    r.at(2, 2) = 1.0f - 2.0f * (x * x + y * y);
    result = result * r;

    result = result * translationMatrix(Float3{translation.x, translation.y, translation.z});

    Matrix p = Matrix::identity();
    p.at(0, 3) = perspective.x;
    p.at(1, 3) = perspective.y;
    p.at(2, 3) = perspective.z;
    p.at(3, 3) = perspective.w;
    return result * p;
}

DecomposedTransform interpolateDecomposedTransforms(const DecomposedTransform& from, const DecomposedTransform& to,
                                                    float t, bool translation, bool rotation, bool scale, bool skew,
                                                    bool perspective, bool spherical) {
    const Float4 t3{t, t, t, 0.0f};
    DecomposedTransform result = to;
    if (translation) result.translation = lerp4(from.translation, to.translation, t3);
    if (scale) result.scale = lerp4(from.scale, to.scale, t3);
    if (skew) result.skew = lerp4(from.skew, to.skew, t3);
    if (perspective) result.perspective = lerp4(from.perspective, to.perspective, Float4{t, t, t, t});
    if (rotation) result.rotation = blendRotation(from.rotation, to.rotation, t, spherical);
    result.flipped = false;
    result.valid = true;
    return result;
}

} // namespace Plix
