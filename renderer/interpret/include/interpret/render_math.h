#pragma once
// The small numeric toolkit shared by the display-list side and the frame
// pipeline. Everything is single precision.
//
// A matrix is 16 floats with element (r, c) at index 4r + c, used with row
// vectors: a point p becomes p x M, the translation sits in row 3 and M x N
// applies M first. This is also the element order of the console's
// fixed-point matrices, so element i of one converts to element i of the other.

#include <array>
#include <cstdint>

namespace Plix {

struct Float3 {
    float x = 0.0f, y = 0.0f, z = 0.0f;
};

struct Float4 {
    float x = 0.0f, y = 0.0f, z = 0.0f, w = 0.0f;

    float& operator[](int i) { return i == 0 ? x : i == 1 ? y : i == 2 ? z : w; }
    float operator[](int i) const { return i == 0 ? x : i == 1 ? y : i == 2 ? z : w; }
    bool operator==(const Float4&) const = default;
};

// Three rows of four floats: the 3 x 3 part of a matrix with a spare column.
using MatrixRows3 = std::array<Float4, 3>;

struct Matrix {
    std::array<float, 16> m{};

    static Matrix identity();

    float& at(int row, int column) { return m[4 * row + column]; }
    float at(int row, int column) const { return m[4 * row + column]; }

    // this x other: a row vector goes through this first.
    Matrix operator*(const Matrix& other) const;
    bool operator==(const Matrix&) const = default;

    // Splits a matrix into rotation (quaternion x, y, z, w), scale, skew,
    // translation and perspective. False, leaving the outputs partly
    // written, when m33 is (nearly) 0 or the linear part is singular.
    static bool decompose(const Matrix& matrix, Float4& rotation, Float4& scale, Float4& skew, Float4& translation,
                          Float4& perspective, bool& flipped);
};

// A matrix taken apart by Matrix::decompose; default-constructed all zero.
struct DecomposedTransform {
    Float4 rotation;    // quaternion x, y, z, w
    Float4 scale;       // fourth element stays 0
    Float4 skew;        // fourth element stays 0
    Float4 translation; // fourth element 1
    Float4 perspective;
    bool flipped = false; // the matrix mirrored space; the scale was negated
    bool valid = false;

    DecomposedTransform() = default;
    explicit DecomposedTransform(const Matrix& matrix);
};

// Linear congruential generator for the inspector's colours and jitter.
struct RandomGenerator {
    std::uint32_t state = 0;

    // A float in [0, 1).
    float nextFloat();
};

// Float to integer conversion that C++ leaves undefined for NaN, infinities
// and values out of range (x86 answers INT_MIN for all of them): truncates
// toward zero, clamps to the int32 range and turns NaN into 0.
std::int32_t saturatingInt32(double value);

// Construction and tests.
Matrix translationMatrix(Float3 translation);
MatrixRows3 rotationMatrixX(float angle);
MatrixRows3 rotationMatrixY(float angle);
MatrixRows3 matrix3x3From4x4(const Matrix& matrix);
MatrixRows3 normalizeMatrixRows3x3(const MatrixRows3& rows);
float matrixTrace3x3(const Matrix& matrix);
float matrixDistance(const Matrix& a, const Matrix& b);
float matrixDeterminant(const Matrix& matrix);
// The inverse; all elements infinite or NaN when the matrix is singular.
Matrix inverseMatrix(const Matrix& matrix);
bool isAffineMatrix(const Matrix& matrix);
bool isIdentityMatrix(const Matrix& matrix);
// W neither 0 nor 1: the game multiplied its view into the projection.
bool isMixedProjection(const Matrix& matrix);

struct ViewProjection {
    Matrix view;
    Matrix projection;
};
// Pulls the view out of a projection that carries one. Falls back to an
// identity view and the matrix itself when the split does not work out.
ViewProjection splitViewProjection(const Matrix& matrix);

// Measures of a perspective projection. A NaN quotient is returned as NaN.
float projectionNearPlane(const Matrix& matrix);
float projectionFarPlane(const Matrix& matrix);
float projectionFieldOfView(const Matrix& matrix); // radians

// Blending.
Matrix lerpMatrix(const Matrix& a, const Matrix& b, float t);
Matrix lerpMatrixLinearPart(const Matrix& previous, const Matrix& next, bool translation, bool linear,
                            bool fourthColumn, float t);
Matrix composeMatrix(Float4 rotation, Float4 scale, Float4 skew, Float4 translation, Float4 perspective);
// Blends the parts whose flag is set; the others come from `to`. With
// `spherical` the rotation follows the great arc at constant speed (slerp),
// otherwise the normalised straight line between the two quaternions.
DecomposedTransform interpolateDecomposedTransforms(const DecomposedTransform& from, const DecomposedTransform& to,
                                                    float t, bool translation, bool rotation, bool scale, bool skew,
                                                    bool perspective, bool spherical);

// The console's s15.16 matrices: 64 bytes of RDRAM, the sixteen integer
// halves then the sixteen fraction halves, stored as native 32-bit words.
Matrix matrixFromFixedPoint(const std::uint8_t* rdram);
// Replace one half of an element's s15.16 value, keeping the other half.
void setMatrixIntegerPart(Matrix& matrix, int row, int column, std::int32_t value);
void setMatrixFractionPart(Matrix& matrix, int row, int column, std::int32_t value);

// Weights (u, v, 0, 0) of b and c such that p = a + u (b - a) + v (c - a),
// from x and y only. A degenerate triangle divides by 0.
Float4 barycentricCoordinates(Float3 p, Float3 a, Float3 b, Float3 c);

} // namespace Plix
