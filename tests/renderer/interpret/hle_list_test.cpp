// One display list per geometry family, end to end through its command table
// (tests/fixtures/hle_list, written by gen.sh in the console's byte order and
// swapped by objcopy): segments, viewport, matrices, texture scales, four
// vertices, two triangles, a texture load, a texture rectangle and the end.
// What the workload holds is written out by hand from the fixture; clip and
// screen positions are computed with GLM from the fixture's matrices
// (values.txt) and viewport.

#include <gtest/gtest.h>

#include <glm/glm.hpp>
#include <glm/gtc/type_ptr.hpp>

#include <array>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "ucode_walk.h"

namespace {

using namespace Plix;

const std::filesystem::path fixtures = HLE_LIST_FIXTURES;
constexpr std::uint32_t blockAt = 0x8000; // segment 6
constexpr std::uint32_t listAt = blockAt + 0x400;

std::array<float, 16> fixtureMatrix(const std::string& wanted) {
    std::ifstream listing(fixtures / "values.txt");
    std::string line;
    while (std::getline(listing, line)) {
        std::istringstream fields(line);
        std::string name;
        fields >> name;
        if (name == wanted) {
            std::array<float, 16> m{};
            for (float& element : m) {
                double value = 0.0;
                fields >> value;
                element = static_cast<float>(value);
            }
            return m;
        }
    }
    ADD_FAILURE() << "no matrix " << wanted;
    return {};
}

void expectMatrix(const Matrix& actual, const std::array<float, 16>& expected, const char* what) {
    for (int i = 0; i < 16; i++) {
        EXPECT_NEAR(actual.m[i], expected[i], 1e-5f * std::max(1.0f, std::fabs(expected[i]))) << what << " " << i;
    }
}

struct Family {
    const char* fixture;
    GBIType type;
};

class hle_list : public ::testing::TestWithParam<Family> {};

TEST_P(hle_list, records_the_fixture_list) {
    ucode_walk::Walk walk(GetParam().type);
    const std::vector<std::uint8_t> block =
        rdram_image::read_file(fixtures / (std::string(GetParam().fixture) + ".rdram"));
    std::memcpy(walk.harness.memory.data() + blockAt, block.data(), block.size());
    walk.walk(listAt);
    // The frame's full sync would close the last draw call.
    walk.state().flush();

    const Workload& workload = *walk.harness.workload;
    const DrawData& data = workload.drawData;

    EXPECT_EQ(walk.rsp().segments[6], blockAt);
    EXPECT_EQ(data.faceIndices, (std::vector<std::uint32_t>{0, 1, 2, 0, 2, 3}));

    // Vertices: positions, colours and texture coordinates s x 0x8000 x 2^-21.
    struct Vertex {
        float x, y, z, s, t;
    };
    const Vertex vertices[] = {
        {-50, -40, 0, 0, 0}, {60, -30, 10, 16, 0}, {40, 50, -20, 16, 16}, {-30, 45, 5, 0, 16}};
    ASSERT_EQ(data.clipPositions.size(), 4u);
    ASSERT_EQ(data.positions.size(), 12u);
    ASSERT_EQ(data.texcoords.size(), 8u);

    const std::array<float, 16> projection = fixtureMatrix("projection");
    const std::array<float, 16> modelview = fixtureMatrix("modelview");
    // GLM keeps column vectors over the transposes: p x MV x P is
    // P^T * MV^T * p.
    const glm::mat4 transform = glm::make_mat4(projection.data()) * glm::make_mat4(modelview.data());
    // Viewport: scale and translate (640, 480, 511) in quarter pixels and
    // 1/1024 depth units.
    const glm::vec3 scale(160.0f, 120.0f, 511.0f / 1024.0f), translate(160.0f, 120.0f, 511.0f / 1024.0f);
    for (std::size_t k = 0; k < 4; k++) {
        SCOPED_TRACE(k);
        const Vertex& v = vertices[k];
        EXPECT_EQ(data.positions[3 * k], v.x);
        EXPECT_EQ(data.positions[3 * k + 1], v.y);
        EXPECT_EQ(data.positions[3 * k + 2], v.z);
        EXPECT_EQ(data.texcoords[2 * k], v.s);
        EXPECT_EQ(data.texcoords[2 * k + 1], v.t);
        const glm::vec4 clip = transform * glm::vec4(v.x, v.y, v.z, 1.0f);
        const Float4& c = data.clipPositions[k];
        EXPECT_NEAR(c.x, clip.x, 1e-3f);
        EXPECT_NEAR(c.y, clip.y, 1e-3f);
        EXPECT_NEAR(c.z, clip.z, 1e-3f);
        EXPECT_NEAR(c.w, clip.w, 1e-3f);
        const Float4& s = data.screenPositions[k];
        EXPECT_NEAR(s.x, clip.x / clip.w * scale.x + translate.x, 1e-3f);
        EXPECT_NEAR(s.y, -(clip.y / clip.w) * scale.y + translate.y, 1e-3f);
        EXPECT_NEAR(s.z, clip.z / clip.w * scale.z + translate.z, 1e-5f);
    }

    // Index 0 of each record list is the identity the frame starts with for
    // rectangles; the list's projection and world transform follow, as
    // loaded (the correction matrices are the identity).
    ASSERT_EQ(data.viewProjTransforms.size(), 2u);
    expectMatrix(data.viewProjTransforms[1], projection, "projection");
    ASSERT_EQ(data.worldTransforms.size(), 2u);
    expectMatrix(data.worldTransforms[1], modelview, "modelview");
    ASSERT_EQ(data.rspViewports.size(), 2u);
    EXPECT_EQ(data.rspViewports[1].scale.x, 160.0f);
    EXPECT_EQ(data.rspViewports[1].scale.y, 120.0f);
    EXPECT_EQ(data.rspViewports[1].translate.x, 160.0f);
    EXPECT_EQ(data.rspViewports[1].translate.y, 120.0f);
    EXPECT_EQ(data.vertexWorldIndices, (std::vector<std::uint16_t>{1, 1, 1, 1}));

    // One pair into the colour image; a perspective projection holding the
    // two triangles, then the rectangle's own projection.
    ASSERT_EQ(workload.framebufferPairCount, 1u);
    const FramebufferPair& pair = workload.framebufferPairs[0];
    EXPECT_EQ(pair.colorAddress, 0x100000u);
    EXPECT_EQ(pair.colorWidth, 320u);
    ASSERT_EQ(pair.projectionCount, 2u);
    const Projection& perspective = pair.projections[0];
    EXPECT_EQ(perspective.type, Projection::Perspective);
    EXPECT_EQ(perspective.transformIndex, 1u);
    ASSERT_EQ(perspective.drawCallCount, 1u);
    const DrawCall& triangles = perspective.drawCalls[0];
    EXPECT_EQ(triangles.triangleCount, 2u);
    EXPECT_EQ(triangles.faceIndexStart, 0u);
    EXPECT_EQ(triangles.textureOn, 1u);
    EXPECT_EQ(triangles.textureTile, 0u);
    EXPECT_EQ(triangles.textureLevels, 1u);
    EXPECT_EQ(triangles.loadCount, 0u);

    const Projection& rectangle = pair.projections[1];
    EXPECT_EQ(rectangle.type, Projection::Rectangle);
    ASSERT_EQ(rectangle.drawCallCount, 1u);
    const DrawCall& rect = rectangle.drawCalls[0];
    // (20, 20) to (40, 40) pixels in 10.2.
    EXPECT_EQ(rect.rect.ulx, 80);
    EXPECT_EQ(rect.rect.uly, 80);
    EXPECT_EQ(rect.rect.lrx, 160);
    EXPECT_EQ(rect.rect.lry, 160);
    EXPECT_EQ(rect.dsdx, 1024);
    EXPECT_EQ(rect.dtdy, 1024);
    // The texture load between the two draw calls belongs to the rectangle.
    ASSERT_EQ(data.loadOperations.size(), 1u);
    EXPECT_EQ(rect.loadCount, 1u);
    EXPECT_EQ(rect.loadStart, 0u);
    EXPECT_EQ(workload.framebufferPairs[0].drawCallCount, 2u);
    EXPECT_TRUE(walk.state().displayListStack.empty());
}

INSTANTIATE_TEST_SUITE_P(families, hle_list,
                         ::testing::Values(Family{"f3d", GBIType::F3D}, Family{"f3dex2", GBIType::F3DEX2}),
                         [](const ::testing::TestParamInfo<Family>& info) { return std::string(info.param.fixture); });

} // namespace
