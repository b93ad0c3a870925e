/*
 * Float 4x4 matrix helpers over a 16-element array, plus the scalar and fixed-point conversions
 * the renderer needs. Products, inverses and interpolation work element by element through at(r,
 * c) or the raw array m, and no helper keeps state except RandomGenerator, which advances its own
 * seed on each call. splitViewProjection factors one combined matrix into a view and a projection
 * whose product rebuilds most of it. The near, far and field-of-view readers take their values
 * from a projection of that shape. The fixed-point helpers convert between the console's signed
 * 16.16 matrix words and floats, and saturatingInt32 bounds the float-to-integer step.
 */
#include "interpret/render_math.h"

#include <cmath>
#include <cstring>
#include <limits>

namespace Plix {

Matrix Matrix::identity() {
    Matrix result;
    // Only the four diagonal entries are written here; the other twelve keep whatever Matrix's
    // default construction gives them.
    result.m[0] = result.m[5] = result.m[10] = result.m[15] = 1.0f;
    return result;
}

// This matrix is the left factor: entry (r, c) is row r of this matrix dotted with column c of
// other, so A * B differs from B * A.
Matrix Matrix::operator*(const Matrix& other) const {
    Matrix result;
    for (int r = 0; r < 4; r++) {
        for (int c = 0; c < 4; c++) {
            float sum = 0.0f;
            for (int k = 0; k < 4; k++)
                sum += at(r, k) * other.at(k, c);
            result.at(r, c) = sum;
        }
    }
    return result;
}

float RandomGenerator::nextFloat() {
    // One linear congruential step; the unsigned arithmetic wraps modulo 2^32. For example, a
    // state of 0 becomes 1013904223.
    state = state * 1664525u + 1013904223u;
    // Keeping 24 bits makes every result an exact float k * 2^-24, so results lie in [0, 1) and
    // never reach 1. From the state 1013904223, the low 24 bits are 7271263, which gives about
    // 0.4334.
    return static_cast<float>(state & 0xFFFFFFu) * 0x1p-24f;
}

// NaN gives 0 and out-of-range values clamp to the int32 limits. Any other value truncates toward
// zero, so 2.7 gives 2 and -2.7 gives -2.
std::int32_t saturatingInt32(double value) {
    if (std::isnan(value)) return 0;
    if (value <= static_cast<double>(std::numeric_limits<std::int32_t>::min())) {
        return std::numeric_limits<std::int32_t>::min();
    }
    if (value >= static_cast<double>(std::numeric_limits<std::int32_t>::max())) {
        return std::numeric_limits<std::int32_t>::max();
    }
    return static_cast<std::int32_t>(value);
}

Matrix translationMatrix(Float3 translation) {
    Matrix result = Matrix::identity();
    // The translation goes into m[12], m[13] and m[14], the first three entries of the array's
    // last group of four.
    result.m[12] = translation.x;
    result.m[13] = translation.y;
    result.m[14] = translation.z;
    return result;
}

MatrixRows3 rotationMatrixX(float angle) {
    const float c = std::cos(angle), s = std::sin(angle);
    // Each row carries a w of 0, so the result holds only the 3x3 rotation, with no translation.
    return {Float4{1.0f, 0.0f, 0.0f, 0.0f}, Float4{0.0f, c, -s, 0.0f}, Float4{0.0f, s, c, 0.0f}};
}

MatrixRows3 rotationMatrixY(float angle) {
    const float c = std::cos(angle), s = std::sin(angle);
    return {Float4{c, 0.0f, s, 0.0f}, Float4{0.0f, 1.0f, 0.0f, 0.0f}, Float4{-s, 0.0f, c, 0.0f}};
}

MatrixRows3 matrix3x3From4x4(const Matrix& matrix) {
    MatrixRows3 rows;
    for (int r = 0; r < 3; r++)
        rows[r] = Float4{matrix.at(r, 0), matrix.at(r, 1), matrix.at(r, 2), 0.0f};
    return rows;
}

MatrixRows3 normalizeMatrixRows3x3(const MatrixRows3& rows) {
    MatrixRows3 result;
    for (int r = 0; r < 3; r++) {
        const Float4& row = rows[r];
        // The length covers only x, y and z, but w is divided by it too. A row of zeros gives 0/0,
        // so every component of that row becomes NaN.
        const float length = std::sqrt(row.x * row.x + row.y * row.y + row.z * row.z);
        result[r] = Float4{row.x / length, row.y / length, row.z / length, row.w / length};
    }
    return result;
}

// Entries 0, 5 and 10 are the diagonal under either array layout.
float matrixTrace3x3(const Matrix& matrix) { return matrix.m[0] + matrix.m[5] + matrix.m[10]; }

// The result is the sum of absolute element differences. It is 0 only when every element matches,
// unless a NaN is present.
float matrixDistance(const Matrix& a, const Matrix& b) {
    float sum = 0.0f;
    for (int i = 0; i < 16; i++)
        sum += std::fabs(a.m[i] - b.m[i]);
    return sum;
}

namespace {

// Cofactors of the first column's transpose, as in the classic closed-form
// 4x4 inverse; shared by the determinant and the inverse. The formula is
// symmetric under transposition, so it serves row- and column-major alike.
std::array<float, 16> adjugate(const std::array<float, 16>& m) {
    std::array<float, 16> inv;
    inv[0] = m[5] * m[10] * m[15] - m[5] * m[11] * m[14] - m[9] * m[6] * m[15] + m[9] * m[7] * m[14] +
             m[13] * m[6] * m[11] - m[13] * m[7] * m[10];
    inv[4] = -m[4] * m[10] * m[15] + m[4] * m[11] * m[14] + m[8] * m[6] * m[15] - m[8] * m[7] * m[14] -
             m[12] * m[6] * m[11] + m[12] * m[7] * m[10];
    inv[8] = m[4] * m[9] * m[15] - m[4] * m[11] * m[13] - m[8] * m[5] * m[15] + m[8] * m[7] * m[13] +
             m[12] * m[5] * m[11] - m[12] * m[7] * m[9];
    inv[12] = -m[4] * m[9] * m[14] + m[4] * m[10] * m[13] + m[8] * m[5] * m[14] - m[8] * m[6] * m[13] -
              m[12] * m[5] * m[10] + m[12] * m[6] * m[9];
    inv[1] = -m[1] * m[10] * m[15] + m[1] * m[11] * m[14] + m[9] * m[2] * m[15] - m[9] * m[3] * m[14] -
             m[13] * m[2] * m[11] + m[13] * m[3] * m[10];
    inv[5] = m[0] * m[10] * m[15] - m[0] * m[11] * m[14] - m[8] * m[2] * m[15] + m[8] * m[3] * m[14] +
             m[12] * m[2] * m[11] - m[12] * m[3] * m[10];
    inv[9] = -m[0] * m[9] * m[15] + m[0] * m[11] * m[13] + m[8] * m[1] * m[15] - m[8] * m[3] * m[13] -
             m[12] * m[1] * m[11] + m[12] * m[3] * m[9];
    inv[13] = m[0] * m[9] * m[14] - m[0] * m[10] * m[13] - m[8] * m[1] * m[14] + m[8] * m[2] * m[13] +
              m[12] * m[1] * m[10] - m[12] * m[2] * m[9];
    inv[2] = m[1] * m[6] * m[15] - m[1] * m[7] * m[14] - m[5] * m[2] * m[15] + m[5] * m[3] * m[14] +
             m[13] * m[2] * m[7] - m[13] * m[3] * m[6];
    inv[6] = -m[0] * m[6] * m[15] + m[0] * m[7] * m[14] + m[4] * m[2] * m[15] - m[4] * m[3] * m[14] -
             m[12] * m[2] * m[7] + m[12] * m[3] * m[6];
    inv[10] = m[0] * m[5] * m[15] - m[0] * m[7] * m[13] - m[4] * m[1] * m[15] + m[4] * m[3] * m[13] +
              m[12] * m[1] * m[7] - m[12] * m[3] * m[5];
    inv[14] = -m[0] * m[5] * m[14] + m[0] * m[6] * m[13] + m[4] * m[1] * m[14] - m[4] * m[2] * m[13] -
              m[12] * m[1] * m[6] + m[12] * m[2] * m[5];
    inv[3] = -m[1] * m[6] * m[11] + m[1] * m[7] * m[10] + m[5] * m[2] * m[11] - m[5] * m[3] * m[10] -
             m[9] * m[2] * m[7] + m[9] * m[3] * m[6];
    inv[7] = m[0] * m[6] * m[11] - m[0] * m[7] * m[10] - m[4] * m[2] * m[11] + m[4] * m[3] * m[10] +
             m[8] * m[2] * m[7] - m[8] * m[3] * m[6];
    inv[11] = -m[0] * m[5] * m[11] + m[0] * m[7] * m[9] + m[4] * m[1] * m[11] - m[4] * m[3] * m[9] -
              m[8] * m[1] * m[7] + m[8] * m[3] * m[5];
    inv[15] = m[0] * m[5] * m[10] - m[0] * m[6] * m[9] - m[4] * m[1] * m[10] + m[4] * m[2] * m[9] + m[8] * m[1] * m[6] -
              m[8] * m[2] * m[5];
    return inv;
}

// This expands along the first row using the cofactors that adjugate placed in inv[0], inv[4],
// inv[8] and inv[12].
float determinantFromAdjugate(const std::array<float, 16>& m, const std::array<float, 16>& inv) {
    return m[0] * inv[0] + m[1] * inv[4] + m[2] * inv[8] + m[3] * inv[12];
}

} // namespace

float matrixDeterminant(const Matrix& matrix) { return determinantFromAdjugate(matrix.m, adjugate(matrix.m)); }

// The inverse is the adjugate divided by the determinant, and nothing checks for singularity. A
// zero determinant therefore gives infinities, or NaN where the adjugate entry is also 0.
Matrix inverseMatrix(const Matrix& matrix) {
    const std::array<float, 16> inv = adjugate(matrix.m);
    const float determinant = determinantFromAdjugate(matrix.m, inv);
    Matrix result;
    for (int i = 0; i < 16; i++)
        result.m[i] = inv[i] / determinant;
    return result;
}

bool isAffineMatrix(const Matrix& matrix) {
    // These are exact float comparisons, so a w of 0.9999999 counts as not affine.
    return matrix.m[3] == 0.0f && matrix.m[7] == 0.0f && matrix.m[11] == 0.0f && matrix.m[15] == 1.0f;
}

// The comparison goes through Matrix's operator== against a fresh identity.
bool isIdentityMatrix(const Matrix& matrix) { return matrix == Matrix::identity(); }

bool isMixedProjection(const Matrix& matrix) {
    const float w = matrix.m[15];
    // The result is true only when m[15] is at least 1e-6 away from both 0 and 1. For example, 0.5
    // gives true, while 0 or 1 gives false.
    return std::fabs(w) >= 1e-6f && std::fabs(1.0f - w) >= 1e-6f;
}

// Tracing view * projection gives back m's columns 0, 1 and 3 exactly. Column 2 comes back in rows
// 0 and 3, and in rows 1 and 2 only when they are proportional to column 3.
ViewProjection splitViewProjection(const Matrix& m) {
    ViewProjection split{Matrix::identity(), Matrix::identity()};
    Matrix& view = split.view;
    Matrix& projection = split.projection;
    projection.at(2, 3) = -1.0f;
    projection.at(3, 3) = 0.0f;
    for (int r = 0; r < 4; r++)
        view.at(r, 2) = -m.at(r, 3);
    // This is chosen so that row 0 of column 2 is rebuilt: -m(0,3) * P22 equals m(0,2). If m(0,3)
    // is 0, the result is infinite, or NaN when m(0,2) is also 0.
    projection.at(2, 2) = m.at(0, 2) / -m.at(0, 3);
    // The view's (3,2) term is -m(3,3), so this constant cancels it and restores m(3,2) in the
    // product.
    projection.at(3, 2) = m.at(3, 2) - projection.at(2, 2) * view.at(3, 2);
    const float sx = std::sqrt(m.at(0, 0) * m.at(0, 0) + m.at(1, 0) * m.at(1, 0) + m.at(2, 0) * m.at(2, 0));
    const float sy = std::sqrt(m.at(0, 1) * m.at(0, 1) + m.at(1, 1) * m.at(1, 1) + m.at(2, 1) * m.at(2, 1));
    projection.at(0, 0) = sx;
    projection.at(1, 1) = sy;
    for (int r = 0; r < 4; r++) {
        view.at(r, 0) = m.at(r, 0) / sx;
        view.at(r, 1) = m.at(r, 1) / sy;
    }
    for (int i = 0; i < 16; i++) {
        // Only NaN triggers the fallback, which returns an identity view with the whole of m as
        // the projection. Infinite entries pass through.
        if (std::isnan(view.m[i]) || std::isnan(projection.m[i])) return ViewProjection{Matrix::identity(), m};
    }
    return split;
}

namespace {

// The bound wins only when it is greater, so a NaN measure stays NaN.
float atLeast(float value, float bound) { return bound > value ? bound : value; }

} // namespace

float projectionNearPlane(const Matrix& m) {
    // For example, m22 = -2, m23 = -1, m32 = -3 and m33 = 0 give (0 - 3) / (-2 - 1) = 1. Results
    // below 1e-5 are raised to 1e-5.
    return atLeast((m.at(3, 3) + m.at(3, 2)) / (m.at(2, 2) + m.at(2, 3)), 1e-5f);
}

float projectionFarPlane(const Matrix& m) {
    // With the same entries as the near-plane example, this gives (-3 - 0) / (-2 + 1) = 3. Results
    // below 1e-4 are raised to 1e-4.
    return atLeast((m.at(3, 2) - m.at(3, 3)) / (m.at(2, 2) - m.at(2, 3)), 1e-4f);
}

// For example, m23 = -1 and m11 = 1 give 2 * atan(1), about 1.571 radians. The floor is 0.01.
float projectionFieldOfView(const Matrix& m) { return atLeast(2.0f * std::atan(-m.at(2, 3) / m.at(1, 1)), 0.01f); }

Matrix lerpMatrix(const Matrix& a, const Matrix& b, float t) {
    Matrix result;
    for (int i = 0; i < 16; i++)
        result.m[i] = a.m[i] + (b.m[i] - a.m[i]) * t;
    return result;
}

Matrix lerpMatrixLinearPart(const Matrix& previous, const Matrix& next, bool translation, bool linear,
                            bool fourthColumn, float t) {
    // Any entry that the flags leave unselected keeps next's value.
    Matrix result = next;
    auto blend = [&](int r, int c) { result.at(r, c) = previous.at(r, c) + (next.at(r, c) - previous.at(r, c)) * t; };
    for (int r = 0; r < 4; r++) {
        // Rows 0 to 2 blend their first three columns only when linear is set, and row 3 blends
        // them only when translation is set.
        if ((r < 3 && linear) || (r == 3 && translation)) {
            for (int c = 0; c < 3; c++)
                blend(r, c);
        }
        // Column 3 blends in all four rows, independently of the other two flags.
        if (fourthColumn) blend(r, 3);
    }
    return result;
}

Matrix matrixFromFixedPoint(const std::uint8_t* rdram) {
    // Read as native halfwords, element j of a row sits at position j ^ 1:
    // the console's word order survives in each 32-bit word, not across it.
    std::uint16_t halves[32];
    // The pointer needs 64 readable bytes: 16 integer halves followed by 16 fraction halves.
    std::memcpy(halves, rdram, sizeof halves);
    Matrix result;
    for (int i = 0; i < 16; i++) {
        const auto integer = static_cast<std::int16_t>(halves[i ^ 1]);
        const std::uint16_t fraction = halves[16 + (i ^ 1)];
        // For example, an integer half of 0xFFFF (-1) and a fraction of 0x8000 give 0xFFFF8000.
        // That is -32768, which becomes -0.5.
        const std::int32_t fixed = static_cast<std::int32_t>(static_cast<std::uint32_t>(integer) << 16 | fraction);
        result.m[i] = static_cast<float>(fixed) / 65536.0f;
    }
    return result;
}

namespace {

std::uint32_t fixedBits(float element) {
    // Elements at or beyond +/-32768 saturate, and the product truncates toward zero.
    return static_cast<std::uint32_t>(saturatingInt32(static_cast<double>(element) * 65536.0));
}

float fromFixedBits(std::uint32_t bits) { return static_cast<float>(static_cast<std::int32_t>(bits)) / 65536.0f; }

} // namespace

void setMatrixIntegerPart(Matrix& matrix, int row, int column, std::int32_t value) {
    float& element = matrix.at(row, column);
    // The upper 16 bits are replaced and the fraction is kept; the shift drops any bits of value
    // above 16. For example, 1.5 (0x00018000) with value -1 gives 0xFFFF8000, which is -0.5.
    element = fromFixedBits(static_cast<std::uint32_t>(value) << 16 | (fixedBits(element) & 0xFFFFu));
}

void setMatrixFractionPart(Matrix& matrix, int row, int column, std::int32_t value) {
    float& element = matrix.at(row, column);
    // The lower 16 bits are replaced and the integer half is kept. For example, 1.5 with value
    // 0x4000 gives 0x00014000, which is 1.25.
    element = fromFixedBits((fixedBits(element) & 0xFFFF0000u) | (static_cast<std::uint32_t>(value) & 0xFFFFu));
}

Float4 barycentricCoordinates(Float3 p, Float3 a, Float3 b, Float3 c) {
    // Only x and y are used; d is twice the signed area of the triangle. Collinear corners make d
    // zero, so u and v become infinite or NaN.
    const float d = a.x * (b.y - c.y) + a.y * (c.x - b.x) + b.x * c.y - c.x * b.y;
    const float u = ((c.y - a.y) * p.x + (a.x - c.x) * p.y + c.x * a.y - c.y * a.x) / d;
    const float v = ((a.y - b.y) * p.x + (b.x - a.x) * p.y + a.x * b.y - b.x * a.y) / d;
    // u is b's weight and v is c's weight: tracing p = b gives u = 1, and p = a gives u = 0. a's
    // weight, 1 - u - v, is left for the caller.
    return Float4{u, v, 0.0f, 0.0f};
}

} // namespace Plix
