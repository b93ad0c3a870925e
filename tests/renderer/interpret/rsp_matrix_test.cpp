// The RSP record: fixed-point matrices from tests/fixtures/rsp_matrix
// (gen.sh writes them in the console's byte order and swaps them into host
// words with objcopy; values.txt holds their exact elements), matrix products
// and the view-projection split checked against GLM, the segment table, the
// stacks at their limits, half-word matrix inserts, viewports, lookAt, the
// other-mode forwarding, transform groups, correction matrices and resets.

#include <gtest/gtest.h>

#include <glm/glm.hpp>
#include <glm/gtc/type_ptr.hpp>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "app/workload.h"
#include "interpret/gbi.h"
#include "rdp_harness.h"
#include "rdram_image.h"

namespace {

using Plix::DrawAttribute;
using Plix::Float3;
using Plix::Matrix;
using Plix::RSP;
using Plix::TransformGroup;
using rdp_harness::bit;

const std::filesystem::path fixtures = RSP_MATRIX_FIXTURES;

// Family flag bits as one microcode family defines them, and constants no
// key shares, so that a constant taken from the wrong key shows.
constexpr std::uint32_t projectionFlag = 0x01;
// loadFlag and pushFlag are separate bits, so pushFlag | loadFlag (6) asks for both, and a params
// word without loadFlag multiplies onto the top instead of replacing it.
constexpr std::uint32_t loadFlag = 0x02;
constexpr std::uint32_t pushFlag = 0x04;

// Each line of values.txt is a name followed by sixteen numbers, read as double and narrowed to
// float into m in storage order. A short line leaves the remaining elements at 0, and a repeated
// name keeps its last line.
std::map<std::string, Matrix> fixtureValues() {
    std::map<std::string, Matrix> values;
    std::ifstream listing(fixtures / "values.txt");
    // This check does not stop the test. If the file cannot be opened, the loop reads nothing and
    // the map comes back empty, so every later values[name] yields a default Matrix and the
    // comparisons fail.
    EXPECT_TRUE(listing) << "missing values.txt";
    std::string line;
    while (std::getline(listing, line)) {
        std::istringstream fields(line);
        std::string name;
        fields >> name;
        Matrix matrix;
        for (float& element : matrix.m) {
            double value = 0.0;
            fields >> value;
            element = static_cast<float>(value);
        }
        values[name] = matrix;
    }
    return values;
}

// glm::make_mat4 reads the sixteen floats column after column, so m[0] to m[3] become GLM's first
// column; fromGlm copies them back in the same order, so a round trip is exact.
glm::mat4 toGlm(const Matrix& m) { return glm::make_mat4(m.m.data()); }

// Copying sizeof m.m bytes assumes m holds sixteen contiguous floats, the same 64 bytes that
// value_ptr exposes for a mat4.
Matrix fromGlm(const glm::mat4& g) {
    Matrix m;
    std::memcpy(m.m.data(), glm::value_ptr(g), sizeof m.m);
    return m;
}

// GLM keeps column vectors, so its matrix of one of ours is the transpose,
// and our first x second (first applied first) is GLM's second * first.
Matrix product(const Matrix& first, const Matrix& second) { return fromGlm(toGlm(second) * toGlm(first)); }

// The tolerance is absolute for elements up to magnitude 1 and relative above that. With 1e-6, an
// expected 200 allows 2e-4 while an expected 0.5 allows 1e-6. A failure names the element index.
void expectNear(const Matrix& actual, const Matrix& expected, float tolerance, const std::string& what) {
    for (int i = 0; i < 16; i++) {
        EXPECT_NEAR(actual.m[i], expected.m[i], tolerance * std::max(1.0f, std::fabs(expected.m[i])))
            << what << " element " << i;
    }
}

// Each test gets a fresh harness, rereads values.txt through the member initialiser, and starts
// with no fixture placed, so addresses handed out in one test never carry into another.
class rsp_matrix : public testing::Test {
protected:
    // Fixtures are laid out from here in first-use order, 64 bytes apart: the first name placed
    // lands at 0x1000, the second at 0x1040, and so on.
    static constexpr std::uint32_t fixtureBase = 0x1000;

    void SetUp() override {
        Plix::GBI gbi;
        // The modelview, multiply and no-push keys are 0, so a params word carrying none of the
        // three flags multiplies onto the modelview without a push.
        gbi.setConstants({{{Plix::GBIConstant::MtxModelView, 0x00},
                           {Plix::GBIConstant::MtxProjection, projectionFlag},
                           {Plix::GBIConstant::MtxMul, 0x00},
                           {Plix::GBIConstant::MtxLoad, loadFlag},
                           {Plix::GBIConstant::MtxNoPush, 0x00},
                           {Plix::GBIConstant::MtxPush, pushFlag},
                           {Plix::GBIConstant::TextureEnable, 0x02},
                           {Plix::GBIConstant::ShadingSmooth, 0x200},
                           {Plix::GBIConstant::CullFront, 0x1000},
                           {Plix::GBIConstant::CullBack, 0x2000},
                           {Plix::GBIConstant::CullBoth, 0x3000}}});
        gbi.flags.noN = 1;
        rsp().setGBI(&gbi);
        // Taking the marks here discards whatever setup raised, so a test's first takeMarks
        // reports only the attributes touched by its own calls.
        harness.takeMarks();
    }

