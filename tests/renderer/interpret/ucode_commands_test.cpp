// The commands of both geometry microcode families, walked through their
// tables over lists written in the console's byte order: the worked
// examples of the two families' documents (triangle and vertex fields, the
// MOVEMEM index rotation and its matrix skip, MOVEWORD light counts, clip
// ratios and light colours, POPMTX, list calls and branches, the second
// layout's other-mode shift rule, the inverted push flag, the matrix
// rebuild of the `h` microcodes), the depth branches and the load of a
// microcode inside a list, whose segments are those of tests/fixtures/ucode_id,
// and the hooks. Matrix products are checked
// against GLM over the fixed-point matrices of tests/fixtures/rsp_matrix.

#include <gtest/gtest.h>

#include <glm/glm.hpp>
#include <glm/gtc/type_ptr.hpp>

#include <array>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "ucode_fixture.h"
#include "ucode_walk.h"

namespace {

using namespace Plix;
using ucode_walk::listAt;
using ucode_walk::otherListAt;
using ucode_walk::recordAt;
using ucode_walk::vertexAt;
using ucode_walk::Walk;

// Opcodes passed to Walk::run as each family's list end; the branch-target lists place the same
// opcodes in their last command so the walk ends there.
constexpr std::uint32_t f3dEnd = 0xB8, f3dex2End = 0xDF;
// Written into every vertexIndices entry before a load, so loadedEntries can tell the entries the
// load wrote from the untouched ones.
constexpr std::uint32_t unloaded = 0xFFFFFFFFu;

// Vertex-buffer entries that a load wrote: the others keep `unloaded`.
std::vector<std::uint32_t> loadedEntries(const RSP& rsp) {
    // Scans all RSP::vertexCount entries from 0 upwards, so the result is ascending: a load that
    // writes entries 7, 5 and 6 is returned as {5, 6, 7}.
    std::vector<std::uint32_t> entries;
    for (std::uint32_t entry = 0; entry < RSP::vertexCount; entry++) {
        if (rsp.vertexIndices[entry] != unloaded) {
            entries.push_back(entry);
        }
    }
    return entries;
}

// A 16-byte light record in the console's byte order: colour, copy, direction.
constexpr std::initializer_list<std::uint32_t> lightRecord = {0x11223300, 0x11223300, 0x7F810000, 0};

// Takes the 16 bytes at offset exactly as harness memory holds them, with no byte reordering, so a
// light slot equal to this result was copied from memory byte for byte.
std::array<std::uint8_t, 16> hostBytes(const Walk& walk, std::uint32_t offset) {
    std::array<std::uint8_t, 16> bytes{};
    std::memcpy(bytes.data(), walk.harness.memory.data() + offset, bytes.size());
    return bytes;
}

// The fixed-point matrices and their exact elements.
const std::filesystem::path matrices = RSP_MATRIX_FIXTURES;

Matrix fixtureValue(const std::string& wanted) {
    std::ifstream listing(matrices / "values.txt");
    std::string line;
    while (std::getline(listing, line)) {
        std::istringstream fields(line);
        std::string name;
        fields >> name;
        if (name != wanted) {
            continue;
        }
        Matrix matrix;
        for (float& element : matrix.m) {
            double value = 0.0;
            fields >> value;
            element = static_cast<float>(value);
        }
        return matrix;
    }
    ADD_FAILURE() << "no matrix " << wanted;
    return {};
}

// Copies the 64 raw bytes of the named .rdram image to offset, where a matrix-load command reads
// them. The ASSERT returns only from this helper, so the calling test keeps running after a size
// mismatch.
void placeFixtureMatrix(Walk& walk, const std::string& name, std::uint32_t offset) {
    const std::vector<std::uint8_t> bytes = rdram_image::read_file(matrices / (name + ".rdram"));
    ASSERT_EQ(bytes.size(), 64u);
    std::memcpy(walk.harness.memory.data() + offset, bytes.data(), bytes.size());
}

// GLM keeps column vectors: our first x second (first applied first) is
// GLM's second * first over the transposes.
Matrix product(const Matrix& first, const Matrix& second) {
    // make_mat4 reads m column-major, so each Matrix enters GLM as its transpose; the column-major
    // copy back transposes again, giving first x second in our layout.
    const glm::mat4 g = glm::make_mat4(second.m.data()) * glm::make_mat4(first.m.data());
    Matrix m;
    std::memcpy(m.m.data(), glm::value_ptr(g), sizeof m.m);
    return m;
}

// The tolerance is relative above magnitude 1 and absolute below it: an expected 200 allows 0.02,
// and an expected 0.5 allows 1e-4.
void expectNear(const Matrix& actual, const Matrix& expected) {
    for (int i = 0; i < 16; i++) {
        EXPECT_NEAR(actual.m[i], expected.m[i], 1e-4f * std::max(1.0f, std::fabs(expected.m[i]))) << "element " << i;
    }
}

// One triangle command, given as its two words, with the vertex-buffer entries that faceIndices
// should hold after it runs.
struct TriangleCase {
    const char* what;
    GBIType type;
    std::uint32_t w0, w1;
    std::vector<std::uint32_t> faces; // entries, three per triangle
};

class first_family : public ::testing::Test {};
class second_family : public ::testing::Test {};

TEST_F(first_family, triangle_commands_draw_the_entries_of_their_fields) {
    // Field bytes hold entries scaled by the microcode's factor. The first case's w1 0x00000A14
    // holds 0, 10 and 20, which F3D reads as entries 0, 1, 2 and F3DWaveRace, at times 5, as 0, 2,
    // 4. F3DEX fields hold entries times 2, so those cases shift each entry left by one.
    const TriangleCase cases[] = {
        {"one triangle, entries times 10", GBIType::F3D, 0xBF000000, 0x00000A14, {0, 1, 2}},
        {"one triangle, entries times 5", GBIType::F3DWaveRace, 0xBF000000, 0x00000A14, {0, 2, 4}},
        {"quad", GBIType::F3D, 0xB5000000, 0x0A141E28, {1, 2, 3, 1, 3, 4}},
        {"quad, entries times 5", GBIType::F3DWaveRace, 0xB5000000, 0x050A0F14, {1, 2, 3, 1, 3, 4}},
        {"two triangles, entries times 5", GBIType::F3DWaveRace, 0xB1050A0F, 0x00141E28, {1, 2, 3, 4, 6, 8}},
        {"four triangles, one byte", GBIType::F3DGE007, 0xB1000003, 0x00000021, {1, 2, 3}},
        {"four triangles, zero bytes below the top one", GBIType::F3DPD, 0xB1006543, 0x21000021,
         {1, 2, 3, 0, 0, 4, 0, 0, 5, 1, 2, 6}},
        {"four triangles, none", GBIType::F3DGE007, 0xB1000003, 0x00000000, {}},
        {"F3DEX one triangle", GBIType::F3DEX, 0xBF000000, (1u << 17) | (2u << 9) | (3u << 1), {1, 2, 3}},
        {"F3DEX two triangles", GBIType::F3DEX, 0xB1000000 | (1u << 17) | (2u << 9) | (3u << 1),
         (4u << 17) | (5u << 9) | (6u << 1), {1, 2, 3, 4, 5, 6}},
        {"F3DEX quad", GBIType::F3DEX, 0xB5000000, (1u << 25) | (2u << 17) | (3u << 9) | (4u << 1),
         {1, 2, 3, 1, 3, 4}},
    };
    // Each case gets a fresh Walk, so faceIndices holds only that command's triangles, three
    // entries each, in command order.
    for (const TriangleCase& c : cases) {
        SCOPED_TRACE(c.what);
        Walk walk(c.type);
        walk.loadVertices(16);
        walk.run({c.w0, c.w1}, f3dEnd);
        EXPECT_EQ(walk.data().faceIndices, c.faces);
    }
}

TEST_F(first_family, vertex_loads_take_count_and_first_entry_from_their_fields) {
    struct Case {
        const char* what;
        GBIType type;
        std::uint32_t w0;
        std::vector<std::uint32_t> entries;
    };
    // F3D w0 0x04130000 holds 1 in bits 20..23, a count of 2, and 3 in bits 16..19, giving entries
    // 3 and 4. In the F3DWaveRace case the first field holds 10, which is entry 2, and bits 9..15
    // hold a count of 2, giving {2, 3}.
    const Case cases[] = {
        {"F3D: count - 1 in w0[20..23], first in w0[16..19]", GBIType::F3D, 0x04130000, {3, 4}},
        {"F3DEX: one vertex at entry 1", GBIType::F3DEX, 0x04000000 | (1u << 17) | (1u << 10), {1}},
        {"F3DWaveRace: count in w0[9..15], first times 5", GBIType::F3DWaveRace, 0x04000000 | (10u << 16) | (2u << 9),
         {2, 3}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Walk walk(c.type);
        // Only the entries this load writes lose the marker.
        walk.rsp().vertexIndices.fill(unloaded);
        walk.run({c.w0, vertexAt}, f3dEnd);
        EXPECT_EQ(loadedEntries(walk.rsp()), c.entries);
    }
}

TEST_F(first_family, movemem_0x9e_forces_the_matrix_and_skips_the_three_commands_after_it) {
    struct Case {
        std::uint32_t index;
        std::uint32_t geometryMode; // the commands after it each set one bit
        bool forced;
    };
    // Four 0xB7 commands follow the load and set bits 1, 2, 4 and 8 in turn. With index 0x9E, only
    // the fourth command's bit 8 is set, which shows that three commands were skipped. With 0x81,
    // all four run and set 0xF.
    for (const Case c : {Case{0x9E, 0x8, true}, Case{0x81, 0xF, false}}) {
        SCOPED_TRACE(c.index);
        Walk walk(GBIType::F3D);
        placeFixtureMatrix(walk, "model_a", recordAt);
        const std::uint32_t before = walk.rsp().geometryMode();
        // The MOVEMEM index sits in w0 bits 16..23, beside opcode 0x03.
        walk.run({0x03000000 | (c.index << 16), recordAt, 0xB7000000, 0x1, 0xB7000000, 0x2, 0xB7000000, 0x4,
                  0xB7000000, 0x8},
                 f3dEnd);
        EXPECT_EQ(walk.rsp().geometryMode(), before | c.geometryMode);
        EXPECT_EQ(walk.rsp().forcedMatrixPending, c.forced);
        // Only the forced load checks combined, and it expects model_a alone, with no product
        // against another matrix.
        if (c.forced) {
            expectNear(walk.rsp().combined, fixtureValue("model_a"));
        }
    }
}

TEST_F(first_family, movemem_index_rotation_selects_viewport_lookat_and_lights) {
    {
        Walk walk(GBIType::F3D);
        walk.place(recordAt, lightRecord);
        walk.run({0x03880000, recordAt}, f3dEnd); // (0x88 - 0x80) ror 1 = 4: light slot 1
        EXPECT_EQ(walk.rsp().lights[1], hostBytes(walk, recordAt));
        EXPECT_EQ(walk.rsp().lights[0], (std::array<std::uint8_t, 16>{}));
    }
    // These indices lie below 0x80, above 0x9E, or in between. For each one, the test expects that
    // no light slot, viewport or look-at vector changes.
    for (std::uint32_t index : {0x81u, 0x87u, 0x96u, 0x9Cu, 0x7Eu, 0xA0u}) {
        SCOPED_TRACE(index);
        Walk walk(GBIType::F3D);
        walk.place(recordAt, lightRecord);
        // The values are taken before the walk and compared with memcmp afterwards, so the floats
        // must match bit for bit.
        const auto viewport = walk.rsp().viewportTop();
        const Float3 x = walk.rsp().lookAtX, y = walk.rsp().lookAtY;
        walk.run({0x03000000 | (index << 16), recordAt}, f3dEnd);
        for (const auto& light : walk.rsp().lights) {
            EXPECT_EQ(light, (std::array<std::uint8_t, 16>{}));
        }
        EXPECT_EQ(std::memcmp(&walk.rsp().viewportTop(), &viewport, sizeof viewport), 0);
        EXPECT_EQ(std::memcmp(&walk.rsp().lookAtX, &x, sizeof x), 0);
        EXPECT_EQ(std::memcmp(&walk.rsp().lookAtY, &y, sizeof y), 0);
    }
}

TEST_F(first_family, moveword_light_count_clip_ratios_and_light_colours) {
    Walk walk(GBIType::F3D);
    // The low byte of w0, 2, selects the light count. w1 is 0x80000000 plus 32 x (count + 1), so
    // 0x80000040 gives a count of 1.
    walk.run({0xBC000002, 0x80000040}, f3dEnd);
    EXPECT_EQ(walk.rsp().lightCount, 1u);

    const auto ratios = walk.rsp().clipRatios;
    walk.run({0xBC002404, 0x00000005}, f3dEnd); // offset 36: no slot
    EXPECT_EQ(walk.rsp().clipRatios, ratios);
    // w1 is read as a signed 16-bit value: 0xFFF9 becomes -7.
    walk.run({0xBC000C04, 0x0000FFF9}, f3dEnd); // offset 12: slot 1
    EXPECT_EQ(walk.rsp().clipRatios[1], -7);

    const auto lights = walk.rsp().lights;
    // Colour offsets step by 32 per slot. 224 / 32 gives slot 7, while 256 would be slot 8, one
    // past the eight slots.
    walk.run({0xBC01000A, 0xFF804000}, f3dEnd); // offset 256: no slot
    EXPECT_EQ(walk.rsp().lights, lights);
    walk.run({0xBC00E00A, 0xFF804000}, f3dEnd); // offset 224: slot 7
    // The test expects the top byte of w1, 0xFF, at byte 3 of the slot.
    EXPECT_EQ(walk.rsp().lights[7][3], 0xFF) << "colour red, host word order";
}

TEST_F(first_family, popmtx_pops_only_for_zero_and_is_moveword_in_ge007) {
    Walk walk(GBIType::F3D);
    placeFixtureMatrix(walk, "model_a", recordAt);
    walk.run({0x01060000, recordAt}, f3dEnd); // load and push
    // The push raises the level from 1 to 2, so a later pop has something to remove.
    ASSERT_EQ(walk.rsp().modelViewLevel, 2);
    walk.run({0xBD000000, 1}, f3dEnd);
    EXPECT_EQ(walk.rsp().modelViewLevel, 2);
    walk.run({0xBD000000, 0}, f3dEnd);
    EXPECT_EQ(walk.rsp().modelViewLevel, 1);

    // Under GE007, opcode 0xBD acts as MOVEWORD, so the light-count words of the F3D MOVEWORD test
    // give a count of 1 here too.
    Walk ge007(GBIType::F3DGE007);
    ge007.run({0xBD000002, 0x80000040}, f3dEnd);
    EXPECT_EQ(ge007.rsp().lightCount, 1u);
}

TEST_F(first_family, display_list_call_returns_and_branch_ends_the_walk_at_the_target_end) {
    struct Case {
        const char* what;
        std::uint32_t w0;
        std::uint32_t geometryMode;
    };
    // A call (w0 bits 16..23 = 0) returns to the 0xB7 after it, so bit 1 is set. A branch (= 1)
    // does not return, and the 0xB8 in its target ends the walk, so geometryMode stays as it was.
    for (const Case& c : {Case{"call", 0x06000000, 0x1}, Case{"branch", 0x06010000, 0x0}}) {
        SCOPED_TRACE(c.what);
        Walk walk(GBIType::F3D);
        walk.place(otherListAt, {0xB8000000, 0});
        const std::uint32_t before = walk.rsp().geometryMode();
        walk.run({c.w0, otherListAt, 0xB7000000, 0x1}, f3dEnd);
        EXPECT_EQ(walk.rsp().geometryMode(), before | c.geometryMode);
        // The test expects an empty list stack after both the call and the branch.
        EXPECT_TRUE(walk.state().displayListStack.empty());
    }
}

TEST_F(first_family, depth_branch_targets_the_word_of_the_preceding_rdphalf_1) {
    struct Case {
        const char* what;
        GBIType type;
        std::uint32_t half1Opcode, branchW0;
        bool taken;
    };
    const Case cases[] = {
        {"F3DEX branch Z, forced", GBIType::F3DEX, 0xB4, 0xB0000000 | (2u << 1), true},
        {"F3DEX branch Z, depth 0 is never beyond", GBIType::F3DEX, 0xB4, 0xB0000000 | (2u << 1), false},
        {"F3DEX2 branch Z, forced", GBIType::F3DEX2, 0xE1, 0x04000000 | (2u << 1), true},
        {"F3DZEX2 branch W, forced", GBIType::F3DZEX2, 0xE1, 0x04000000 | (2u << 1), true},
        {"F3DZEX2 branch W, w 0 is never beyond", GBIType::F3DZEX2, 0xE1, 0x04000000 | (2u << 1), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Walk walk(c.type);
        // The branch commands name vertex entry 2, stored doubled, so at least three entries must
        // be loaded.
        walk.loadVertices(4);
        walk.rsp().setAlwaysBranch(c.taken);
        // The 0xB4 cases belong to F3DEX, which ends lists with 0xB8 and sets modes with 0xB7. The
        // others use 0xDF, and 0xD9FFFFFF, whose all-ones low w0 bits keep every existing bit.
        const std::uint32_t end = c.half1Opcode == 0xB4 ? f3dEnd : f3dex2End;
        const std::uint32_t setMode = end == f3dEnd ? 0xB7000000 : 0xD9FFFFFF;
        // The target sets bit 2 and ends. If the branch is taken, the walk never reaches the 0x1
        // command after the branch.
        walk.place(otherListAt, {setMode, 0x2, end << 24, 0});
        const std::uint32_t before = walk.rsp().geometryMode();
        // The RDPHALF_1 carries the target address in its w1, and the branch after it reads that
        // word. The expected geometry mode therefore tells which path the walk took.
        walk.run({c.half1Opcode << 24, otherListAt, c.branchW0, 0, setMode, 0x1}, end);
        EXPECT_EQ(walk.rsp().geometryMode(), before | (c.taken ? 0x2u : 0x1u));
    }
}

TEST_F(first_family, load_ucode_switches_the_walk_to_the_new_table_from_the_next_command) {
    // These rows let text_plain and data_plain identify as F3DEX2.fifo 2.08 when the list loads
    // them.
    ucode_fixture::addFixtureRows();
    struct Case {
        GBIType type;
        std::uint32_t half1, load;
    };
    for (const Case c : {Case{GBIType::F3DEX, 0xB4, 0xAF}, Case{GBIType::F3DEX2, 0xE1, 0xDD}}) {
        SCOPED_TRACE(static_cast<int>(c.type));
        Walk walk(c.type);
        const std::vector<std::uint8_t> segments = ucode_fixture::memoryWith("text_plain", "data_plain");
        // This overwrites the start of harness memory with the zero-filled image, which keeps the
        // segments at textAt and dataAt.
        std::copy(segments.begin(), segments.end(), walk.harness.memory.begin());
        const std::uint32_t before = walk.rsp().geometryMode();
        // Under F3DEX opcode 0xD9 is empty; under the loaded F3DEX2 it sets
        // geometry-mode bits, and 0xDF ends the list.
        walk.place(listAt, {c.half1 << 24, ucode_fixture::dataAt, c.load << 24, ucode_fixture::textAt, 0xD9FFFFFF,
                            0x4, 0xDF000000, 0});
        walk.walk();
        ASSERT_NE(walk.interpreter.currentGBI, nullptr);
        EXPECT_EQ(walk.interpreter.currentGBI->type, GBIType::F3DEX2);
        // Bit 4 can only come from 0xD9 under the loaded table, so this shows that the switch took
        // effect before the next command.
        EXPECT_EQ(walk.rsp().geometryMode(), before | 0x4);
        // The list-load hook of the new table ran.
        EXPECT_EQ(walk.rsp().clipRatios, (std::array<std::int16_t, 4>{2, 2, -2, -2}));
    }
}

TEST_F(first_family, task_start_sets_lookat_and_fog) {
    Walk walk(GBIType::F3DEX);
    // The hook is called directly on the walk's state, with no list run.
    walk.table.taskStartHook(walk.state());
    EXPECT_EQ(walk.rsp().fogMultiplier, 256.0f);
    EXPECT_EQ(walk.rsp().fogOffset, 0.0f);
    EXPECT_EQ(walk.rsp().lookAtX.y, 1.0f);
    EXPECT_EQ(walk.rsp().lookAtY.x, 1.0f);
}

TEST_F(second_family, vtx_loads_count_vertices_ending_at_the_end_index) {
    Walk walk(GBIType::F3DEX2);
    walk.rsp().vertexIndices.fill(unloaded);
    // Bits 12..19 hold 3 and bits 1..7 hold 8. The first entry is 8 - 3 = 5, giving entries 5, 6,
    // 7.
    walk.run({0x01003010, vertexAt}, f3dex2End); // count 3, end index 8
    EXPECT_EQ(loadedEntries(walk.rsp()), (std::vector<std::uint32_t>{5, 6, 7}));

    // A count beyond the end index wraps below zero: refused.
    walk.rsp().vertexIndices.fill(unloaded);
    walk.run({0x01004006, vertexAt}, f3dex2End); // count 4, end index 3
    EXPECT_TRUE(loadedEntries(walk.rsp()).empty());
}

TEST_F(second_family, triangles_take_doubled_entries) {
    // Each field stores its entry shifted left by one, so (n << 1) reads back as n. The quad's two
    // triangles share entries 1 and 3.
    const TriangleCase cases[] = {
        {"one triangle", GBIType::F3DEX2, 0x05000000 | (1u << 17) | (2u << 9) | (3u << 1), 0, {1, 2, 3}},
        {"two triangles", GBIType::F3DEX2, 0x06000000 | (1u << 17) | (2u << 9) | (3u << 1),
         (4u << 17) | (5u << 9) | (6u << 1), {1, 2, 3, 4, 5, 6}},
        {"quad", GBIType::F3DZEX2, 0x07000000 | (1u << 17) | (2u << 9) | (3u << 1),
         (1u << 17) | (3u << 9) | (4u << 1), {1, 2, 3, 1, 3, 4}},
        {"L3DEX2 0x08 draws nothing", GBIType::L3DEX2, 0x08000000 | (1u << 17) | (2u << 9) | (3u << 1), 0, {}},
    };
    for (const TriangleCase& c : cases) {
        SCOPED_TRACE(c.what);
        Walk walk(c.type);
        walk.loadVertices(16);
        walk.run({c.w0, c.w1}, f3dex2End);
        EXPECT_EQ(walk.data().faceIndices, c.faces);
    }
}

TEST_F(second_family, setothermode_field_is_length_minus_one_and_top_bit_from_31) {
    struct Case {
        std::uint32_t w0;
        std::uint32_t high, low; // after clearing the field in all-ones words
    };
    // The shift is 32 minus the w0 bits 8..15 minus the length, and the length is the low byte
    // plus one. 0x0A and 0x01 give length 2 and shift 32 - 10 - 2 = 20, mask 0x00300000. 0x1D and
    // 0x02 give length 3 and shift 0. Length 32 gives shift -10, which is clamped to 0.
    const Case cases[] = {
        {0xE3000A01, ~0x00300000u, 0xFFFFFFFFu}, // H: 2 bits at shift 20
        {0xE3000A1F, 0u, 0xFFFFFFFFu},           // H: 32 bits, shift below 0 becomes 0
        {0xE2001D02, 0xFFFFFFFFu, ~0x00000007u}, // L: 3 bits at shift 0
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.w0);
        Walk walk(GBIType::F3DEX2);
        // All-ones words make every cleared bit visible, since w1 is 0.
        walk.rsp().setOtherMode(0xFFFFFFFF, 0xFFFFFFFF);
        walk.run({c.w0, 0}, f3dex2End);
        EXPECT_EQ(walk.rsp().otherModeHigh(), c.high);
        EXPECT_EQ(walk.rsp().otherModeLow(), c.low);
    }
}

TEST_F(second_family, mtx_parameter_zero_multiplies_the_modelview_and_pushes) {
    Walk walk(GBIType::F3DEX2);
    placeFixtureMatrix(walk, "model_a", recordAt);
    placeFixtureMatrix(walk, "model_b", recordAt + 64);
    const ProjectionLevel projection = walk.rsp().projectionTop();
    // 0x03: load with the push bit set, which this layout reads as no push.
    walk.run({0xDA000003, recordAt, 0xDA000000, recordAt + 64}, f3dex2End);
    // The second command, with parameter 0, pushed: stack[0] keeps model_a, and the new top is
    // model_b applied before model_a.
    ASSERT_EQ(walk.rsp().modelViewLevel, 2);
    expectNear(walk.rsp().modelViewStack[0].matrix, fixtureValue("model_a"));
    expectNear(walk.rsp().modelViewTop().matrix, product(fixtureValue("model_b"), fixtureValue("model_a")));
    // The projection stack must be left untouched, compared byte for byte.
    EXPECT_EQ(std::memcmp(&walk.rsp().projectionTop(), &projection, sizeof projection), 0);
}

TEST_F(second_family, movemem_lights_select_lookat_below_48_and_light_slots_above) {
    struct Case {
        std::uint32_t offsetField;
        int lightSlot; // -1: none
        int lookAt;    // 0 X, 1 Y, -1 none
    };
    for (const Case c : {Case{9, 1, -1}, Case{6, 0, -1}, Case{3, -1, 1}, Case{0, -1, 0}}) {
        SCOPED_TRACE(c.offsetField);
        Walk walk(GBIType::F3DEX2);
        walk.place(recordAt, lightRecord);
        const Float3 x = walk.rsp().lookAtX, y = walk.rsp().lookAtY;
        // The offset field times 8 gives the byte offset, with index 0x0A in the low byte. Offsets
        // 0 and 24 select look-at X and Y, and 48 and 72 select light slots 0 and 1, at 24 bytes
        // per slot.
        walk.run({0xDC00000A | (c.offsetField << 8), recordAt}, f3dex2End);
        for (int slot = 0; slot < 8; slot++) {
            // Only the expected slot may equal the record; every other slot must differ from it.
            EXPECT_EQ(walk.rsp().lights[slot] == hostBytes(walk, recordAt), slot == c.lightSlot) << "slot " << slot;
        }
        // The record's direction is (127, -127, 0): normalized, x = -y.
        const Float3 loadedX = walk.rsp().lookAtX, loadedY = walk.rsp().lookAtY;
        EXPECT_EQ(loadedX.x != x.x, c.lookAt == 0);
        EXPECT_EQ(loadedY.x != y.x || loadedY.y != y.y, c.lookAt == 1);
    }
}

TEST_F(second_family, matrix_rebuild_only_under_the_h_microcodes) {
    for (std::uint8_t h : {0, 1}) {
        SCOPED_TRACE(+h);
        GBIFlags flags;
        flags.h = h;
        Walk walk(GBIType::F3DEX2, flags);
        placeFixtureMatrix(walk, "model_b", recordAt);
        // The load sets modelViewChanged, which the rebuild command must then clear or keep.
        walk.run({0xDA000003, recordAt}, f3dex2End);
        ASSERT_TRUE(walk.rsp().modelViewChanged);
        walk.run({0xD5000002, 0}, f3dex2End); // selector 2: never
        EXPECT_TRUE(walk.rsp().modelViewChanged);
        walk.run({0xD5000001, 0}, f3dex2End);
        // Selector 1 rebuilds combined, and clears the flag, only when h is set. Without h, the
        // flag stays set.
        EXPECT_EQ(walk.rsp().modelViewChanged, h == 0);
        if (h != 0) {
            // The rebuilt matrix is model_b applied before the projection's loaded matrix.
            expectNear(walk.rsp().combined, product(fixtureValue("model_b"), walk.rsp().projectionTop().loaded));
        }
    }
}

TEST_F(second_family, moveword_light_count_segments_and_ignored_offsets) {
    Walk walk(GBIType::F3DEX2);
    // Index 2 sets the light count from w1 divided by 24: 72 / 24 = 3.
    walk.run({0xDB020000, 72}, f3dex2End);
    EXPECT_EQ(walk.rsp().lightCount, 3u);
    // Index 6 takes the segment number from the offset divided by 4: 0x18 / 4 = 6.
    walk.run({0xDB060018, 0x00123400}, f3dex2End); // offset 0x18: segment 6
    EXPECT_EQ(walk.rsp().segments[6], 0x00123400u);

    const auto ratios = walk.rsp().clipRatios;
    walk.run({0xDB040024, 0x00000005}, f3dex2End); // offset 36: no slot
    EXPECT_EQ(walk.rsp().clipRatios, ratios);
    // Clip-ratio offsets step by 8, so 28 / 8 = 3, while 36 selects no slot.
    walk.run({0xDB04001C, 0x00000009}, f3dex2End); // offset 28: slot 3
    EXPECT_EQ(walk.rsp().clipRatios[3], 9);

    const auto lights = walk.rsp().lights;
    walk.run({0xDB0A0100, 0xFF804000}, f3dex2End); // offset 256: no slot
    EXPECT_EQ(walk.rsp().lights, lights);
    // Light colour offsets step by 24 per slot, so 48 / 24 = 2, while 256 selects no slot.
    walk.run({0xDB0A0030, 0xFF804000}, f3dex2End); // offset 48: slot 2
    EXPECT_EQ(walk.rsp().lights[2][3], 0xFF);
}

TEST_F(second_family, hooks_set_the_clip_ratios_to_two) {
    Walk walk(GBIType::F3DEX2);
    // These are the same ratios the load-microcode test expects after a list switches to this
    // family.
    walk.table.listLoadHook(walk.state());
    EXPECT_EQ(walk.rsp().clipRatios, (std::array<std::int16_t, 4>{2, 2, -2, -2}));
}

} // namespace
