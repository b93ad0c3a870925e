// The test game's scene against its table: the ROM image built at build time
// is placed in guest memory as the game's DMAs place it, a frame's list is
// written as the game writes it, and a small decoder of the few commands in
// it follows the list into the static one. GLM maps the vertex bytes through
// the decoded matrices and viewport (row vectors, as the console multiplies),
// and must land on the table's corners exactly; the texture bytes must be
// checker.rgba's and the texture rectangle must sit where the table says.

#include "testgame/testgame_rom_layout.h"
#include "testgame/testgame_scene.h"

#include <glm/glm.hpp>
#include <glm/gtc/type_ptr.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <utility>
#include <vector>

namespace {

namespace scene = testgame::scene;

std::vector<std::uint8_t> file_bytes(const char* path) {
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), {}};
}

// Guest memory as the runtime lays it out: physical address A at byte A,
// words in host order, halfwords at A ^ 2 and bytes at A ^ 3.
struct Memory {
    std::vector<std::uint8_t> bytes = std::vector<std::uint8_t>(8 << 20);

    std::uint32_t word(std::uint32_t a) const {
        std::uint32_t value = 0;
        std::copy_n(bytes.begin() + a, 4, reinterpret_cast<std::uint8_t*>(&value));
        return value;
    }
    std::int16_t half(std::uint32_t a) const {
        std::uint16_t value = 0;
        std::copy_n(bytes.begin() + (a ^ 2), 2, reinterpret_cast<std::uint8_t*>(&value));
        return static_cast<std::int16_t>(value);
    }
    std::uint8_t byte(std::uint32_t a) const { return bytes[a ^ 3]; }
};

struct Vertex {
    glm::vec4 position; // object space, w = 1
    std::array<std::uint8_t, 4> rgba;
};

struct TextureRectangle {
    std::uint32_t ulx, uly, lrx, lry; // 10.2
    std::int16_t s, t, dsdx, dtdy;
};

// What the decoder saw: the screen corners of each triangle with its first
// vertex's colour, the opcode that drew it, the texture image and rectangle,
// and the fill of the clear.
struct Decoded {
    struct Triangle {
        std::array<glm::vec4, 3> screen;
        std::array<std::array<std::uint8_t, 4>, 3> rgba;
        std::uint32_t opcode;
    };
    std::vector<Triangle> triangles;
    std::uint32_t texture_image_word = 0, texture_address = 0;
    std::vector<TextureRectangle> rectangles;
    std::uint32_t fill_colour = 0;
    std::vector<std::array<std::uint32_t, 4>> fills;
};

// The second microcode family's commands that the scene uses; others pass.
class Decoder {
public:
    explicit Decoder(const Memory& memory) : memory_(memory) {}

    Decoded walk(std::uint32_t list) {
        std::vector<std::uint32_t> stack;
        std::uint32_t at = list;
        for (int steps = 0; steps < 1000; ++steps) {
            const std::uint32_t w0 = memory_.word(at), w1 = memory_.word(at + 4);
            at += 8;
            switch (w0 >> 24) {
            case 0xDB: // MOVEWORD: only segments
                if (((w0 >> 16) & 0xFF) == 0x06) segments_[((w0 & 0xFFFF) / 4) & 15] = w1;
                break;
            case 0xDE: // DL: a call unless it branches
                if (((w0 >> 16) & 1) == 0) stack.push_back(at);
                at = physical(w1);
                break;
            case 0xDF:
                if (stack.empty()) return decoded_;
                at = stack.back();
                stack.pop_back();
                break;
            case 0xDC: // MOVEMEM: the viewport
                if ((w0 & 0xFF) == 0x08) viewport(physical(w1));
                break;
            case 0xDA: matrix(physical(w1), (w0 & 0xFF) ^ 1); break;
            case 0x01: {
                const std::uint32_t count = (w0 >> 12) & 0xFF, end = (w0 >> 1) & 0x7F;
                for (std::uint32_t k = 0; k < count; ++k) buffer_[end - count + k] = vertex(physical(w1) + 16 * k);
                break;
            }
            case 0x05: triangle(w0, 0x05); break;
            case 0x06:
                triangle(w0, 0x06);
                triangle(w1, 0x06);
                break;
            case 0xFD:
                decoded_.texture_image_word = w0;
                decoded_.texture_address = physical(w1);
                break;
            case 0xE4: {
                const std::uint32_t st = memory_.word(at + 4), steps = memory_.word(at + 12);
                at += 16;
                decoded_.rectangles.push_back({(w1 >> 12) & 0xFFF, w1 & 0xFFF, (w0 >> 12) & 0xFFF, w0 & 0xFFF,
                                               static_cast<std::int16_t>(st >> 16), static_cast<std::int16_t>(st),
                                               static_cast<std::int16_t>(steps >> 16), static_cast<std::int16_t>(steps)});
                break;
            }
            case 0xF7: decoded_.fill_colour = w1; break;
            case 0xF6:
                decoded_.fills.push_back({(w1 >> 12) & 0xFFF, w1 & 0xFFF, (w0 >> 12) & 0xFFF, w0 & 0xFFF});
                break;
            default: break;
            }
        }
        ADD_FAILURE() << "the list does not end";
        return decoded_;
    }

private:
    std::uint32_t physical(std::uint32_t segmented) const {
        return (segments_[(segmented >> 24) & 15] + (segmented & 0xFFFFFF)) & 0xFFFFFF;
    }

