// The free camera's mouse steps, with the matrices numpy worked out for the
// same drags (fixtures/free_camera/gen.py), and its start from a frame.

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>

#include "app/workload.h"
#include "editor/free_camera.h"

namespace {

using Plix::Matrix;

// Row-vector matrices, translation in the fourth row. From gen.py:
const Matrix kView{
    {0.8f, 0.0f, -0.6f, 0.0f, 0.0f, 2.0f, 0.0f, 0.0f, 0.6f, 0.0f, 0.8f, 0.0f, 10.0f, -20.0f, 30.0f, 1.0f}};
// kStartInverse undoes kView: the rotation block is transposed with 2 turned to 0.5, and the
// translation row is −t times that block. For t = (10, −20, 30), x is −(10·0.8 + 30·(−0.6)) = 10,
// y is −(−20·0.5) = 10, and z is −(10·0.6 + 30·0.8) = −30.
const Matrix kExpected[] = {
    // start inverse view
    {{0.8f, 0.0f, 0.6f, 0.0f, 0.0f, 0.5f, 0.0f, 0.0f, -0.6f, 0.0f, 0.8f, 0.0f, 10.0f, 10.0f, -30.0f, 1.0f}},
    // pan view
    {{0.8f, 0.0f, -0.6f, 0.0f, 0.0f, 2.0f, 0.0f, 0.0f, 0.6f, 0.0f, 0.8f, 0.0f, 29.98f, -39.98f, 30.0f, 1.0f}},
    // pan inverse view
    {{0.8f, 0.0f, 0.6f, 0.0f, 0.0f, 0.5f, 0.0f, 0.0f, -0.6f, 0.0f, 0.8f, 0.0f, -5.984f, 19.99f, -41.988f, 1.0f}},
    // dolly view
    {{0.8f, 0.0f, -0.6f, 0.0f, 0.0f, 2.0f, 0.0f, 0.0f, 0.6f, 0.0f, 0.8f, 0.0f, 10.0f, -20.0f, 69.96f, 1.0f}},
    // dolly inverse view
    {{0.8f, 0.0f, 0.6f, 0.0f, 0.0f, 0.5f, 0.0f, 0.0f, -0.6f, -1.791607e-17f, 0.8f, 0.0f, 33.976f, 10.0f, -61.968f,
      1.0f}},
    // rotate view
    {{0.4144107f, 0.4363204f, -0.7986791f, 0.0f, 1.28301e-15f, 1.755165f, 0.9588511f, 0.0f, 0.91009f, -0.1986791f,
      0.3636796f, 0.0f, 23.15859f, -27.87523f, 9.308669f, 1.0f}},
    // rotate inverse view
    {{0.4144107f, 0.0f, 0.91009f, 0.0f, 0.4363204f, 0.4387913f, -0.1986791f, 0.0f, -0.7986791f, 0.2397128f, 0.3636796f,
      0.0f, 10.0f, 10.0f, -30.0f, 1.0f}},
};
// Indices into kExpected, in the order of its entries.
enum { kStartInverse, kPanView, kPanInverse, kDollyView, kDollyInverse, kRotateView, kRotateInverse };

// Each element may differ by 1e-4 times its magnitude, but never less than 1e-4 absolute, so a
// value like −1.79e-17 is treated as 0.
void expectMatrixNear(const Matrix& actual, const Matrix& expected, const std::string& what) {
    for (int i = 0; i < 16; i++)
        EXPECT_NEAR(actual.m[i], expected.m[i], 1e-4f * std::max(1.0f, std::fabs(expected.m[i])))
            << what << ", element " << i;
}

Plix::FreeCamera startedCamera() {
    Plix::FreeCamera camera;
    camera.enabled = 1;
    camera.view = kView;
    // Set by hand rather than computed, so each test starts from exactly the pair gen.py used.
    camera.inverseView = kExpected[kStartInverse];
    return camera; // planes 1 and 1000: 199.8 units per display size
}

TEST(free_camera, drags_move_the_camera_as_numpy_does) {
    struct Row {
        const char* name;
        Plix::FreeCameraInput input;
        int view;
        int inverse;
    };
    // Input fields are button held, mouse over an inspector window, Ctrl (dolly) and Alt (rotate).
    // The drag from (100, 100) to (200, 150) on a 1000×500 display is a tenth of each side, so the
    // pan moves x by +19.98 and y by −19.98, a tenth of 199.8.
    const Row rows[] = {
        {"pan", {true, false, false, false}, kPanView, kPanInverse},
        {"dolly", {true, false, true, false}, kDollyView, kDollyInverse},
        {"Ctrl wins over Alt", {true, false, true, true}, kDollyView, kDollyInverse},
        {"rotate", {true, false, false, true}, kRotateView, kRotateInverse},
    };
    for (const Row& row : rows) {
        Plix::FreeCamera camera = startedCamera();
        Plix::CameraMouseLanes last{100, 100, 0, 0};
        Plix::moveFreeCamera(last, camera, {200, 150, 0, 0}, {1000, 500, 0, 0}, row.input);
        expectMatrixNear(camera.view, kExpected[row.view], std::string(row.name) + " view");
        expectMatrixNear(camera.inverseView, kExpected[row.inverse], std::string(row.name) + " inverse view");
        // After a move, last holds the new mouse position, so the next drag is measured from
        // there.
        EXPECT_EQ(last, (Plix::CameraMouseLanes{200, 150, 0, 0})) << row.name;
    }
}

// Row 3 of the inverse view is the camera's position; it is compared exactly, so a rotation must
// leave those floats unchanged to the bit.
TEST(free_camera, a_rotation_keeps_the_camera_position) {
    Plix::FreeCamera camera = startedCamera();
    Plix::CameraMouseLanes last{500, 250, 0, 0};
    Plix::moveFreeCamera(last, camera, {130, 480, 0, 0}, {1000, 500, 0, 0}, {true, false, false, true});
    for (int c = 0; c < 4; c++)
        EXPECT_EQ(camera.inverseView.at(3, c), kExpected[kStartInverse].at(3, c)) << c;
}

// The mouse position is stored even when nothing moves, so a later drag does not jump by the
// distance moved in between.
TEST(free_camera, nothing_moves_without_a_drag_over_the_picture_but_the_mouse_is_stored) {
    struct Row {
        const char* name;
        Plix::FreeCameraInput input;
        bool enabled;
    };
    const Row rows[] = {
        {"no button", {false, false, false, false}, true},
        {"over an inspector window", {true, true, false, false}, true},
        {"switched off", {true, false, false, false}, false},
    };
    for (const Row& row : rows) {
        Plix::FreeCamera camera = startedCamera();
        camera.enabled = row.enabled ? 1 : 0;
        Plix::CameraMouseLanes last{100, 100, 0, 0};
        Plix::moveFreeCamera(last, camera, {321, 77, 0, 0}, {1000, 500, 0, 0}, row.input);
        EXPECT_EQ(camera.view, kView) << row.name;
        EXPECT_EQ(camera.inverseView, kExpected[kStartInverse]) << row.name;
        EXPECT_EQ(last, (Plix::CameraMouseLanes{321, 77, 0, 0})) << row.name;
    }
}

TEST(free_camera, near_1_and_far_1000_pan_199_8_units_per_display_width) {
    Plix::FreeCamera camera;
    camera.enabled = 1;
    Plix::CameraMouseLanes last{0, 0, 0, 0};
    // A drag across the whole 640-pixel width pans 199.8 units, so the step scales with the
    // fraction of the display and not with pixel count.
    Plix::moveFreeCamera(last, camera, {640, 0, 0, 0}, {640, 480, 0, 0}, {true, false, false, false});
    EXPECT_FLOAT_EQ(camera.view.at(3, 0), 199.8f);
    EXPECT_FLOAT_EQ(camera.view.at(3, 1), 0.0f);
    EXPECT_FLOAT_EQ(camera.inverseView.at(3, 0), -199.8f);
}

// The chosen pair is the last one with a perspective projection. Within that pair, the first
// perspective entry (transform 1) supplies viewEstimates and projectionEstimates, not the later
// one (transform 0); the orthographic pair 2 is passed over.
TEST(free_camera, switching_on_takes_the_last_pair_with_a_perspective_projection) {
    auto workload = std::make_unique<Plix::Workload>();
    workload->framebufferPairs.resize(3);
    workload->framebufferPairCount = 3;
    workload->drawData.viewEstimates = {Matrix::identity(), kView, Matrix::identity()};
    // glm::perspective(pi / 2, 1, 2, 50) in row-vector order.
    Matrix perspective;
    perspective.at(0, 0) = 1.0f;
    perspective.at(1, 1) = 1.0f;
    perspective.at(2, 2) = -52.0f / 48.0f;
    perspective.at(2, 3) = -1.0f;
    // With m22 = −52/48 and m32 = −200/48, m32/(m22 − 1) is 2 and m32/(m22 + 1) is 50, the near
    // and far planes expected below. The 1 in m11 gives a field of view of 2·atan(1), which is
    // π/2.
    perspective.at(3, 2) = -200.0f / 48.0f;
    workload->drawData.projectionEstimates = {Matrix{}, perspective, Matrix{}};
    // The vector is grown to projectionCount + 1 before writing, and the count is kept alongside
    // it.
    auto addProjection = [&](std::uint32_t pair, std::uint32_t type, std::uint32_t transform) {
        Plix::FramebufferPair& p = workload->framebufferPairs[pair];
        p.projections.resize(p.projectionCount + 1);
        p.projections[p.projectionCount].type = type;
        p.projections[p.projectionCount].transformIndex = transform;
        p.projectionCount++;
    };

    // Only rectangles: switched on, matrices as they were.
    addProjection(0, Plix::Projection::Rectangle, 0);
    Plix::FreeCamera camera;
    Plix::switchOnFreeCamera(camera, *workload);
    EXPECT_EQ(camera.enabled, 1);
    EXPECT_EQ(camera.view, Matrix::identity());
    EXPECT_EQ(camera.projection, Matrix{});

    addProjection(1, Plix::Projection::Perspective, 1);
    addProjection(1, Plix::Projection::Perspective, 0);
    addProjection(2, Plix::Projection::Orthographic, 2);
    camera = {};
    // A nonzero view group checks that switching on resets it to 0.
    camera.viewGroup = 5;
    Plix::switchOnFreeCamera(camera, *workload);
    EXPECT_EQ(camera.viewGroup, 0u);
    EXPECT_EQ(camera.view, kView);
    expectMatrixNear(camera.inverseView, kExpected[kStartInverse], "inverse view");
    EXPECT_EQ(camera.projection, perspective);
    EXPECT_NEAR(camera.nearPlane, 2.0f, 1e-4f);
    EXPECT_NEAR(camera.farPlane, 50.0f, 1e-3f);
    EXPECT_NEAR(camera.fieldOfView, 2.0f * std::atan(1.0f), 1e-5f);
}

} // namespace