    RSP& rsp() { return harness.state->rsp; }

    // Copies fixture `name`'s host-order bytes into RDRAM and returns their
    // address; each name gets its own 64 bytes.
    std::uint32_t place(const std::string& name) {
        // try_emplace takes the slot from the map's size before insertion. Placing "model_a", then
        // "model_b", then "model_a" again gives 0x1000, 0x1040 and 0x1000, and the repeat does not
        // read the file again.
        auto [it, added] =
            addresses.try_emplace(name, fixtureBase + 0x40 * static_cast<std::uint32_t>(addresses.size()));
        if (added) {
            // If the file cannot be opened, only a failure is recorded: bytes comes back empty,
            // nothing is copied, and the slot keeps whatever memory held.
            std::ifstream file(fixtures / (name + ".rdram"), std::ios::binary);
            EXPECT_TRUE(file) << "missing fixture " << name;
            const std::vector<char> bytes{std::istreambuf_iterator<char>(file), {}};
            // A fixture is sixteen integer halves followed by sixteen fraction halves. Copying at
            // most 64 bytes keeps an oversized file from spilling into the next name's slot.
            EXPECT_EQ(bytes.size(), 64u);
            // The bytes go in unchanged because the fixtures already hold host-order words; unlike
            // rdram_image::place, nothing here swaps them.
            std::memcpy(harness.memory.data() + it->second, bytes.data(), std::min<std::size_t>(bytes.size(), 64));
        }
        return it->second;
    }

    std::uint32_t takeMarks() { return harness.takeMarks(); }