    void viewport(std::uint32_t a) {
        for (int i = 0; i < 3; ++i) {
            scale_[i] = memory_.half(a + 2 * i) / 4.0f;
            translate_[i] = memory_.half(a + 8 + 2 * i) / 4.0f;
        }
    }

    // 16.16: the integer halves, then the fraction halves, row-major; with
    // row vectors that is GLM's column-major order.
    void matrix(std::uint32_t a, std::uint32_t parameters) {
        std::array<float, 16> elements{};
        for (std::uint32_t i = 0; i < 16; ++i) {
            const std::int32_t integer = memory_.half(a + 2 * i);
            const auto fraction = static_cast<std::uint16_t>(memory_.half(a + 32 + 2 * i));
            elements[i] = static_cast<float>((static_cast<double>(integer) * 65536.0 + fraction) / 65536.0);
        }
        const glm::mat4 m = glm::make_mat4(elements.data());
        const bool load = (parameters & 0x02) != 0;
        glm::mat4& target = (parameters & 0x04) != 0 ? projection_ : modelview_;
        // Row vectors: p x M x T is T * M * p in GLM's column vectors.
        target = load ? m : target * m;
    }

    Vertex vertex(std::uint32_t a) const {
        Vertex v{{memory_.half(a), memory_.half(a + 2), memory_.half(a + 4), 1.0f}, {}};
        for (std::uint32_t i = 0; i < 4; ++i) v.rgba[i] = memory_.byte(a + 12 + i);
        return v;
    }

    void triangle(std::uint32_t word, std::uint32_t opcode) {
        Decoded::Triangle t{};
        t.opcode = opcode;
        const std::uint32_t indices[3] = {(word >> 17) & 0x7F, (word >> 9) & 0x7F, (word >> 1) & 0x7F};
        for (int corner = 0; corner < 3; ++corner) {
            const Vertex& v = buffer_[indices[corner]];
            const glm::vec4 clip = projection_ * modelview_ * v.position;
            const glm::vec3 ndc = glm::vec3(clip) / clip.w;
            // The console's screen y runs down: the viewport flips it.
            t.screen[corner] = {ndc.x * scale_[0] + translate_[0], -ndc.y * scale_[1] + translate_[1],
                                ndc.z * scale_[2] + translate_[2], clip.w};
            t.rgba[corner] = v.rgba;
        }
        decoded_.triangles.push_back(t);
    }

    const Memory& memory_;
    std::array<std::uint32_t, 16> segments_{};
    glm::vec3 scale_{}, translate_{};
    glm::mat4 projection_{1.0f}, modelview_{1.0f};
    std::array<Vertex, 32> buffer_{};
    Decoded decoded_;
};

class testgame_scene : public ::testing::Test {
protected:
    void SetUp() override {
        rom = file_bytes(TESTGAME_ROM);
        ASSERT_EQ(rom.size(), testgame::rom_layout::rom_size);
        scene::place_scene(memory.bytes.data(), rom.data(), rom.size());
        task = scene::write_frame(memory.bytes.data(), 0);
        decoded = Decoder(memory).walk(task.data_ptr & 0xFFFFFF);
    }

    std::vector<std::uint8_t> rom;
    Memory memory;
    scene::Task task;
    Decoded decoded;
};

