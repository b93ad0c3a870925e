// Raw RDP triangles: the edge coefficients of a command give back its three
// corners (the major edge at its top and bottom, the middle vertex where the
// low edge starts), and the shade, texture and depth gradients the values at
// them. The corners are recorded inside a Triangle projection of the current
// framebuffer pair.

#include <cmath>

#include "app/workload.h"
#include "interpret/raw_triangle.h"
#include "interpret/rdp.h"
#include "interpret/state.h"

namespace Plix {

namespace {

constexpr std::uint32_t shadeBit = 4; // of the command id
constexpr std::uint32_t textureBit = 2;
constexpr std::uint32_t depthBit = 1;
constexpr std::uint32_t perspectiveBit = 1u << 19; // of other-mode high
constexpr std::uint32_t depthUpdateBit = 0x20;     // of other-mode low
constexpr std::uint32_t edgeWords = 8;
constexpr std::uint32_t blockWords = 16; // shade and texture blocks
constexpr std::uint32_t depthWords = 4;

double fixed16(std::int32_t value) { return double(value) / 65536.0; }

// A shade or texture block keeps channel k's integer half in word k / 2 and
// its fraction in word k / 2 + 4 (upper half for even k, lower for odd),
// from `first` on: 0 the value, 2 its x step, 8 its step along the edge.
double blockValue(const std::uint32_t* block, std::uint32_t first, std::uint32_t channel) {
    const std::uint32_t shift = (channel & 1) == 0 ? 16 : 0;
    const std::uint32_t integer = (block[first + channel / 2] >> shift) & 0xFFFF;
    const std::uint32_t fraction = (block[first + channel / 2 + 4] >> shift) & 0xFFFF;
    return fixed16(static_cast<std::int32_t>((integer << 16) | fraction));
}

// The box of the vertices in 10.2 units; vertices that are not finite add
// nothing.
FixedRect verticesBox(const Float4* positions, std::uint32_t vertexCount) {
    FixedRect box;
    for (std::uint32_t i = 0; i < vertexCount; i++) {
        const Float4& p = positions[i];
        if (!std::isfinite(p.x) || !std::isfinite(p.y)) continue;
        box.merge(FixedRect(saturatingInt32(4.0 * p.x), saturatingInt32(4.0 * p.y),
                            saturatingInt32(4.0 * std::ceil(double(p.x))),
                            saturatingInt32(4.0 * std::ceil(double(p.y)))));
    }
    return box;
}

} // namespace

const std::uint32_t* decodeRawTriangle(State& state, const std::uint32_t* command) {
    const std::uint32_t id = (command[0] >> 24) & 0x3F;
    const std::uint8_t level = static_cast<std::uint8_t>((command[0] >> 19) & 7);
    const std::uint8_t tile = static_cast<std::uint8_t>((command[0] >> 16) & 7);
    const double yl = static_cast<std::int16_t>(command[0] & 0xFFFF) / 4.0;
    const double ym = static_cast<std::int16_t>(command[1] >> 16) / 4.0;
    const double yh = static_cast<std::int16_t>(command[1] & 0xFFFF) / 4.0;
    const double xl = fixed16(static_cast<std::int32_t>(command[2]));
    const double xh = fixed16(static_cast<std::int32_t>(command[4]));
    const double slope = fixed16(static_cast<std::int32_t>(command[5]));
    const double y0 = std::floor(yh);
    const double x0 = xh - slope * y0; // the major edge at y = 0

    std::array<Float4, 3> positions{};
    positions[0] = Float4{float(slope * yh + x0), float(yh), 0.0f, 1.0f};
    positions[1] = Float4{float(slope * yl + x0), float(yl), 0.0f, 1.0f};
    positions[2] = Float4{float(xl), float(ym), 0.0f, 1.0f};
    const std::array<double, 3> along{yh - y0, yl - y0, ym - y0};
    const double across = xl - (slope * ym + x0); // only the middle vertex is off the major edge

    std::array<Float4, 3> colors{};
    std::array<std::array<float, 2>, 3> texcoords{};
    const std::uint32_t* block = command + edgeWords;
    if ((id & shadeBit) != 0) {
        for (int channel = 0; channel < 4; channel++) {
            const double value = blockValue(block, 0, channel);
            const double dx = blockValue(block, 2, channel);
            const double de = blockValue(block, 8, channel);
            for (int v = 0; v < 3; v++) {
                const double shade = value + de * along[v] + (v == 2 ? dx * across : 0.0);
                colors[v][channel] = float(shade / 255.0);
            }
        }
        block += blockWords;
    }
    if ((id & textureBit) != 0) {
        const bool perspective = (state.rdp.otherMode.high & perspectiveBit) != 0;
        for (int v = 0; v < 3; v++) {
            std::array<double, 3> stw{};
            for (int channel = 0; channel < 3; channel++) {
                stw[channel] = blockValue(block, 0, channel) + blockValue(block, 8, channel) * along[v] +
                               (v == 2 ? blockValue(block, 2, channel) * across : 0.0);
            }
            if (perspective) {
                positions[v].w = float(65536000.0 / stw[2]);
                texcoords[v] = {float(stw[0] / stw[2] * 1024.0), float(stw[1] / stw[2] * 1024.0)};
            } else {
                texcoords[v] = {float(stw[0] / 16.0), float(stw[1] / 16.0)};
            }
        }
        block += blockWords;
    }
    if ((id & depthBit) != 0) {
        const auto depth = [&](std::uint32_t word) {
            return double(static_cast<std::int32_t>(block[word])) / 2147483648.0;
        };
        const double z = depth(0), dzdx = depth(1), dzde = depth(2);
        for (int v = 0; v < 3; v++) {
            positions[v].z = float(z + dzde * along[v] + (v == 2 ? dzdx * across : 0.0));
        }
        block += depthWords;
    }

    state.rdp.drawTriangles(1, positions.data(), texcoords.data(), colors.data(), tile, level);
    return block;
}

void RDP::drawTriangles(std::uint32_t count, const Float4* positions, const std::array<float, 2>* texcoords,
                        const Float4* colors, std::uint8_t tile, std::uint8_t level) {
    DrawCall& drawCall = state->drawCall;
    const std::uint8_t levels = static_cast<std::uint8_t>(level + 1);
    if (drawCall.textureOn == 0 || drawCall.textureTile != tile || drawCall.textureLevels != levels) {
        drawCall.textureOn = 1;
        drawCall.textureTile = tile;
        drawCall.textureLevels = levels;
        state->markAttributeChanged(DrawAttribute::Texture);
    }
    checkFramebufferPair();

    Workload& workload = *state->workload;
    FramebufferPair& pair = workload.framebufferPairs[workload.currentFramebufferPairIndex()];
    if (!pair.findLastProjection(0, Projection::Triangle)) {
        state->flush();
        pair.addProjection(0, Projection::Triangle);
    }
    const bool changed = state->flushIfAttributesChanged();
    drawCall.minTransformIndex = 0;
    drawCall.maxTransformIndex = 0;
    if (changed) state->applyChangedAttributes();

    DrawData& data = workload.drawData;
    const std::uint32_t vertexCount = 3 * count;
    for (std::uint32_t i = 0; i < vertexCount; i++) {
        data.rawPositions.insert(data.rawPositions.end(),
                                 {positions[i].x, positions[i].y, positions[i].z, positions[i].w});
        data.rawTexcoords.insert(data.rawTexcoords.end(), {texcoords[i][0], texcoords[i][1]});
        data.rawColors.insert(data.rawColors.end(), {colors[i].x, colors[i].y, colors[i].z, colors[i].w});
    }
    drawCall.triangleCount += count;

    const FixedRect& scissor = scissorStack.top().rect;
    if (scissor.isNull()) return;
    pair.scissorUnion.merge(scissor);
    const FixedRect drawn = scissor.intersection(verticesBox(positions, vertexCount));
    if (!drawn.isNull()) {
        pair.colorDrawArea.merge(drawn);
        if ((otherMode.low & depthUpdateBit) != 0) pair.depthDrawArea.merge(drawn);
    }
}

} // namespace Plix
