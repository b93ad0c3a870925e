#pragma once
// The RDP harness with the RSP's side: fixed-point matrices, viewports and
// vertices written in the console's byte order (big-endian halfwords) and
// swapped into the RDRAM image by rdram_image::place, never by the
// product's own address helpers. The family constants are the first
// family's (cull front 0x1000, back 0x2000; matrix projection 1, load 2,
// push 4), set directly as selecting a command table would.

#include <glm/glm.hpp>
#include <glm/gtc/type_ptr.hpp>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <span>
#include <stdexcept>
#include <vector>

#include "interpret/render_math.h"
#include "rdp_harness.h"
#include "rdram_image.h"

namespace rsp_harness {

constexpr std::uint32_t cullFront = 0x1000;
constexpr std::uint32_t cullBack = 0x2000;
constexpr std::uint32_t mtxProjection = 1;
constexpr std::uint32_t mtxLoad = 2;
constexpr std::uint32_t mtxPush = 4;

// Console-order bytes, most significant first.
struct ConsoleBytes {
    std::vector<std::uint8_t> bytes;

    ConsoleBytes& half(std::int32_t value) {
        bytes.push_back(static_cast<std::uint8_t>(value >> 8));
        bytes.push_back(static_cast<std::uint8_t>(value));
        return *this;
    }
    ConsoleBytes& byte(std::uint32_t value) {
        bytes.push_back(static_cast<std::uint8_t>(value));
        return *this;
    }
    ConsoleBytes& word(std::uint32_t value) {
        for (int shift = 24; shift >= 0; shift -= 8)
            byte(value >> shift);
        return *this;
    }
};

struct Vertex {
    std::int16_t x, y, z;
    std::int16_t s = 0, t = 0;
    std::array<std::uint8_t, 4> color{};
};

// Row-major values, element (r, c) at 4r + c, all multiples of 1/65536.
using Rows = std::array<float, 16>;

// The same values as GLM holds them: our rows become its columns, so its
// matrix times a column vector is our row vector times the matrix.
inline glm::mat4 toGlm(const Rows& rows) { return glm::make_mat4(rows.data()); }

struct Harness : rdp_harness::Harness {
    Harness() {
        Plix::RSP& r = state->rsp;
        r.cullBothMask = cullFront | cullBack;
        r.cullFrontMask = cullFront;
        r.projectionMask = mtxProjection;
        r.loadMask = mtxLoad;
        r.pushMask = mtxPush;
        state->changedAttributes = 0;
    }

    Plix::RSP& rsp() { return state->rsp; }
    Plix::DrawData& data() { return workload->drawData; }

    void place(std::uint32_t address, const ConsoleBytes& console) {
        rdram_image::place(memory, address, console.bytes);
    }

    // The s15.16 layout: sixteen integer halves, then sixteen fractions.
    void placeMatrix(std::uint32_t address, const Rows& rows) {
        ConsoleBytes integers, fractions;
        for (float value : rows) {
            const double fixed = double(value) * 65536.0;
            if (fixed != std::floor(fixed)) throw std::invalid_argument("not an s15.16 value");
            const auto bits = static_cast<std::uint32_t>(static_cast<std::int64_t>(fixed));
            integers.half(static_cast<std::int32_t>(bits >> 16));
            fractions.half(static_cast<std::int32_t>(bits & 0xFFFF));
        }
        integers.bytes.insert(integers.bytes.end(), fractions.bytes.begin(), fractions.bytes.end());
        place(address, integers);
    }

    void loadMatrix(std::uint32_t address, const Rows& rows, std::uint32_t params) {
        placeMatrix(address, rows);
        rsp().matrix(address, params | mtxLoad);
    }

    // Scale and translate in quarter pixels for x and y, 1/1024 for z.
    void setViewport(std::uint32_t address, std::array<std::int16_t, 3> scale, std::array<std::int16_t, 3> translate) {
        ConsoleBytes bytes;
        bytes.half(scale[0]).half(scale[1]).half(scale[2]).half(0);
        bytes.half(translate[0]).half(translate[1]).half(translate[2]).half(0);
        place(address, bytes);
        rsp().setViewport(address);
    }

    void placeVertices(std::uint32_t address, std::span<const Vertex> vertices) {
        ConsoleBytes bytes;
        for (const Vertex& v : vertices) {
            bytes.half(v.x).half(v.y).half(v.z).half(0).half(v.s).half(v.t);
            for (std::uint8_t c : v.color)
                bytes.byte(c);
        }
        place(address, bytes);
    }

    void loadVertices(std::uint32_t address, std::span<const Vertex> vertices, std::uint32_t index) {
        placeVertices(address, vertices);
        rsp().loadVertices(address, static_cast<std::uint32_t>(vertices.size()), index);
    }

    // Identity modelview and projection, a 320 x 240 viewport.
    void identitySetup() {
        loadMatrix(0x1000, identity(), 0);
        loadMatrix(0x1040, identity(), mtxProjection);
        setViewport(0x1080, {640, 480, 511}, {640, 480, 511});
    }

    static Rows identity() { return {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}; }

    std::size_t vertexCount() { return data().vertexWorldIndices.size(); }
    Plix::FramebufferPair& pair() { return workload->framebufferPairs[workload->currentFramebufferPairIndex()]; }
};

} // namespace rsp_harness