    rdp_harness::Harness harness;
    std::map<std::string, Matrix> values = fixtureValues();
    std::map<std::string, std::uint32_t> addresses;
};

TEST_F(rsp_matrix, family_constants_come_from_their_keys) {
    EXPECT_EQ(rsp().cullBothMask, 0x3000u);
    EXPECT_EQ(rsp().cullFrontMask, 0x1000u);
    EXPECT_EQ(rsp().projectionMask, projectionFlag);
    EXPECT_EQ(rsp().loadMask, loadFlag);
    EXPECT_EQ(rsp().pushMask, pushFlag);
    EXPECT_EQ(rsp().shadingSmoothMask, 0x200u);
    EXPECT_EQ(rsp().noN, 1);
}

// Each fixture is reached through segment 3, whose base is address - 0x100, so 0x03000100 resolves
// to the fixture. For example, base 0xF00 plus offset 0x100 gives 0x1000 for the first name.
TEST_F(rsp_matrix, fixed_point_loads_decode_every_element) {
    for (const char* name : {"model_a", "model_b", "mixed", "perspective", "insert_base"}) {
        SCOPED_TRACE(name);
        // Reset puts the modelview back at one level with modelViewChanged false, so the
        // EXPECT_TRUE below can only pass because of this round's load.
        rsp().reset();
        const std::uint32_t address = place(name);
        rsp().setSegment(3, address - 0x100);
        rsp().matrix(0x03000100, loadFlag);
        EXPECT_EQ(rsp().modelViewTop().matrix, values[name]);
        EXPECT_EQ(rsp().modelViewTop().segmentedAddress, 0x03000100u);
        EXPECT_EQ(rsp().modelViewTop().physicalAddress, address);
        EXPECT_TRUE(rsp().modelViewChanged);
        EXPECT_FALSE(rsp().projectionChanged);
    }
}

TEST_F(rsp_matrix, a_matrix_outside_guest_memory_changes_nothing) {
    rsp().matrix(place("model_a"), loadFlag);
    rsp().modelViewChanged = false;
    // The load must be refused as a whole, not partly read: model_a stays on top and the flag
    // cleared just before stays false.
    rsp().matrix(rdp_harness::Harness::memorySize - 32, loadFlag); // its last 32 bytes are outside
    EXPECT_EQ(rsp().modelViewTop().matrix, values["model_a"]);
    EXPECT_FALSE(rsp().modelViewChanged);
}

TEST_F(rsp_matrix, multiplies_and_pushes_modelview_matrices) {
    const Matrix& a = values["model_a"];
    const Matrix& b = values["model_b"];
    rsp().matrix(place("model_a"), loadFlag);
    // Levels count from 1 and the top sits at index level - 1. After this push, stack[0] still
    // holds A and the new level holds B applied before A.
    rsp().matrix(place("model_b"), pushFlag); // multiply onto a copy one level up
    EXPECT_EQ(rsp().modelViewLevel, 2);
    expectNear(rsp().modelViewTop().matrix, product(b, a), 1e-6f, "B x A");
    EXPECT_EQ(rsp().modelViewStack[0].matrix, a);

    rsp().popMatrices(1);
    EXPECT_EQ(rsp().modelViewTop().matrix, a);
    rsp().modelViewChanged = false;
    // Clearing modelViewChanged first lets the checks prove that an over-long pop neither moves
    // the level nor raises the flag.
    rsp().popMatrices(5); // never below level 1
    EXPECT_EQ(rsp().modelViewLevel, 1);
    EXPECT_FALSE(rsp().modelViewChanged);

    // The combined matrix is the modelview top under the projection.
    rsp().matrix(place("perspective"), projectionFlag | loadFlag);
    // combined is built from the modelview top followed by the projection. The modelViewChanged
    // that the projection load raised is consumed here, along with forcedMatrixPending.
    rsp().computeModelViewProjection();
    expectNear(rsp().combined, product(a, values["perspective"]), 1e-6f, "A x P");
    EXPECT_FALSE(rsp().modelViewChanged);
    EXPECT_FALSE(rsp().forcedMatrixPending);
}

// From level 1, the first 31 pushes reach level 32. The 32nd push and the one with model_b find
// the stack full and load over the top, so index 30 still holds model_a.
TEST_F(rsp_matrix, thirty_three_pushes_stop_at_level_32_replacing_the_top) {
    const std::uint32_t a = place("model_a");
    for (int push = 1; push <= 32; push++)
        rsp().matrix(a, pushFlag | loadFlag);
    EXPECT_EQ(rsp().modelViewLevel, 32);
    rsp().matrix(place("model_b"), pushFlag | loadFlag);
    EXPECT_EQ(rsp().modelViewLevel, 32);
    EXPECT_EQ(rsp().modelViewTop().matrix, values["model_b"]);
    EXPECT_EQ(rsp().modelViewStack[30].matrix, values["model_a"]);
}

// A projection load leaves the modelview stack alone but raises modelViewChanged as well as
// projectionChanged. The original stays in loaded, and view times projection must rebuild it to
// within 1e-4.
TEST_F(rsp_matrix, a_projection_with_w_one_half_is_split_and_with_w_zero_kept_whole) {
    rsp().matrix(place("mixed"), projectionFlag | loadFlag);
    const Plix::ProjectionLevel& split = rsp().projectionTop();
    EXPECT_EQ(split.loaded, values["mixed"]);
    EXPECT_NE(split.view, Matrix::identity());
    expectNear(product(split.view, split.projection), values["mixed"], 1e-4f, "view x projection");
    EXPECT_TRUE(rsp().projectionChanged);
    EXPECT_TRUE(rsp().modelViewChanged);
    EXPECT_EQ(rsp().modelViewLevel, 1); // no push for projections, and nothing on the modelview

    // Setting inverseValid first shows that a projection load clears it. pushFlag is ignored for
    // projections, so projectionLevel stays 1, and place("perspective") returns its cached
    // address.
    rsp().inverseValid = true;
    rsp().matrix(place("perspective"), projectionFlag | loadFlag | pushFlag);
    EXPECT_EQ(rsp().projectionLevel, 1);
    EXPECT_EQ(rsp().projectionTop().projection, values["perspective"]);
    EXPECT_EQ(rsp().projectionTop().view, Matrix::identity());
    EXPECT_EQ(rsp().projectionTop().physicalAddress, place("perspective"));
    EXPECT_FALSE(rsp().inverseValid);
}

TEST_F(rsp_matrix, a_projection_multiply_goes_to_the_view_only_for_an_affine_matrix) {
    const Matrix& p = values["perspective"];
    const Matrix& a = values["model_a"];
    rsp().matrix(place("perspective"), projectionFlag | loadFlag);
    // Multiplying updates loaded with the new matrix applied first. An affine factor such as
    // model_a goes into view, leaving projection as P.
    rsp().matrix(place("model_a"), projectionFlag);
    expectNear(rsp().projectionTop().loaded, product(a, p), 1e-6f, "loaded");
    EXPECT_EQ(rsp().projectionTop().view, a);
    EXPECT_EQ(rsp().projectionTop().projection, p);

    // Not affine: the projection part takes it.
    rsp().matrix(place("perspective"), projectionFlag);
    expectNear(rsp().projectionTop().projection, product(p, p), 1e-6f, "projection");
    EXPECT_EQ(rsp().projectionTop().view, a);

    // The identity goes to the projection part and changes nothing.
    Matrix before = rsp().projectionTop().projection;
    // Identity times P is P, so the projection alone cannot show where the identity went; the
    // unchanged view shows it did not go there.
    rsp().applyMatrix(Matrix::identity(), 0, projectionFlag);
    EXPECT_EQ(rsp().projectionTop().projection, before);
    EXPECT_EQ(rsp().projectionTop().view, a);
}

// Twenty pushes stop at level 16. mixed then replaces level 16, and popping to 15 restores the
// perspective copy and raises both change flags, which were cleared just before.
TEST_F(rsp_matrix, projection_levels_push_and_pop) {
    rsp().matrix(place("perspective"), projectionFlag | loadFlag);
    for (int push = 0; push < 20; push++)
        rsp().pushProjectionMatrix();
    EXPECT_EQ(rsp().projectionLevel, 16);
    rsp().matrix(place("mixed"), projectionFlag | loadFlag);
    rsp().projectionChanged = false;
    rsp().modelViewChanged = false;
    rsp().popProjectionMatrix();
    EXPECT_EQ(rsp().projectionLevel, 15);
    EXPECT_EQ(rsp().projectionTop().loaded, values["perspective"]);
    EXPECT_TRUE(rsp().projectionChanged);
    EXPECT_TRUE(rsp().modelViewChanged);
}

TEST_F(rsp_matrix, segments_translate_and_mask_addresses) {
    struct Case {
        const char* name;
        bool direct;
        std::uint32_t address;
        std::uint32_t aligned;
        std::uint32_t unaligned;
    };
    // The segment number is bits 24 to 27 and the offset is the low 24 bits, so 0xF6001230 still
    // uses segment 6. The aligned form masks the sum to 0x00FFFFF8: 0x200000 + 0xFFFFFF =
    // 0x011FFFFF becomes 0x001FFFF8, while the unaligned form keeps it whole.
    const Case cases[] = {
        {"segment_six", false, 0x06001230, 0x00201230, 0x00201230},
        {"low_bits_cleared", false, 0x06001234, 0x00201230, 0x00201234},
        {"top_nibble_ignored", false, 0xF6001230, 0x00201230, 0x00201230},
        {"direct_address", true, 0x80123456, 0x00123456, 0x80123456},
        {"direct_off_uses_segment_zero", false, 0x80123456, 0x00133450, 0x00133456},
        {"direct_only_with_bit_31", true, 0x06001234, 0x00201230, 0x00201234},
        {"offset_past_16_mb", false, 0x06FFFFFF, 0x001FFFF8, 0x011FFFFF},
    };
    rsp().setSegment(0, 0x00010000);
    rsp().setSegment(6, 0x00200000);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Direct addresses need both this flag and bit 31. The aligned form then drops only bit 31
        // (0x80123456 gives 0x00123456), and the unaligned form returns the address unchanged;
        // without the flag it is segment 0 plus 0x123456.
        harness.state->extendedFlag = c.direct;
        EXPECT_EQ(rsp().fromSegmented(c.address), c.aligned);
        EXPECT_EQ(rsp().fromSegmentedUnaligned(c.address), c.unaligned);
    }
}

