#include "interpret/state.h"

#include "app/workload.h"
#include "interpret/interpreter.h"

namespace Plix {

State::State(std::uint8_t* rdram, std::uint64_t memorySize)
    : rdram(rdram), memorySize(memorySize), rsp(this), rdp(this) {}

bool State::commandInMemory(const DisplayList* command) const {
    return rangeInMemory(command, command + 1);
}

bool State::rangeInMemory(const void* first, const void* end) const {
    // Compared as integers: a pointer built from a guest address may lie
    // anywhere in the reservation, or past it.
    const std::uintptr_t base = reinterpret_cast<std::uintptr_t>(rdram);
    const std::uintptr_t from = reinterpret_cast<std::uintptr_t>(first);
    const std::uintptr_t to = reinterpret_cast<std::uintptr_t>(end);
    return from >= base && to >= from && to - base <= memorySize;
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

void State::setExtendedScale(std::int16_t x, std::int16_t y) {
    extendedScale = {x * 0.25f, y * 0.25f, 0.0f, 0.0f};
}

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
