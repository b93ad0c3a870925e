// The light table in the console's raw format, and its conversion into the
// records the vertex-processing shader lights vertices with.

#include <algorithm>
#include <cstring>

#include "app/workload.h"
#include "interpret/gbi.h"
#include "interpret/interpreter.h"
#include "interpret/rsp.h"
#include "interpret/state.h"

namespace Plix {

namespace {

// This is the geometry-mode bit tested with the GBI's pointLighting flag.
constexpr std::uint32_t pointLightingBit = 0x400000;
// The count is capped at 7 lights, plus the ambient one.
constexpr std::uint32_t maxRecordedLights = 7;

using LightSlot = std::array<std::uint8_t, 16>;

// A slot holds the console's bytes in host word order.
std::uint8_t slotByte(const LightSlot& slot, std::uint32_t offset) { return slot[offset ^ 3]; }

std::int16_t slotHalf(const LightSlot& slot, std::uint32_t offset) {
    std::int16_t value;
    // Halfwords swap by two bytes within the word, just as single bytes swap by three.
    std::memcpy(&value, &slot[offset ^ 2], sizeof(value));
    return value;
}

Float3 slotColor(const LightSlot& slot, std::uint32_t offset) {
    return Float3{slotByte(slot, offset) / 255.0f, slotByte(slot, offset + 1) / 255.0f,
                  slotByte(slot, offset + 2) / 255.0f};
}

} // namespace

void RSP::setLight(std::uint32_t slot, std::uint32_t address) {
    if (slot >= lightSlotCount) return;
    const auto bytes = state->memory.range(fromSegmented(address), 16);
    if (!bytes) return;
    // The 16 bytes are copied raw, and the order is worked out on read by slotByte and slotHalf.
    // If the memory is out of range, the slot stays as it was.
    std::memcpy(lights[slot].data(), bytes->data(), 16);
    lightsChanged = true;
}

void RSP::setLightColor(std::uint32_t slot, std::uint32_t color) {
    if (slot >= lightSlotCount) return;
    // Both colour words: the copy colour follows, and kc and kl take the
    // value's low byte.
    std::memcpy(&lights[slot][0], &color, sizeof(color));
    std::memcpy(&lights[slot][4], &color, sizeof(color));
    lightsChanged = true;
}

void RSP::setLightCount(std::uint32_t count) {
    // Only the low byte of count is kept, so 256 becomes 0.
    lightCount = count & 0xFF;
    lightsChanged = true;
}

void RSP::recordLights() {
    // state->workload must be set before this call. firstLightRecord and lightRecordCount then
    // locate this batch in rspLights.
    std::vector<RSPLight>& records = state->workload->drawData.rspLights;
    const std::uint32_t count = std::min(lightCount, maxRecordedLights);
    firstLightRecord = static_cast<std::uint32_t>(records.size());
    // For example, lightCount 2 records lights[0], lights[1] and lights[2], three records in all,
    // and the last of them is the ambient light.
    lightRecordCount = count + 1;

    const GBI* gbi = state->interpreter != nullptr ? state->interpreter->currentGBI : nullptr;
    const bool pointLighting = gbi != nullptr && gbi->pointLighting == 1 && (geometryMode() & pointLightingBit) != 0;
    // The directional lights, then the ambient one right after them.
    for (std::uint32_t i = 0; i <= count; i++) {
        const LightSlot& slot = lights[i];
        RSPLight light;
        light.col = slotColor(slot, 0);
        light.colc = slotColor(slot, 4);
        const std::uint8_t kc = slotByte(slot, 3);
        // A nonzero kc makes this a point light, but only while point lighting is on; otherwise
        // bytes 8 to 10 are read as a direction.
        if (pointLighting && kc != 0) {
            light.posDir = Float3{float(slotHalf(slot, 8)), float(slotHalf(slot, 10)), float(slotHalf(slot, 12))};
            light.kc = kc;
            light.kl = slotByte(slot, 7);
            light.kq = slotByte(slot, 14);
        } else {
            const Float3 direction{float(static_cast<std::int8_t>(slotByte(slot, 8))),
                                   float(static_cast<std::int8_t>(slotByte(slot, 9))),
                                   float(static_cast<std::int8_t>(slotByte(slot, 10)))};
            const MatrixRows3& r = correctionRows;
            // The direction is multiplied as a row vector by the correction rows and is not
            // normalized here.
            light.posDir = Float3{direction.x * r[0].x + direction.y * r[1].x + direction.z * r[2].x,
                                  direction.x * r[0].y + direction.y * r[1].y + direction.z * r[2].y,
                                  direction.x * r[0].z + direction.y * r[1].z + direction.z * r[2].z};
        }
        records.push_back(light);
    }
    // The next draw picks up the new light records.
    state->markAttributeChanged(DrawAttribute::Light);
    lightsChanged = false;
}

} // namespace Plix