TEST_F(testgame_scene, vertices_map_through_the_matrices_and_viewport_onto_the_corner_table) {
    ASSERT_EQ(decoded.triangles.size(), scene::triangles.size());
    for (std::size_t i = 0; i < scene::triangles.size(); ++i) {
        SCOPED_TRACE(i);
        const scene::Triangle& expected = scene::triangles[i];
        const Decoded::Triangle& seen = decoded.triangles[i];
        // The first by TRI1, the other two by one TRI2.
        EXPECT_EQ(seen.opcode, i == 0 ? 0x05u : 0x06u);
        for (std::size_t c = 0; c < 3; ++c) {
            EXPECT_EQ(seen.screen[c].x, static_cast<float>(expected.corners[c].x)) << "corner " << c;
            EXPECT_EQ(seen.screen[c].y, static_cast<float>(expected.corners[c].y)) << "corner " << c;
            EXPECT_EQ(seen.screen[c].w, 1.0f) << "orthographic";
            const std::array<std::uint8_t, 4> rgba = {expected.colour.r, expected.colour.g, expected.colour.b, 255};
            EXPECT_EQ(seen.rgba[c], rgba) << "corner " << c;
        }
    }
}

TEST_F(testgame_scene, texture_bytes_are_the_checker_and_the_rectangle_sits_at_the_table_placement) {
    const std::vector<std::uint8_t> checker = file_bytes(TESTGAME_CHECKER_RGBA);
    ASSERT_EQ(checker.size(), std::size_t(scene::texture_size * scene::texture_size * 4));
    // RGBA, 32-bit texels.
    EXPECT_EQ((decoded.texture_image_word >> 19) & 0x1F, (0u << 2) | 3u);
    std::vector<std::uint8_t> texels(checker.size());
    for (std::uint32_t i = 0; i < texels.size(); ++i) texels[i] = memory.byte(decoded.texture_address + i);
    EXPECT_EQ(texels, checker);

    ASSERT_EQ(decoded.rectangles.size(), 1u);
    const TextureRectangle& r = decoded.rectangles[0];
    const int extent = scene::texture_size * scene::texture_scale;
    EXPECT_EQ(r.ulx, std::uint32_t(scene::texture_origin.x * 4));
    EXPECT_EQ(r.uly, std::uint32_t(scene::texture_origin.y * 4));
    // One cycle: the lower-right edge is exclusive.
    EXPECT_EQ(r.lrx, std::uint32_t((scene::texture_origin.x + extent) * 4));
    EXPECT_EQ(r.lry, std::uint32_t((scene::texture_origin.y + extent) * 4));
    EXPECT_EQ(r.s, 0);
    EXPECT_EQ(r.t, 0);
    // s5.10 steps of one texel per `texture_scale` pixels.
    EXPECT_EQ(r.dsdx, 1024 / scene::texture_scale);
    EXPECT_EQ(r.dtdy, 1024 / scene::texture_scale);
}

TEST_F(testgame_scene, the_clear_fills_the_whole_framebuffer_with_the_clear_colour) {
    ASSERT_EQ(decoded.fills.size(), 1u);
    // Fill cycle: the lower-right pixel is included.
    const std::array<std::uint32_t, 4> whole = {0, 0, (scene::screen_width - 1) * 4, (scene::screen_height - 1) * 4};
    EXPECT_EQ(decoded.fills[0], whole);
    const std::uint32_t pixel = decoded.fill_colour & 0xFFFF;
    EXPECT_EQ(decoded.fill_colour >> 16, pixel);
    const auto channel = [&](int shift) { return ((pixel >> shift) & 31) * 255 / 31; };
    EXPECT_EQ(channel(11), unsigned(scene::clear_colour.r));
    EXPECT_EQ(channel(6), unsigned(scene::clear_colour.g));
    EXPECT_EQ(channel(1), unsigned(scene::clear_colour.b));
}

TEST_F(testgame_scene, frames_alternate_between_the_two_framebuffers_with_one_task_record) {
    const auto colour_image = [&](int frame) {
        scene::write_frame(memory.bytes.data(), frame);
        // The second command of the frame's list.
        const std::uint32_t list = task.data_ptr & 0xFFFFFF;
        EXPECT_EQ(memory.word(list + 8) >> 24, 0xFFu);
        return memory.word(list + 12);
    };
    EXPECT_EQ(colour_image(0), 0x300000u);
    EXPECT_EQ(colour_image(1), 0x325800u);
    EXPECT_EQ(colour_image(2), 0x300000u);
    EXPECT_EQ(scene::write_frame(memory.bytes.data(), 1).ucode, task.ucode);
    // The microcode's segments are in guest memory as the image holds them.
    for (const auto& [ram, offset] : {std::pair{task.ucode, testgame::rom_layout::ucode_text_offset},
                                      std::pair{task.ucode_data, testgame::rom_layout::ucode_data_offset}}) {
        for (std::uint32_t i = 0; i < 64; ++i) ASSERT_EQ(memory.byte((ram & 0xFFFFFF) + i), rom[offset + i]);
    }
}

} // namespace
