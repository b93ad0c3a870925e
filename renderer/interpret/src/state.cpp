#include "interpret/state.h"

#include <optional>

#include "app/workload.h"
#include "interpret/interpreter.h"
#include "textures/texture_cache.h"

namespace Plix {

State::State(GuestMemoryView memory) : memory(memory), rsp(this), rdp(this) { rdp.reset(); }

bool State::hasReplacement(std::uint64_t hash) const {
    return textureCache != nullptr && textureCache->hasReplacement(hash);
}

bool State::commandInMemory(const DisplayList* command) const {
    const std::optional<std::uint32_t> address = memory.addressOf(command);
    return address && memory.range(*address, sizeof(DisplayList));
}

void State::pushReturnAddress(DisplayList* command) { displayListStack.push_back(command); }

DisplayList* State::popReturnAddress() {
    if (displayListStack.empty()) {
        return nullptr;
    }
    DisplayList* command = displayListStack.back();
    displayListStack.pop_back();
    return command;
}

void State::setExtendedOpcode(std::uint32_t value) { interpreter->extendedOpcode = static_cast<std::uint8_t>(value); }

void State::clearExtendedOpcode() { interpreter->extendedOpcode = 0; }

void State::setRefreshRate(std::uint16_t value) { refreshRateOverride = value; }

void State::setRenderToRAM(std::uint8_t value) { renderToRAMOverride = value; }

void State::setExtendedFloat(float value) { extendedFloat = value; }

void State::setDirectAddressing(std::uint8_t value) { extendedFlag = value != 0; }

void State::setExtendedScale(std::int16_t x, std::int16_t y) { extendedScale = {x * 0.25f, y * 0.25f, 0.0f, 0.0f}; }

void State::beginDrawCallGroup(const void* key) {
    if (key == drawCallGroup.key) {
        return;
    }
    flush();
    drawCallGroup.drawCallCount = 0;
    drawCallGroup.key = key;
}

void State::endDrawCallGroup() {
    if (drawCallGroup.key == nullptr) {
        return;
    }
    flush();
    if (drawCallGroup.drawCallCount != 0) {
        workload->drawCallGroups.push_back(drawCallGroup);
    }
    drawCallGroup.key = nullptr;
}

} // namespace Plix