TEST_F(rsp_matrix, insert_writes_halves_of_the_fixed_point_layout) {
    // Elements after the insert; the others keep their values.
    struct Case {
        // Each case writes value's high half at offset and its low half at offset + 2. Offsets 0
        // to 30 are the integer halves of elements 0 to 15, and 32 to 62 their fraction halves.
        const char* name;
        const char* start; // the target's matrix before, or "" for zero
        std::uint16_t offset;
        std::uint32_t value;
        std::map<int, float> changed; // element index -> value
    };
    // From these expectations, insert_base's element 0 is 2.25 (integer 2, fraction 0x4000) and
    // element 1 is -1.5 (integer -2, fraction 0x8000). Writing fraction 0x4000 into element 1
    // gives -2 + 0.25 = -1.75.
    const Case cases[] = {
        {"integer_halves_of_two_elements", "", 0, 0x00010002, {{0, 1.0f}, {1, 2.0f}}},
        {"integers_keep_their_fractions", "insert_base", 0, 0x00010002, {{0, 1.25f}, {1, 2.5f}}},
        {"fractions_keep_negative_integers", "insert_base", 32, 0x80004000, {{0, 2.5f}, {1, -1.75f}}},
        // The last integer half, then the first fraction half.
        {"offset_30_reaches_the_first_fraction", "insert_base", 30, 0x00038000, {{15, 3.75f}, {0, 2.5f}}},
        // The last fraction half; the other half would lie past the layout.
        {"offset_62_drops_the_half_past_the_end", "insert_base", 62, 0x4000FFFF, {{15, 1.25f}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        rsp().reset();
        Matrix expected;
        if (std::string(c.start).empty()) {
            rsp().combined = Matrix{};
        } else {
            rsp().forceMatrix(place(c.start));
            expected = values[c.start];
        }
        // The flag is cleared after the force, so the check below passes only if insertMatrix
        // raised it.
        rsp().forcedMatrixPending = false;
        for (const auto& [element, value] : c.changed)
            expected.m[element] = value;
        rsp().insertMatrix(c.offset, c.value);
        EXPECT_EQ(rsp().combined, expected);
        EXPECT_TRUE(rsp().forcedMatrixPending);
        EXPECT_FALSE(rsp().projectionChanged);
    }
}

// The offsets reach below combined with the same 64-byte layout: 0xFFC0, 64 below 0x10000, is the
// projection as loaded, and 0xFF80 is the modelview top.
TEST_F(rsp_matrix, insert_offsets_below_the_combined_matrix_reach_the_projection_and_modelview) {
    const std::uint32_t base = place("insert_base");
    rsp().matrix(base, loadFlag);
    rsp().matrix(base, projectionFlag | loadFlag);
    rsp().projectionChanged = false;
    rsp().inverseValid = true;

    // insert_base's element 0 is 2.25, so integer 7 with its kept quarter gives 7.25. The
    // projection insert also clears inverseValid, which was set just before.
    rsp().insertMatrix(0xFFC0, 0x00070000); // the projection as loaded
    Matrix projection = values["insert_base"];
    projection.at(0, 0) = 7.25f;
    projection.at(0, 1) = 0.5f; // integer 0, fraction 0x8000 kept from -1.5
    EXPECT_EQ(rsp().projectionTop().loaded, projection);
    EXPECT_TRUE(rsp().projectionChanged);
    EXPECT_FALSE(rsp().inverseValid);

    rsp().projectionChanged = false;
    // The modelview block's last fraction half takes 0x4000. A modelview insert raises neither
    // projectionChanged nor forcedMatrixPending.
    rsp().insertMatrix(0xFF80 + 62, 0x4000FFFF); // the modelview top, no flag
    Matrix modelView = values["insert_base"];
    modelView.at(3, 3) = 1.25f;
    EXPECT_EQ(rsp().modelViewTop().matrix, modelView);
    EXPECT_FALSE(rsp().projectionChanged);
    EXPECT_FALSE(rsp().forcedMatrixPending);

    // 0x0040 is the first offset past combined's 64 bytes. combined stays the default it held
    // throughout, since no force or compute ran in this test.
    rsp().insertMatrix(0x0040, 0x12345678); // past the combined matrix: ignored
    EXPECT_EQ(rsp().combined, Matrix{});
    EXPECT_FALSE(rsp().forcedMatrixPending);
}

TEST_F(rsp_matrix, viewport_origin_moves_by_a_share_of_the_colour_image) {
    // Scale (640, 480, 511), translate (640, 480, 511): quarter pixels for x
    // and y, as a 320 x 240 game sets it.
    constexpr std::uint32_t viewportAddress = 0x3000;
    // The words hold scale (640, 480, 511, 0) and translate (640, 480, 511, 0) as halfwords.
    // Dividing by 4 gives 160 and 120 pixels, and z is 511 / 1024.
    rdram_image::place(harness.memory, viewportAddress,
                       rdram_image::console_bytes({0x028001E0, 0x01FF0000, 0x028001E0, 0x01FF0000}));
    harness.state->rdp.setColorImage(0, 2, 320, 0x100000);
    struct Case {
        const char* name;
        std::uint16_t origin;
        std::int16_t offsetX;
        std::int16_t offsetY;
        float translateX;
        float translateY;
    };
    // Offsets are quarter pixels like the viewport words: 8 adds 2 to x (162) and -4 takes 1 from
    // y (119). Origin 512 adds 160 pixels to x only, with y staying at 120.
    const Case cases[] = {
        {"origin_512_adds_640_quarter_pixels", 512, 0, 0, 320.0f, 120.0f},
        {"origin_2048_adds_nothing", 2048, 0, 0, 160.0f, 120.0f},
        {"offsets_in_quarter_pixels", 2048, 8, -4, 162.0f, 119.0f},
        {"origin_0_is_the_left_edge", 0, 0, 0, 160.0f, 120.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        rsp().viewportChanged = false;
        rsp().setViewportWithOrigin(viewportAddress, c.origin, c.offsetX, c.offsetY);
        const Plix::RSPViewport& viewport = rsp().viewportTop();
        EXPECT_FLOAT_EQ(viewport.scale.x, 160.0f);
        EXPECT_FLOAT_EQ(viewport.scale.y, 120.0f);
        EXPECT_FLOAT_EQ(viewport.scale.z, 511.0f / 1024.0f);
        EXPECT_FLOAT_EQ(viewport.translate.x, c.translateX);
        EXPECT_FLOAT_EQ(viewport.translate.y, c.translateY);
        EXPECT_FLOAT_EQ(viewport.translate.z, 511.0f / 1024.0f);
        EXPECT_EQ(rsp().viewportOrigins[0], c.origin);
        EXPECT_TRUE(rsp().viewportChanged);
    }

    // The plain viewport command takes the stored origin and offsets.
    rsp().setViewportOrigin(512, 4, 0);
    rsp().pushViewport();
    rsp().setViewport(viewportAddress);
    EXPECT_FLOAT_EQ(rsp().viewportTop().translate.x, 321.0f);
    EXPECT_EQ(rsp().viewportOrigins[1], 512);
    rsp().viewportChanged = false;
    rsp().popViewport();
    EXPECT_FLOAT_EQ(rsp().viewportTop().translate.x, 160.0f);
    EXPECT_TRUE(rsp().viewportChanged);
}

TEST_F(rsp_matrix, clip_ratios_take_valid_indices) {
    // One ratio fills all four entries, with the last two negated: 2 gives {2, 2, -2, -2}.
    rsp().setClipRatios(2);
    EXPECT_EQ(rsp().clipRatios, (std::array<std::int16_t, 4>{2, 2, -2, -2}));
    rsp().setClipRatio(1, 5);
    rsp().viewportChanged = false;
    // Index 4 is past the four entries, so the call leaves the array and viewportChanged
    // untouched.
    rsp().setClipRatio(4, 9);
    EXPECT_EQ(rsp().clipRatios, (std::array<std::int16_t, 4>{2, 5, -2, -2}));
    EXPECT_FALSE(rsp().viewportChanged);
}

TEST_F(rsp_matrix, look_at_is_normalized_unless_zero) {
    constexpr std::uint32_t zero = 0x3000;
    constexpr std::uint32_t slanted = 0x3010;
    // A light-shaped record: the direction is in bytes 8, 9 and 10.
    rdram_image::place(harness.memory, zero, rdram_image::console_bytes({0xFFFFFF00, 0xFFFFFF00, 0x00000000, 0}));
    // Bytes 8 to 10 of 0x0300FC00 are 3, 0 and -4 as signed bytes. The length is 5, so the
    // normalized vector is (0.6, 0, -0.8).
    rdram_image::place(harness.memory, slanted, rdram_image::console_bytes({0, 0, 0x0300FC00, 0}));
    rsp().lookAtChanged = false;
    rsp().setLookAt(0, slanted);
    rsp().setLookAt(1, zero);
    EXPECT_FLOAT_EQ(rsp().lookAtX.x, 0.6f);
    EXPECT_FLOAT_EQ(rsp().lookAtX.y, 0.0f);
    EXPECT_FLOAT_EQ(rsp().lookAtX.z, -0.8f);
    EXPECT_EQ(rsp().lookAtY.x, 0.0f);
    EXPECT_EQ(rsp().lookAtY.y, 0.0f);
    EXPECT_EQ(rsp().lookAtY.z, 0.0f);
    EXPECT_TRUE(rsp().lookAtChanged);
}

TEST_F(rsp_matrix, other_mode_is_forwarded_only_when_it_differs) {
    Plix::RDP& rdp = harness.state->rdp;
    // setOtherMode takes the high word first, while OtherModeWords lists low before high.
    rsp().setOtherMode(0x00080CFF, 0x000000F0);
    EXPECT_EQ(rdp.otherMode, (Plix::OtherModeWords{0x000000F0, 0x00080CFF}));
    EXPECT_EQ(takeMarks(), bit(DrawAttribute::OtherMode));

    // Bits 4 and 5 become 0x20.
    rsp().setOtherModeL(2, 4, 0x20);
    // 0xF0 with bits 4 and 5 cleared is 0xC0, and adding 0x20 gives 0xE0. Both the RSP's copy and
    // the RDP's follow.
    EXPECT_EQ(rsp().otherModeLow(), 0x000000E0u);
    EXPECT_EQ(rdp.otherMode.low, 0x000000E0u);
    EXPECT_EQ(takeMarks(), bit(DrawAttribute::OtherMode));

    // The same words again: the RDP keeps them and nothing is marked.
    rsp().setOtherModeL(2, 4, 0x20);
    EXPECT_EQ(takeMarks(), 0u);

    // 0x00300000 lies in bits 20 and 21, which are clear in 0x00080CFF, so the high word becomes
    // 0x00380CFF.
    rsp().setOtherModeH(4, 20, 0x00300000);
    EXPECT_EQ(rdp.otherMode.high, 0x00380CFFu);
    takeMarks();

    // A push forwards nothing; the pop forwards the words below.
    rsp().pushOtherMode();
    rsp().setOtherMode(0x11111111, 0x22222222);
    // Discarding the marks from the replacement words lets the check after the pop see only the
    // pop's mark.
    takeMarks();
    rsp().popOtherMode();
    EXPECT_EQ(rdp.otherMode, (Plix::OtherModeWords{0x000000E0, 0x00380CFF}));
    EXPECT_EQ(takeMarks(), bit(DrawAttribute::OtherMode));
}

TEST_F(rsp_matrix, geometry_mode_changes_and_pops_mark_it) {
    rsp().setGeometryMode(0x00020004);
    EXPECT_EQ(takeMarks(), bit(DrawAttribute::GeometryMode));
    rsp().clearGeometryMode(0x00800000);
    EXPECT_EQ(takeMarks(), bit(DrawAttribute::GeometryMode));
    EXPECT_EQ(rsp().geometryMode(), 0x00020004u);
    rsp().pushGeometryMode();
    EXPECT_EQ(takeMarks(), 0u);
    // The first argument keeps bits and the second sets them: 0x00020004 & 0x00020000 is
    // 0x00020000, and adding 0x200 gives 0x00020200.
    rsp().modifyGeometryMode(0x00020000, 0x00000200);
    EXPECT_EQ(takeMarks(), bit(DrawAttribute::GeometryMode));
    EXPECT_EQ(rsp().geometryMode(), 0x00020200u);
    rsp().popGeometryMode();
    EXPECT_EQ(rsp().geometryMode(), 0x00020004u);
    EXPECT_EQ(takeMarks(), bit(DrawAttribute::GeometryMode));
    rsp().popGeometryMode(); // at level 1: nothing
    EXPECT_EQ(takeMarks(), 0u);
    // Geometry-mode pushes stop at 16 levels, like the projection stack, and mark nothing.
    for (int push = 0; push < 20; push++)
        rsp().pushGeometryMode();
    EXPECT_EQ(rsp().geometryModeLevel, 16);
    EXPECT_EQ(takeMarks(), 0u);
}

TEST_F(rsp_matrix, images_go_through_the_segment_table_to_the_rdp) {
    Plix::RDP& rdp = harness.state->rdp;
    rsp().setSegment(1, 0x00100000);
    // Segment 1 plus 0x14 gives 0x00100014 with the low bits kept. Of the two image calls, only
    // the texture image leaves a mark.
    rsp().setColorImage(0, 2, 320, 0x01000014); // no alignment for images
    EXPECT_EQ(rdp.colorImageAddress, 0x00100014u);
    EXPECT_EQ(rdp.colorImageWidth, 320);
    rsp().setTextureImage(0, 2, 64, 0x01000100);
    EXPECT_EQ(rdp.textureImage.address, 0x00100100u);
    EXPECT_EQ(takeMarks(), bit(DrawAttribute::Texture));

    rdp.depthImageChanged = false;
    rsp().setDepthImage(0x01000020);
    EXPECT_EQ(rdp.depthImageAddress, 0x00100020u);
    EXPECT_TRUE(rdp.depthImageChanged);
    harness.state->extendedFlag = true;
    // With extendedFlag set, 0x80400000 is direct and only bit 31 is dropped, giving 0x00400000.
    rsp().setDepthImage(0x80400000);
    EXPECT_EQ(rdp.depthImageAddress, 0x00400000u);
}

TEST_F(rsp_matrix, texture_fog_object_mode_and_clipping_are_stored) {
    rsp().setTexture(5, 2, 1, 0x8000, 0x4000);
    EXPECT_EQ(rsp().textureTile, 5);
    EXPECT_EQ(rsp().textureLevels, 3); // the command's level + 1
    EXPECT_EQ(rsp().textureOn, 1);
    EXPECT_EQ(rsp().textureScaleS, 0x8000);
    EXPECT_EQ(rsp().textureScaleT, 0x4000);
    EXPECT_EQ(takeMarks(), 0u);

    rsp().fogChanged = false;
    rsp().setFog(-256, 512);
    EXPECT_EQ(rsp().fogMultiplier, -256.0f);
    EXPECT_EQ(rsp().fogOffset, 512.0f);
    EXPECT_TRUE(rsp().fogChanged);

    rsp().setObjRenderMode(0x20);
    EXPECT_EQ(rsp().objRenderMode, 0x20u);
    // setObjRenderMode is the only call in this test that marks an attribute.
    EXPECT_EQ(takeMarks(), bit(DrawAttribute::ObjectRenderMode));

    rsp().setNoN(0);
    EXPECT_EQ(rsp().noN, 0);
}

TEST_F(rsp_matrix, transform_groups_stack_and_edit_recorded_groups) {
    TransformGroup group;
    group.id = 7;
    group.position = 0;
    // With all three flags false, the group replaces transformGroupsA's top without a push, and
    // only that stack is flagged pending.
    rsp().setTransformGroup(group, false, false, false);
    EXPECT_EQ(rsp().transformGroupsA.level, 1);
    EXPECT_EQ(rsp().transformGroupsA.top(), group);
    EXPECT_TRUE(rsp().transformGroupsA.pending);
    EXPECT_FALSE(rsp().transformGroupsB.pending);

    // With the first two flags true, groups are pushed on transformGroupsB. From level 1, id k
    // lands at level k + 2, so ids 0 to 254 fill levels 2 to 256 and ids 255 to 299 overwrite the
    // top.
    for (std::uint32_t id = 0; id < 300; id++) {
        group.id = id;
        rsp().setTransformGroup(group, true, true, false);
    }
    EXPECT_EQ(rsp().transformGroupsB.level, 256);
    EXPECT_EQ(rsp().transformGroupsB.top().id, 299u);       // the top overwritten past the limit
    EXPECT_EQ(rsp().transformGroupsB.levels[254].id, 253u); // each push went one level up from 1
    EXPECT_EQ(rsp().transformGroupsB.levels[0], TransformGroup{});
    rsp().transformGroupsB.pending = false;
    // A pop count far past the depth stops at level 1 and still marks the stack pending.
    rsp().popTransformGroups(1000, true);
    EXPECT_EQ(rsp().transformGroupsB.level, 1);
    EXPECT_TRUE(rsp().transformGroupsB.pending);

    // Editing: two world transforms recorded from the matrix at 0x00201230
    // and one from elsewhere; only editable groups take the new bytes.
    Plix::DrawData& data = harness.workload->drawData;
    data.transformGroups.assign(3, TransformGroup{});
    data.transformGroups[0].edit = 1;
    data.transformGroups[1].edit = 0;
    data.transformGroups[2].edit = 1;
    data.worldTransformGroups = {0, 1, 2};
    // Two recorded entries share 0x00201230, which segment 6 plus 0x1230 resolves to; the third
    // lies elsewhere.
    harness.workload->transformsByAddress = {{0x00201230, 0}, {0x00201230, 1}, {0x00300000, 2}};
    rsp().setSegment(6, 0x00200000);
    TransformGroup edit;
    edit.id = 0x06001230;
    edit.rotation = 0;
    edit.tile = 1;
    // The edit writes only into groups recorded at the resolved address whose edit is 1. Group 1
    // matches the address but is not editable, and group 2 is editable but elsewhere, so both keep
    // the values every group had after assign.
    rsp().setTransformGroup(edit, true, false, true);
    EXPECT_EQ(data.transformGroups[0].id, 0xFFFFFFFFu); // the id stays
    EXPECT_EQ(data.transformGroups[0].rotation, 0);
    EXPECT_EQ(data.transformGroups[0].tile, 1);
    EXPECT_EQ(data.transformGroups[1], TransformGroup{});
    EXPECT_EQ(data.transformGroups[2].rotation, 2);
    EXPECT_EQ(rsp().transformGroupsA.level, 1); // an edit pushes nothing
}

TEST_F(rsp_matrix, correction_matrices_compose_and_invert) {
    // Float matrices: 16 native floats as the game wrote them.
    const Matrix view = Plix::translationMatrix(Float3{1.0f, -2.0f, 3.0f});
    Matrix projection = Matrix::identity();
    projection.at(0, 0) = 0.75f;
    // These matrices are copied as native floats with no byte swapping, unlike the fixed-point
    // fixtures.
    std::memcpy(harness.memory.data() + 0x3000, view.m.data(), 64);
    std::memcpy(harness.memory.data() + 0x3040, projection.m.data(), 64);

    rsp().setViewCorrection(0x3000);
    EXPECT_TRUE(rsp().projectionChanged);
    EXPECT_TRUE(rsp().modelViewChanged);
    EXPECT_TRUE(rsp().lightsChanged);
    EXPECT_TRUE(rsp().lookAtChanged);
    rsp().setProjectionCorrection(0x3040);
    EXPECT_EQ(rsp().viewCorrection, view);
    EXPECT_EQ(rsp().projectionCorrection, projection);
    expectNear(rsp().correction, product(view, projection), 1e-6f, "P");
    // Both inverses are checked against glm::inverse with the looser 1e-5 tolerance, while the
    // composed correction uses 1e-6.
    expectNear(rsp().correctionInverse, fromGlm(glm::inverse(toGlm(product(view, projection)))), 1e-5f, "P inverse");
    expectNear(rsp().viewCorrectionInverse, fromGlm(glm::inverse(toGlm(view))), 1e-5f, "V inverse");
    EXPECT_FLOAT_EQ(rsp().correctionRows[0].x, 0.75f);

    rsp().resetExtended();
    EXPECT_EQ(rsp().correction, Matrix::identity());
    EXPECT_EQ(rsp().correctionInverse, Matrix::identity());
    EXPECT_EQ(rsp().correctionRows[2], (Plix::Float4{0.0f, 0.0f, 1.0f, 0.0f}));
}

// Each part is moved off its start value before reset, so each check below shows that reset
// reaches that part.
TEST_F(rsp_matrix, reset_returns_every_part_to_the_start_of_a_list) {
    const std::uint32_t a = place("model_a");
    rsp().setSegment(6, 0x00200000);
    rsp().matrix(a, pushFlag | loadFlag);
    rsp().matrix(a, projectionFlag | loadFlag);
    rsp().pushProjectionMatrix();
    rsp().pushViewport();
    rsp().setClipRatios(2);
    rsp().setGeometryMode(0x4);
    rsp().pushOtherMode();
    rsp().setTexture(3, 2, 1, 0x8000, 0x4000);
    rsp().setFog(256, 0);
    rsp().setLookAtVectors(Float3{0, 1, 0}, Float3{1, 0, 0});
    rsp().setViewportOrigin(512, 1, 2);
    rsp().projectionSlot = 4;
    rsp().vertexSpanKind = 2;
    TransformGroup group;
    group.id = 9;
    rsp().setTransformGroup(group, true, false, false);
    rsp().vertexOverrides[0].enabled = 1;
    rsp().alwaysBranch = true;
    rsp().usedVertices.set(3);

    rsp().reset();
    EXPECT_EQ(rsp().modelViewLevel, 1);
    EXPECT_EQ(rsp().projectionLevel, 1);
    EXPECT_EQ(rsp().viewportLevel, 1);
    EXPECT_EQ(rsp().geometryModeLevel, 1);
    EXPECT_EQ(rsp().otherModeLevel, 1);
    // The pushed level's matrix is zeroed, not just hidden above the level count.
    EXPECT_EQ(rsp().modelViewStack[1].matrix, Matrix{});
    EXPECT_EQ(rsp().projectionTop().loaded, Matrix{});
    EXPECT_EQ(rsp().segments[6], 0u);
    EXPECT_EQ(rsp().clipRatios, (std::array<std::int16_t, 4>{1, 1, -1, -1}));
    EXPECT_EQ(rsp().geometryMode(), 0x00800000u);
    EXPECT_EQ(rsp().otherModeHigh(), 0x00080CFFu);
    EXPECT_EQ(rsp().otherModeLow(), 0u);
    EXPECT_EQ(rsp().textureLevels, 0);
    EXPECT_EQ(rsp().fogMultiplier, 0.0f);
    EXPECT_EQ(rsp().lookAtX.y, 0.0f);
    EXPECT_EQ(rsp().projectionSlot, -1);
    EXPECT_TRUE(rsp().fogChanged);
    EXPECT_TRUE(rsp().lookAtChanged);
    EXPECT_FALSE(rsp().modelViewChanged);
    EXPECT_FALSE(rsp().projectionChanged);
    EXPECT_FALSE(rsp().viewportChanged);
    EXPECT_FALSE(rsp().usedVertices.any());
    // The extended part.
    EXPECT_EQ(rsp().viewportOrigin, 2048);
    EXPECT_EQ(rsp().viewportOffsetX, 0);
    EXPECT_EQ(rsp().viewportOrigins[0], 2048);
    EXPECT_EQ(rsp().vertexSpanKind, 0);
    EXPECT_EQ(rsp().transformGroupsA.level, 1);
    EXPECT_EQ(rsp().transformGroupsA.top(), TransformGroup{});
    EXPECT_FALSE(rsp().transformGroupsA.pending);
    EXPECT_EQ(rsp().vertexOverrides[0].enabled, 0);
    EXPECT_FALSE(rsp().alwaysBranch);
    // The family's constants belong to the selected table, not to the list.
    EXPECT_EQ(rsp().loadMask, loadFlag);
}

} // namespace
