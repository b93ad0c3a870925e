// The renderer's matrix toolkit against GLM. GLM stores column-major and uses
// column vectors; the renderer stores row-major and uses row vectors. The two
// conventions meet in memory: the 16 floats of a GLM matrix are the renderer's
// matrix of the same transform, and the renderer's product A x B is GLM's
// B * A. Every GLM matrix below is therefore copied as it lies in memory.

#define GLM_ENABLE_EXPERIMENTAL
#include <glm/glm.hpp>
#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/quaternion.hpp>
#include <glm/gtc/type_ptr.hpp>
#include <glm/gtx/matrix_decompose.hpp>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "interpret/render_math.h"

namespace {

using Plix::Float3;
using Plix::Float4;
using Plix::Matrix;

// Copies the 16 floats byte for byte with no arithmetic. GLM's g[c][r] (column c, row r) lands at
// m[4*c + r], which the renderer reads as its row c, column r. That is how one transform's two
// conventions line up. The memcpy relies on m.m holding exactly sixteen floats.
Matrix fromGlm(const glm::mat4& g) {
    Matrix m;
    std::memcpy(m.m.data(), glm::value_ptr(g), sizeof m.m);
    return m;
}

// The inverse of fromGlm: make_mat4 reads the sixteen floats in GLM's column-major order, so a
// round trip gives back the same bits.
glm::mat4 toGlm(const Matrix& m) { return glm::make_mat4(m.m.data()); }

// Tolerance relative to the size of the value, as single precision allows.
void expectClose(float expected, float actual, float tolerance, const std::string& what) {
    // With tolerance 2e-5 and an expected value of 1000, the allowed error is 0.02. For an
    // expected 0.001, max picks 1, so the allowance stays an absolute 2e-5 instead of shrinking to
    // 2e-8.
    EXPECT_NEAR(expected, actual, tolerance * std::max(1.0f, std::fabs(expected))) << what;
}

// Walks the elements in memory order, so the index in a failure message is m[i], not a row and
// column pair. Each element gets expectClose's relative tolerance.
void expectMatrixClose(const Matrix& expected, const Matrix& actual, float tolerance, const std::string& what) {
    for (int i = 0; i < 16; i++)
        expectClose(expected.m[i], actual.m[i], tolerance, what + " element " + std::to_string(i));
}

glm::mat4 shear(float zy, float zx, float yx) {
    // Rows of the renderer's shear: row 1 gains yx of row 0, row 2 gains zx
    // of row 0 and zy of row 1 (GLM columns in memory).
    glm::mat4 m(1.0f);
    // GLM column 1, row 0 is memory float 4, which is the renderer's row 1, column 0. The same
    // mapping puts zx at row 2, column 0 and zy at row 2, column 1.
    m[1][0] = yx;
    m[2][0] = zx;
    m[2][1] = zy;
    return m;
}

// One named matrix for the decomposition tests; the name goes into SCOPED_TRACE so a failure
// reports its case.
struct DecomposeCase {
    const char* name;
    glm::mat4 matrix;
};

// Both decomposition tests share this table. The last two entries are built so that decomposition
// reports failure: the perspective matrix has m33 = 0, and the scale with a zero axis has
// determinant 0. The tests compare validity with GLM rather than assume it.
std::vector<DecomposeCase> decomposeCases() {
    const glm::mat4 one(1.0f);
    glm::mat4 withPerspective = glm::translate(one, glm::vec3(1, 2, 3)) *
                                glm::mat4_cast(glm::angleAxis(0.4f, glm::normalize(glm::vec3(1, 0, 1))));
    // GLM's [c][3] is memory float 4c+3, the renderer's row c, column 3. These four writes fill
    // the projective column and set m33 = 2.
    withPerspective[0][3] = 0.1f;
    withPerspective[1][3] = -0.2f;
    withPerspective[2][3] = 0.3f;
    withPerspective[3][3] = 2.0f;
    // Multiplying every element by 3 leaves the homogeneous transform unchanged. Decomposition
    // divides by m33, so its parts must equal those of the unscaled matrix.
    glm::mat4 weighted = glm::translate(one, glm::vec3(4, 5, 6)) * glm::scale(one, glm::vec3(2, 2, 2));
    weighted *= 3.0f; // m33 = 3: every element divided back
    return {
        {"identity", one},
        {"translation", glm::translate(one, glm::vec3(1, -2, 3))},
        {"rotation_translation", glm::translate(one, glm::vec3(-7, 8, 0.5f)) *
                                     glm::mat4_cast(glm::angleAxis(0.52f, glm::normalize(glm::vec3(1, 2, 3))))},
        {"scale_rotation", glm::mat4_cast(glm::angleAxis(1.2f, glm::normalize(glm::vec3(0, 1, 1)))) *
                               glm::scale(one, glm::vec3(2, 3, 4))},
        {"mirrored_x", glm::translate(one, glm::vec3(1, 1, 1)) * glm::scale(one, glm::vec3(-1, 2, 3))},
        {"mirrored_rotated",
         glm::mat4_cast(glm::angleAxis(0.7f, glm::vec3(0, 0, 1))) * glm::scale(one, glm::vec3(1, -1.5f, 1))},
        {"half_turn_x", glm::rotate(one, glm::pi<float>(), glm::vec3(1, 0, 0))},
        {"half_turn_y", glm::rotate(one, glm::pi<float>(), glm::vec3(0, 1, 0))},
        {"half_turn_z", glm::rotate(one, glm::pi<float>(), glm::vec3(0, 0, 1))},
        {"near_half_turn", glm::rotate(one, 2.97f, glm::normalize(glm::vec3(1, 1, 0)))},
        {"sheared", glm::translate(one, glm::vec3(0, 3, 0)) * glm::mat4_cast(glm::angleAxis(0.3f, glm::vec3(1, 0, 0))) *
                        shear(0.25f, -0.4f, 0.5f) * glm::scale(one, glm::vec3(1.5f, 0.5f, 2))},
        {"look_at", glm::lookAt(glm::vec3(10, 4, -3), glm::vec3(0, 1, 0), glm::vec3(0, 1, 0))},
        {"with_perspective", withPerspective},
        {"weighted", weighted},
        {"projection_fails", glm::perspective(1.0f, 4.0f / 3.0f, 0.1f, 100.0f)},
        {"singular_fails", glm::scale(one, glm::vec3(1, 0, 1))},
    };
}

// Runs GLM's decompose and the renderer's DecomposedTransform constructor on each case. Their
// validity must match, and the other parts are compared only when both succeed.
TEST(render_math, decompose_agrees_with_glm_on_a_table_of_matrices) {
    for (const DecomposeCase& c : decomposeCases()) {
        SCOPED_TRACE(c.name);
        glm::vec3 scale, translation, skew;
        glm::quat rotation;
        glm::vec4 perspective;
        const bool glmValid = glm::decompose(c.matrix, scale, rotation, translation, skew, perspective);

        const Plix::DecomposedTransform d(fromGlm(c.matrix));
        ASSERT_EQ(glmValid, d.valid);
        if (!glmValid) continue;

        const float tol = 2e-5f;
        for (int i = 0; i < 3; i++) {
            expectClose(scale[i], d.scale[i], tol, "scale");
            expectClose(skew[i], d.skew[i], tol, "skew");
            expectClose(translation[i], d.translation[i], tol, "translation");
        }
        // The fourth elements are fixed values and are checked exactly, with no tolerance.
        EXPECT_EQ(0.0f, d.scale.w);
        EXPECT_EQ(0.0f, d.skew.w);
        EXPECT_EQ(1.0f, d.translation.w);
        for (int i = 0; i < 4; i++)
            expectClose(perspective[i], d.perspective[i], tol, "perspective");
        // The components are compared with no sign correction. q and -q give the same rotation, so
        // the renderer must also pick the same sign as GLM.
        expectClose(rotation.x, d.rotation.x, tol, "rotation x");
        expectClose(rotation.y, d.rotation.y, tol, "rotation y");
        expectClose(rotation.z, d.rotation.z, tol, "rotation z");
        expectClose(rotation.w, d.rotation.w, tol, "rotation w");
        // Mirrored exactly when the linear part's determinant is negative.
        EXPECT_EQ(glm::determinant(glm::mat3(c.matrix)) / c.matrix[3][3] < 0.0f, d.flipped);
    }
}

// The decomposition normalises by m33, so the rebuilt matrix is compared with the original divided
// by m33. Without that, the weighted case would differ by a factor of 3. Cases that fail to
// decompose are skipped.
TEST(render_math, compose_rebuilds_every_decomposed_matrix) {
    for (const DecomposeCase& c : decomposeCases()) {
        SCOPED_TRACE(c.name);
        const Plix::DecomposedTransform d(fromGlm(c.matrix));
        if (!d.valid) continue;
        const Matrix rebuilt = Plix::composeMatrix(d.rotation, d.scale, d.skew, d.translation, d.perspective);
        expectMatrixClose(fromGlm(c.matrix / c.matrix[3][3]), rebuilt, 1e-5f, "rebuilt");
    }
}

TEST(render_math, compose_multiplies_scale_skew_rotation_translation_perspective) {
    // The vector (1, 2, 3, 4) has length sqrt(30), about 5.477, and 1 / 5.477 is about 0.18257.
    const Float4 rotation{0.1825742f, 0.3651484f, 0.5477226f, 0.7302967f}; // (1, 2, 3, 4) normalised
    // A negative y scale and a zero fourth element test that compose uses only the first three
    // components.
    const Float4 scale{2.0f, -3.0f, 0.5f, 0.0f};
    const Float4 skew{0.3f, -0.2f, 0.1f, 0.0f};
    const Float4 translation{5.0f, 6.0f, -7.0f, 1.0f};
    const Float4 perspective{0.01f, 0.02f, -0.03f, 1.5f};

    glm::mat4 p(1.0f);
    p[0][3] = perspective.x;
    p[1][3] = perspective.y;
    p[2][3] = perspective.z;
    p[3][3] = perspective.w;
    const glm::mat4 t = glm::translate(glm::mat4(1.0f), glm::vec3(translation.x, translation.y, translation.z));
    // glm::quat's constructor takes w first, so the x, y, z, w order of Float4 is rearranged here.
    // Passing them unchanged would build a different rotation.
    const glm::mat4 r = glm::mat4_cast(glm::quat(rotation.w, rotation.x, rotation.y, rotation.z));
    glm::mat4 kx(1.0f), ky(1.0f), kz(1.0f);
    // Each skew sits in the spot GLM's decompose reads it from: kx adds skew.x times z to y, ky
    // adds skew.y times z to x, and kz adds skew.z times y to x.
    kx[2][1] = skew.x;
    ky[2][0] = skew.y;
    kz[1][0] = skew.z;
    const glm::mat4 s = glm::scale(glm::mat4(1.0f), glm::vec3(scale.x, scale.y, scale.z));
    // With GLM's column vectors, s acts first and p last. In the renderer's row-vector order the
    // same matrix is S x Kz x Ky x Kx x R x T x P.
    const glm::mat4 expected = p * t * r * kx * ky * kz * s;

    expectMatrixClose(fromGlm(expected), Plix::composeMatrix(rotation, scale, skew, translation, perspective), 1e-5f,
                      "composed");
}

// A pure translation must decompose with no rounding at all, since every check uses exact
// equality. The identity quaternion is (0, 0, 0, 1) in x, y, z, w order.
TEST(render_math, decompose_edge_cases) {
    const Plix::DecomposedTransform moved(Plix::translationMatrix(Float3{3, 4, 5}));
    ASSERT_TRUE(moved.valid);
    EXPECT_EQ((Float4{1, 1, 1, 0}), moved.scale);
    EXPECT_EQ((Float4{0, 0, 0, 0}), moved.skew);
    EXPECT_EQ((Float4{0, 0, 0, 1}), moved.rotation);
    EXPECT_EQ((Float4{0, 0, 0, 1}), moved.perspective);
    EXPECT_EQ((Float4{3, 4, 5, 1}), moved.translation);
    EXPECT_FALSE(moved.flipped);

    // When m33 is 0, the matrix cannot be normalised to m33 = 1, and the decomposition is expected
    // to report failure.
    Matrix projective = Matrix::identity();
    projective.at(3, 3) = 0.0f;
    const Plix::DecomposedTransform failed(projective);
    EXPECT_FALSE(failed.valid);

    // A single negative diagonal element makes the determinant negative.
    Matrix mirrored = Matrix::identity();
    mirrored.at(1, 1) = -2.0f;
    const Plix::DecomposedTransform flipped(mirrored);
    ASSERT_TRUE(flipped.valid);
    EXPECT_TRUE(flipped.flipped);
    // The row lengths are 1, 2 and 1. Mirroring is reported by negating all three, not only the
    // flipped axis.
    EXPECT_EQ((Float4{-1, -2, -1, 0}), flipped.scale);
}

// The renderer's parts for two quaternions, everything else identity.
Plix::DecomposedTransform withRotation(const glm::quat& q) {
    // Starts from a decomposed identity so every other part is valid and neutral; only the
    // rotation is replaced.
    Plix::DecomposedTransform d(Matrix::identity());
    d.rotation = Float4{q.x, q.y, q.z, q.w};
    return d;
}

// This call differs from the linear test below only in its last flag. In both, the second flag is
// the only other flag set.
TEST(render_math, spherical_blend_is_glm_slerp) {
    const glm::quat base = glm::angleAxis(0.3f, glm::normalize(glm::vec3(1, 2, 3)));
    const struct {
        const char* name;
        glm::quat from, to;
    } pairs[] = {
        {"small", base, glm::angleAxis(0.5f, glm::normalize(glm::vec3(1, 2, 2)))},
        {"quarter", glm::quat(1, 0, 0, 0), glm::angleAxis(glm::half_pi<float>(), glm::vec3(0, 1, 0))},
        {"wide", base, glm::angleAxis(2.8f, glm::normalize(glm::vec3(-1, 0, 2)))},
        {"long_way", base, -glm::angleAxis(1.0f, glm::normalize(glm::vec3(0, 1, 0)))},
        {"same", base, base},
    };
    for (const auto& pair : pairs) {
        for (float t : {0.0f, 0.1f, 0.25f, 0.5f, 0.8f, 1.0f}) {
            SCOPED_TRACE(std::string(pair.name) + " t=" + std::to_string(t));
            // GLM's three-argument slerp negates the target when the dot product is negative, so
            // "long_way" checks that the renderer also takes the shorter arc. The "same" case
            // covers GLM's near-parallel path.
            const glm::quat expected = glm::normalize(glm::slerp(pair.from, pair.to, t));
            const Plix::DecomposedTransform blended = Plix::interpolateDecomposedTransforms(
                withRotation(pair.from), withRotation(pair.to), t, false, true, false, false, false, true);
            expectClose(expected.x, blended.rotation.x, 1e-5f, "x");
            expectClose(expected.y, blended.rotation.y, 1e-5f, "y");
            expectClose(expected.z, blended.rotation.z, 1e-5f, "z");
            expectClose(expected.w, blended.rotation.w, 1e-5f, "w");
        }
    }
}

TEST(render_math, linear_blend_is_the_normalised_straight_line) {
    const glm::quat from = glm::angleAxis(0.3f, glm::normalize(glm::vec3(1, 2, 3)));
    const glm::quat to = -glm::angleAxis(2.0f, glm::normalize(glm::vec3(0, 1, 1))); // the long way: negated
    const float t = 0.3f;
    // The dot product is negative here, so the expected result flips `to` back to the near side
    // before the straight-line blend.
    const glm::quat near = glm::dot(from, to) > 0.0f ? to : -to;
    const glm::quat expected = glm::normalize(glm::lerp(from, near, t));
    const Plix::DecomposedTransform blended = Plix::interpolateDecomposedTransforms(
        withRotation(from), withRotation(to), t, false, true, false, false, false, false);
    // The tolerance is tighter than in the slerp test because the expected value uses the same
    // arithmetic: a lerp followed by a normalise.
    expectClose(expected.x, blended.rotation.x, 1e-6f, "x");
    expectClose(expected.y, blended.rotation.y, 1e-6f, "y");
    expectClose(expected.z, blended.rotation.z, 1e-6f, "z");
    expectClose(expected.w, blended.rotation.w, 1e-6f, "w");
}

TEST(render_math, blend_ends_flags_and_fourth_elements) {
    Plix::DecomposedTransform from;
    // At t = 0 this length-2 quaternion must come out as (0, 0, 0, 1).
    from.rotation = Float4{0, 0, 0, 2}; // not normalised: the ends come out normalised
    from.scale = Float4{1, 2, 3, 7};
    from.skew = Float4{0.1f, 0.2f, 0.3f, 8};
    from.translation = Float4{1, 1, 1, 1};
    from.perspective = Float4{0, 0, 0, 1};
    from.flipped = true;
    Plix::DecomposedTransform to;
    // The test expects a zero dot product to count as opposite, so the end value is -to, which is
    // (0, -1, 0, 0).
    to.rotation = Float4{0, 1, 0, 0}; // dot product exactly 0: counts as opposite
    to.scale = Float4{3, 4, 5, 0};
    to.skew = Float4{0.5f, 0.6f, 0.7f, 0};
    to.translation = Float4{5, 9, -3, 1};
    to.perspective = Float4{0.4f, 0.8f, 1.2f, 3};

    const auto all = [&](float t) {
        return Plix::interpolateDecomposedTransforms(from, to, t, true, true, true, true, true, false);
    };
    const Plix::DecomposedTransform start = all(0.0f);
    EXPECT_EQ((Float4{0, 0, 0, 1}), start.rotation);
    EXPECT_EQ(from.scale, start.scale);
    EXPECT_EQ(from.skew, start.skew);
    EXPECT_EQ(from.translation, start.translation);
    EXPECT_EQ(from.perspective, start.perspective);
    // The test expects a result of false even though from.flipped is true.
    EXPECT_FALSE(start.flipped);
    EXPECT_TRUE(start.valid);

    const Plix::DecomposedTransform finish = all(1.0f);
    EXPECT_EQ((Float4{0, -1, 0, 0}), finish.rotation);
    // Only the first three scale and skew components blend; the fourth elements 7 and 8 come from
    // `from` at every t.
    EXPECT_EQ((Float4{3, 4, 5, 7}), finish.scale); // fourth element stays from's
    EXPECT_EQ((Float4{0.5f, 0.6f, 0.7f, 8}), finish.skew);
    EXPECT_EQ(to.translation, finish.translation);
    EXPECT_EQ(to.perspective, finish.perspective); // all four elements blend

    const Plix::DecomposedTransform half = all(0.5f);
    // At t = 0.5: scale (1+3)/2 = 2, (2+4)/2 = 3, (3+5)/2 = 4; translation (1+5)/2 = 3, (1+9)/2 =
    // 5, (1-3)/2 = -1; perspective w is (1+3)/2 = 2.
    EXPECT_EQ((Float4{2, 3, 4, 7}), half.scale);
    EXPECT_EQ((Float4{3, 5, -1, 1}), half.translation);
    EXPECT_FLOAT_EQ(2.0f, half.perspective.w);

    // With every part flag off, each part equals `to`'s, not `from`'s: an unblended part takes the
    // end value.
    const Plix::DecomposedTransform none =
        Plix::interpolateDecomposedTransforms(from, to, 0.5f, false, false, false, false, false, true);
    EXPECT_EQ(to.rotation, none.rotation);
    EXPECT_EQ(to.scale, none.scale);
    EXPECT_EQ(to.skew, none.skew);
    EXPECT_EQ(to.translation, none.translation);
    EXPECT_EQ(to.perspective, none.perspective);
}

TEST(render_math, lerp_matrix_linear_part_blends_only_the_flagged_parts) {
    Matrix previous, next;
    // previous holds i and next holds i+16, so at t = 0.25 a blended element is previous + 0.25 *
    // 16, which is previous + 4.
    for (int i = 0; i < 16; i++) {
        previous.m[i] = static_cast<float>(i);
        next.m[i] = static_cast<float>(i + 16);
    }
    const struct {
        bool translation, linear, fourth;
    } cases[] = {
        {false, false, false}, {true, false, false}, {false, true, false}, {false, false, true}, {true, true, true}};
    for (const auto& c : cases) {
        const Matrix result = Plix::lerpMatrixLinearPart(previous, next, c.translation, c.linear, c.fourth, 0.25f);
        for (int r = 0; r < 4; r++) {
            for (int col = 0; col < 4; col++) {
                // Column 3 follows the fourth-element flag; row 3, columns 0 to 2, the translation
                // row in row-vector form, follows the translation flag; the upper 3x3 follows the
                // linear flag. Unblended elements take next's value.
                const bool blended = col == 3 ? c.fourth : (r == 3 ? c.translation : c.linear);
                EXPECT_EQ(blended ? previous.at(r, col) + 4.0f : next.at(r, col), result.at(r, col))
                    << "row " << r << " column " << col << " flags " << c.translation << c.linear << c.fourth;
            }
        }
    }
    // lerpMatrix at t = 0.5 blends every element: i + 0.5 * 16 = i + 8.
    const Matrix halfway = Plix::lerpMatrix(previous, next, 0.5f);
    for (int i = 0; i < 16; i++)
        EXPECT_EQ(static_cast<float>(i + 8), halfway.m[i]);
}

TEST(render_math, tests_and_measures_of_matrices) {
    Matrix m = Matrix::identity();
    EXPECT_TRUE(Plix::isIdentityMatrix(m));
    EXPECT_TRUE(Plix::isAffineMatrix(m));
    // Every comparison with NaN is false, so a NaN m33 must fail both tests.
    m.at(3, 3) = std::numeric_limits<float>::quiet_NaN();
    EXPECT_FALSE(Plix::isAffineMatrix(m));
    EXPECT_FALSE(Plix::isIdentityMatrix(m));

    const struct {
        float w;
        bool mixed;
    } mixed[] = {{0.0000005f, false}, {1.0000005f, false}, {0.5f, true}, {0.0f, false}, {1.0f, false}, {-2.0f, true}};
    for (const auto& c : mixed) {
        Matrix p = Matrix::identity();
        p.at(3, 3) = c.w;
        EXPECT_EQ(c.mixed, Plix::isMixedProjection(p)) << c.w;
    }

    const Matrix a = fromGlm(glm::rotate(glm::mat4(1.0f), 0.7f, glm::vec3(0, 0, 1)));
    Matrix b = a;
    b.m[3] += 0.5f;
    b.m[14] -= 0.25f;
    // Changes of 0.5 and 0.25 give 0.75, which is their sum of absolute differences. A Euclidean
    // distance would be about 0.559 and a maximum would be 0.5.
    EXPECT_FLOAT_EQ(0.75f, Plix::matrixDistance(a, b));
    // A rotation about z keeps the z diagonal at 1 and puts cos 0.7 in the other two diagonal
    // elements.
    EXPECT_FLOAT_EQ(1.0f + 2.0f * std::cos(0.7f), Plix::matrixTrace3x3(a));

    const Matrix s = fromGlm(glm::scale(glm::mat4(1.0f), glm::vec3(2, 3, 4)) *
                             glm::rotate(glm::mat4(1.0f), 0.5f, glm::vec3(0, 1, 0)));
    // The rows are the upper-left 3x3 with w set to 0 exactly. Because of the scale their lengths
    // are not 1, so normalising them to unit length is a real check.
    const Plix::MatrixRows3 rows = Plix::matrix3x3From4x4(s);
    const Plix::MatrixRows3 normal = Plix::normalizeMatrixRows3x3(rows);
    for (int r = 0; r < 3; r++) {
        EXPECT_EQ(0.0f, rows[r].w);
        for (int c = 0; c < 3; c++)
            EXPECT_EQ(s.at(r, c), rows[r][c]);
        EXPECT_NEAR(1.0f, std::hypot(normal[r].x, normal[r].y, normal[r].z), 1e-6f);
    }

    // Transposition commutes with inversion and leaves the determinant unchanged, so GLM can work
    // on the renderer's matrix as laid out in memory. The determinant is 2 * 3 * 4 = 24.
    const glm::mat4 g = glm::inverse(toGlm(s));
    expectMatrixClose(fromGlm(g), Plix::inverseMatrix(s), 1e-5f, "inverse");
    EXPECT_NEAR(glm::determinant(toGlm(s)), Plix::matrixDeterminant(s), 1e-4f);
}

TEST(render_math, rotation_rows_match_glm) {
    for (float angle : {0.0f, 0.4f, -2.5f}) {
        // The rows are GLM's rotation by the opposite angle (GLM's columns).
        const Matrix x = fromGlm(glm::rotate(glm::mat4(1.0f), -angle, glm::vec3(1, 0, 0)));
        const Matrix y = fromGlm(glm::rotate(glm::mat4(1.0f), -angle, glm::vec3(0, 1, 0)));
        // Column 3 of these rows is compared too, so it must be 0, matching GLM's rotation.
        const Plix::MatrixRows3 rx = Plix::rotationMatrixX(angle);
        const Plix::MatrixRows3 ry = Plix::rotationMatrixY(angle);
        for (int r = 0; r < 3; r++) {
            for (int c = 0; c < 4; c++) {
                EXPECT_NEAR(x.at(r, c), rx[r][c], 1e-6f) << angle;
                EXPECT_NEAR(y.at(r, c), ry[r][c], 1e-6f) << angle;
            }
        }
    }
}

TEST(render_math, split_view_projection) {
    const glm::mat4 projection = glm::perspective(0.9f, 16.0f / 9.0f, 0.5f, 500.0f);
    // With no view folded in, the view must be the identity and the projection must come back
    // exactly.
    const Plix::ViewProjection standard = Plix::splitViewProjection(fromGlm(projection));
    EXPECT_TRUE(Plix::isIdentityMatrix(standard.view));
    EXPECT_EQ(fromGlm(projection), standard.projection);

    // A view multiplied into the projection is pulled out again.
    const glm::mat4 view = glm::lookAt(glm::vec3(3, 2, 9), glm::vec3(0, 0, 0), glm::vec3(0, 1, 0));
    // GLM's projection * view is view x projection in the renderer's order, and the split must
    // recover both factors.
    const Plix::ViewProjection split = Plix::splitViewProjection(fromGlm(projection * view));
    expectMatrixClose(fromGlm(view), split.view, 1e-5f, "view");
    expectMatrixClose(fromGlm(projection), split.projection, 1e-5f, "projection");
}

TEST(render_math, projection_planes_and_field_of_view) {
    const struct {
        float fov, nearPlane, farPlane;
    } cases[] = {{0.9f, 0.5f, 500.0f}, {1.4f, 10.0f, 12800.0f}, {0.3f, 0.01f, 3.0f}};
    for (const auto& c : cases) {
        const Matrix p = fromGlm(glm::perspective(c.fov, 4.0f / 3.0f, c.nearPlane, c.farPlane));
        // The plane tolerances are relative because far planes such as 12800 are recovered with
        // little precision. The field of view is glm::perspective's vertical angle, checked to an
        // absolute 1e-5.
        EXPECT_NEAR(c.nearPlane, Plix::projectionNearPlane(p), c.nearPlane * 1e-3f);
        EXPECT_NEAR(c.farPlane, Plix::projectionFarPlane(p), c.farPlane * 1e-3f);
        EXPECT_NEAR(c.fov, Plix::projectionFieldOfView(p), 1e-5f);
    }
    // Bounds for nonsense and NaN passed through.
    Matrix flat = Matrix::identity();
    flat.at(3, 2) = -3.0f; // near (1 - 3) / 1
    // The near plane computed from this matrix would be negative, and the result is the lower
    // bound 1e-5.
    EXPECT_EQ(1e-5f, Plix::projectionNearPlane(flat));
    flat.at(3, 2) = 0.0f;
    flat.at(2, 3) = 0.0f;
    flat.at(1, 1) = 1.0f;
    // With these entries the field of view comes out at its lower bound, 0.01.
    EXPECT_EQ(0.01f, Plix::projectionFieldOfView(flat));
    // For this default-constructed matrix the test expects NaN from both planes: NaN passes
    // through rather than being clamped.
    Matrix zero;
    EXPECT_TRUE(std::isnan(Plix::projectionNearPlane(zero)));
    EXPECT_TRUE(std::isnan(Plix::projectionFarPlane(zero)));
}

// The console's layout: sixteen big-endian s16 integer halves, then sixteen
// big-endian u16 fraction halves. RDRAM holds each 32-bit word natively.
std::vector<std::uint8_t> consoleMatrixBytes(const std::int16_t (&integers)[16], const std::uint16_t (&fractions)[16]) {
    std::uint8_t bigEndian[64];
    for (int i = 0; i < 16; i++) {
        // The cast keeps the two's-complement bits: -1 becomes 0xFFFF and -32768 becomes 0x8000.
        const auto integer = static_cast<std::uint16_t>(integers[i]);
        bigEndian[2 * i] = static_cast<std::uint8_t>(integer >> 8);
        bigEndian[2 * i + 1] = static_cast<std::uint8_t>(integer);
        bigEndian[32 + 2 * i] = static_cast<std::uint8_t>(fractions[i] >> 8);
        bigEndian[32 + 2 * i + 1] = static_cast<std::uint8_t>(fractions[i]);
    }
    std::vector<std::uint8_t> rdram(64);
    // Each group of four console-order bytes is built into one 32-bit value and stored in host
    // order, which is how RDRAM holds words.
    for (int word = 0; word < 16; word++) {
        const std::uint8_t* b = bigEndian + 4 * word;
        const std::uint32_t value =
            std::uint32_t(b[0]) << 24 | std::uint32_t(b[1]) << 16 | std::uint32_t(b[2]) << 8 | b[3];
        std::memcpy(rdram.data() + 4 * word, &value, 4);
    }
    return rdram;
}

TEST(render_math, fixed_point_matrix_is_read_element_by_element) {
    const std::int16_t integers[16] = {1, -1, 0, 2, 300, -32768, 32767, 0, 5, 6, 7, 8, -9, 10, -11, 1};
    const std::uint16_t fractions[16] = {0x8000, 0x8000, 0x0001, 0xFFFF, 0,      0, 0xFFFF, 0x4000,
                                         0x1234, 0,      0,      0x0100, 0xC000, 0, 0x2000, 0};
    const Matrix m = Plix::matrixFromFixedPoint(consoleMatrixBytes(integers, fractions).data());
    for (int i = 0; i < 16; i++) {
        // Element 0 is (65536 + 32768) / 65536 = 1.5. Element 1, -1 with fraction 0x8000, is -0.5.
        // Element 5 is -32768 exactly.
        const double expected = (integers[i] * 65536.0 + fractions[i]) / 65536.0;
        EXPECT_EQ(static_cast<float>(expected), m.m[i]) << "element " << i;
    }
}

TEST(render_math, fixed_point_halves_are_replaced) {
    const struct {
        float element;
        bool integerPart;
        std::int32_t value;
        float expected;
    } cases[] = {
        {1.5f, true, 2, 2.5f},
        {1.5f, false, 0x4000, 1.25f},
        {-1.5f, true, 3, 3.5f},              // -1.5 is 0xFFFE8000: the fraction 0x8000 stays
        {-1.5f, false, 0, -2.0f},            // the integer half 0xFFFE stays
        {0.25f, true, -1, -0.75f},           // 0xFFFF4000
        {2.0f, false, 0x1FFFF, 2.99998474f}, // only the low 16 bits of the value count
        // Conversions C++ leaves undefined saturate: NaN counts as 0,
        // +inf and huge values as 0x7FFFFFFF, -inf as 0x80000000.
        {std::numeric_limits<float>::quiet_NaN(), true, 2, 2.0f},
        {std::numeric_limits<float>::infinity(), true, 2, 2.99998474f},
        {1e10f, false, 0x4000, 32767.25f},
        {-std::numeric_limits<float>::infinity(), true, 2, 2.0f},
        {-1e10f, false, 0x4000, -32767.75f},
    };
    // In 16.16 form 1.5 is 0x00018000. Putting 2 in the integer half gives 0x00028000 = 2.5.
    // Putting 0x4000 in the fraction half gives 0x00014000 = 1.25. For infinity, 0x7FFFFFFF keeps
    // the fraction 0xFFFF, so an integer of 2 gives 2.99998474. For -1e10, 0x80000000 with
    // fraction 0x4000 is -32768 + 0.25.
    for (const auto& c : cases) {
        Matrix m = Matrix::identity();
        m.at(2, 1) = c.element;
        if (c.integerPart) {
            Plix::setMatrixIntegerPart(m, 2, 1, c.value);
        } else {
            Plix::setMatrixFractionPart(m, 2, 1, c.value);
        }
        EXPECT_EQ(c.expected, m.at(2, 1)) << c.element << (c.integerPart ? " integer " : " fraction ") << c.value;
        // The neighbouring diagonal element must be unchanged, so only element (2, 1) is written.
        EXPECT_EQ(1.0f, m.at(2, 2));
    }
}

TEST(render_math, saturating_int32) {
    const struct {
        double value;
        std::int32_t expected;
    } cases[] = {
        {std::numeric_limits<double>::quiet_NaN(), 0},
        {std::numeric_limits<double>::infinity(), INT32_MAX},
        {-std::numeric_limits<double>::infinity(), INT32_MIN},
        {3e9, INT32_MAX},
        {-3e9, INT32_MIN},
        {2147483647.0, INT32_MAX},
        {2147483647.9, INT32_MAX},
        {-2147483648.0, INT32_MIN},
        {-2147483648.9, INT32_MIN},
        {-2.7, -2},
        {2.7, 2},
        {-0.0, 0},
    };
    // Finite values in range are truncated toward zero: -2.7 becomes -2. -0.0 becomes 0.
    for (const auto& c : cases)
        EXPECT_EQ(c.expected, Plix::saturatingInt32(c.value)) << c.value;
}

TEST(render_math, random_generator_sequence) {
    // Values from Python: s = (s * 1664525 + 1013904223) % 2**32.
    Plix::RandomGenerator generator;
    // From state 0, the first step gives 1013904223, whose low 24 bits are 7271263. The state
    // advances before the float is made, and the float is those 24 bits divided by 2^24.
    EXPECT_EQ(7271263.0f / 16777216.0f, generator.nextFloat());
    EXPECT_EQ(1013904223u, generator.state);
    EXPECT_EQ(static_cast<float>(1196435762u & 0xFFFFFF) / 16777216.0f, generator.nextFloat());
    EXPECT_EQ(1196435762u, generator.state);
    EXPECT_EQ(static_cast<float>(3519870697u & 0xFFFFFF) / 16777216.0f, generator.nextFloat());
    // Only 24 bits are used, so the largest possible result is 0xFFFFFF / 2^24, which is below 1.
    generator.state = 0xFFFFFFFFu; // the top value still stays below 1
    for (int i = 0; i < 1000; i++) {
        const float f = generator.nextFloat();
        ASSERT_GE(f, 0.0f);
        ASSERT_LT(f, 1.0f);
    }
}

TEST(render_math, barycentric_weights_rebuild_the_point) {
    const Float3 a{1, 1, 9}, b{5, 2, -4}, c{2, 6, 0};
    for (Float3 p : {Float3{1, 1, 0}, Float3{5, 2, 0}, Float3{2, 6, 0}, Float3{2.5f, 3, 0}, Float3{-4, 10, 0}}) {
        // w.x weights b - a and w.y weights c - a. The points lie at z = 0 while the vertices do
        // not, so only x and y are checked.
        const Float4 w = Plix::barycentricCoordinates(p, a, b, c);
        EXPECT_NEAR(p.x, a.x + w.x * (b.x - a.x) + w.y * (c.x - a.x), 1e-5f);
        EXPECT_NEAR(p.y, a.y + w.x * (b.y - a.y) + w.y * (c.y - a.y), 1e-5f);
        EXPECT_EQ(0.0f, w.z);
        EXPECT_EQ(0.0f, w.w);
    }
    EXPECT_EQ((Float4{1, 0, 0, 0}), Plix::barycentricCoordinates(b, a, b, c));
    // Repeating a gives a triangle of zero area, and the weights are expected to come out
    // non-finite rather than clamped.
    const Float4 degenerate = Plix::barycentricCoordinates(Float3{3, 3, 0}, a, a, c);
    EXPECT_FALSE(std::isfinite(degenerate.x));
}

} // namespace
