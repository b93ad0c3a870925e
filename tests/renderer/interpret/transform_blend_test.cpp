// A transform's history between frames: which parts its group's modes let
// be blended, and the blend itself. Expected matrices come from GLM, copied
// as they lie in memory (GLM's column-major storage of a column-vector
// transform is the renderer's row-major row-vector matrix of it).

#include <glm/glm.hpp>
#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/type_ptr.hpp>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "interpret/transform_interpolation.h"

namespace {

using Plix::Float3;
using Plix::Float4;
using Plix::Matrix;
using Plix::TransformInterpolation;

Matrix fromGlm(const glm::mat4& g) {
    Matrix m;
    std::memcpy(m.m.data(), glm::value_ptr(g), sizeof m.m);
    return m;
}

void expectMatrixNear(const Matrix& expected, const Matrix& actual, float tolerance, const std::string& what) {
    for (int i = 0; i < 16; i++)
        EXPECT_NEAR(expected.m[i], actual.m[i], tolerance) << what << ", element " << i;
}

Matrix at(Float3 position) { return Plix::translationMatrix(position); }

Float3 plus(Float3 a, Float3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }

TEST(transform_blend, translation_continuity_follows_the_last_frames_motion) {
    // Each row moves an object frame after frame under POS 2, starting from
    // a fresh record at the origin; after each move the flag is as listed.
    struct Step {
        Float3 move;
        bool blended;
    };
    struct Row {
        const char* name;
        std::vector<Step> steps;
    };
    const Row rows[] = {
        // From rest, c = 0 and e = 3 / 1e-6: a jump. Then c = 1, e = 3 < 5.
        {"a first move of 3 is a jump, the same move again is blended", {{{0, 0, 3}, false}, {{0, 0, 3}, true}}},
        // c = 1, e = 12, 12 / 10 = 1.2 < 10; then c = -1, e = 10 / 1e-6.
        {"10 then 12 is blended, a reversal is a jump",
         {{{10, 0, 0}, false}, {{12, 0, 0}, true}, {{-10, 0, 0}, false}}},
        // 12 then 130 along one line: c = 1, e = 130, 130 / 12 > 10.
        {"a sudden long move is a jump", {{{12, 0, 0}, false}, {{12, 0, 0}, true}, {{130, 0, 0}, false}}},
        // nd = 0: e = 0 < 5.
        {"standing still is blended", {{{0, 0, 0}, true}}},
        // c = 1, e = 4 < 5, though 4 / 0.1 = 40 > 10: the 5-unit clause.
        {"a move of 4 after one of 0.1 is blended", {{{0.1f, 0, 0}, false}, {{4, 0, 0}, true}}},
        // c = 1, e = 30: neither under 5 nor 30 / 1 under 10.
        {"a move of 30 after one of 1 is a jump", {{{0, 1, 0}, false}, {{0, 30, 0}, false}}},
    };
    for (const Row& row : rows) {
        TransformInterpolation record;
        Float3 position{};
        for (std::size_t i = 0; i < row.steps.size(); i++) {
            const Float3 next = plus(position, row.steps[i].move);
            record.checkTranslationContinuity(at(position), at(next), 2);
            EXPECT_EQ(record.translationFlag, row.steps[i].blended ? 1 : 0) << row.name << ", move " << i;
            const Float3 move = row.steps[i].move;
            EXPECT_EQ(record.lastTranslationDelta, (Float4{move.x, move.y, move.z, 0})) << row.name << ", move " << i;
            position = next;
        }
    }
}

TEST(transform_blend, translation_modes_1_and_0_set_the_flag_and_forget_the_motion) {
    for (const std::uint8_t mode : {1, 0}) {
        TransformInterpolation record;
        record.translationFlag = mode == 1 ? 0 : 1;
        record.lastTranslationDelta = Float4{10, 0, 0, 0};
        record.checkTranslationContinuity(at({0, 0, 0}), at({500, 0, 0}), mode);
        EXPECT_EQ(record.translationFlag, mode) << "POS " << int(mode);
        EXPECT_EQ(record.lastTranslationDelta, Float4{}) << "POS " << int(mode);
    }
}

TEST(transform_blend, scale_and_skew_mode_2_follow_only_rotation_mode_2) {
    struct Row {
        std::uint8_t rot, sca, skew;
        std::uint8_t rotation, scale, skewFlag;
    };
    const Row rows[] = {
        {1, 2, 2, 1, 0, 0},
        {2, 2, 0, 1, 1, 0},
        {2, 1, 2, 1, 1, 1},
        {0, 1, 2, 0, 1, 0},
    };
    for (const Row& row : rows) {
        TransformInterpolation record;
        record.checkRotation(Matrix::identity(), Matrix::identity(), row.rot, row.sca, row.skew);
        const std::string what =
            "ROT " + std::to_string(row.rot) + " SCA " + std::to_string(row.sca) + " SKEW " + std::to_string(row.skew);
        EXPECT_EQ(record.rotationFlag, row.rotation) << what;
        EXPECT_EQ(record.scaleFlag, row.scale) << what;
        EXPECT_EQ(record.skewFlag, row.skewFlag) << what;
    }
}

// Every part blended, as the matching leaves a record under modes 1.
TransformInterpolation blendingEverything() {
    TransformInterpolation record;
    record.checkTranslationContinuity(Matrix::identity(), Matrix::identity(), 1);
    record.checkRotation(Matrix::identity(), Matrix::identity(), 1, 1, 1);
    record.setPerspective(1);
    return record;
}

TEST(transform_blend, two_pushes_of_one_matrix_blend_to_that_matrix) {
    const glm::mat4 one(1.0f);
    const Matrix matrix =
        fromGlm(glm::translate(one, glm::vec3(3, -4, 5)) * glm::rotate(one, 0.7f, glm::normalize(glm::vec3(1, 2, 3))) *
                glm::scale(one, glm::vec3(2, 0.5f, 1.5f)));
    TransformInterpolation record = blendingEverything();
    record.pushTransform(matrix, 1);
    record.pushTransform(matrix, 1);
    ASSERT_TRUE(record.halves[0].valid && record.halves[1].valid);
    // The element-wise path is handed other matrices: only the decomposition
    // can give `matrix` back.
    expectMatrixNear(matrix, record.interpolate(0.5f, Matrix::identity(), Matrix::identity(), true), 1e-5f,
                     "decomposed halves");
}

TEST(transform_blend, a_rotation_blends_as_a_rotation_unless_pushed_without_decomposition) {
    const glm::mat4 one(1.0f);
    const glm::vec3 z(0, 0, 1);
    const Matrix previous = fromGlm(glm::rotate(one, 0.0f, z));
    const Matrix current = fromGlm(glm::rotate(one, glm::radians(90.0f), z));

    TransformInterpolation record = blendingEverything();
    record.pushTransform(previous, 1);
    record.pushTransform(current, 1);
    expectMatrixNear(fromGlm(glm::rotate(one, glm::radians(45.0f), z)),
                     record.interpolate(0.5f, previous, current, true), 1e-5f, "slerp half way");

    // Decompose 0 empties the new half: the elements are blended.
    record.pushTransform(current, 0);
    const glm::mat4 halfWay = (glm::rotate(one, 0.0f, z) + glm::rotate(one, glm::radians(90.0f), z)) * 0.5f;
    expectMatrixNear(fromGlm(halfWay), record.interpolate(0.5f, previous, current, true), 1e-6f, "element-wise");
}

TEST(transform_blend, a_mirrored_previous_matrix_is_turned_half_way_round_before_blending) {
    // diag(-1, 1, 1) decomposes as a half turn about X, q = (1, 0, 0, 0),
    // with the scale (-1, -1, -1); the identity as q = (0, 0, 0, 1). The
    // half turn about X on the right, q (x) X = (0, 0, 0, -1), aligns fully
    // (|dot| 1 against 0), so the previous half becomes the identity rotation
    // with the scale (-1, 1, 1). Blended at 0.5: the rotation stays the
    // identity, and the scale, when blended, is (0, 1, 1). Without the
    // correction the rotation would turn 90 degrees about X.
    Matrix mirrored = Matrix::identity();
    mirrored.at(0, 0) = -1.0f;
    const Matrix current = Matrix::identity();
    struct Row {
        const char* name;
        std::uint8_t scaleMode;
        Matrix expected;
    };
    Matrix squashed = Matrix::identity();
    squashed.at(0, 0) = 0.0f;
    const Row rows[] = {
        {"rotation only", 0, Matrix::identity()},
        {"rotation and scale", 1, squashed},
    };
    for (const Row& row : rows) {
        TransformInterpolation record;
        record.checkRotation(mirrored, current, 1, row.scaleMode, 0);
        record.pushTransform(mirrored, 1);
        record.pushTransform(current, 1);
        ASSERT_TRUE(record.halves[1 - record.currentHalf].flipped) << row.name;
        expectMatrixNear(row.expected, record.interpolate(0.5f, mirrored, current, true), 1e-6f, row.name);
    }
}

} // namespace
