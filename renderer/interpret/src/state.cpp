/*
 * Holds the display-list interpreter's state for one stream of frames: guest memory, a shared MI
 * interrupt register with its callback, RSP and RDP members built with a pointer back to this
 * object, and the draw call being assembled. setup must run before any GPU work. It takes the
 * links, builds the GPU helper objects from them, and sets render-target multisampling.
 * updateMultisampling later rebuilds the targets for a new sample count. Draw calls are collected
 * into groups keyed by a pointer, and resetAfterFullSync switches to the next workload and clears
 * per-frame settings after each frame is handed over.
 */
#include "interpret/state.h"

#include <cstdio>
#include <optional>

#include "app/emulator_configuration.h"
#include "app/user_configuration.h"
#include "app/workload.h"
#include "interpret/interpreter.h"
#include "rhi/render_interface.h"
#include "targets/framebuffer_renderer.h"
#include "targets/render_framebuffer_cache.h"
#include "targets/render_multisampling.h"
#include "targets/shader_library.h"
#include "targets/vertex_passes.h"
#include "textures/texture_cache.h"

namespace Plix {

// Bits of the MI interrupt register.
static constexpr std::uint32_t miInterruptSP = 0x01;
static constexpr std::uint32_t miInterruptDP = 0x20;

// Every attribute a draw call can carry, marked or not.
static constexpr std::uint32_t allAttributes = 0x0FFFFFFF;

static DrawCall initialDrawCall() {
    DrawCall drawCall;
    drawCall.minTransformIndex = 0xFFFF;
    drawCall.rectLeftOrigin = RectAdjustment::noOrigin;
    drawCall.rectRightOrigin = RectAdjustment::noOrigin;
    drawCall.scissorLeftOrigin = RectAdjustment::noOrigin;
    drawCall.scissorRightOrigin = RectAdjustment::noOrigin;
    return drawCall;
}

// All attributes start marked as changed. The rsp and rdp members receive this pointer while the
// object is still being constructed.
State::State(GuestMemoryView memory, std::uint32_t* miInterrupt, CheckInterrupts checkInterrupts)
    : memory(memory), miInterrupt(miInterrupt), checkInterrupts(std::move(checkInterrupts)), rsp(this), rdp(this),
      drawCall(initialDrawCall()), changedAttributes(allAttributes) {
    // The RSP resets itself when it is made.
    rdp.reset();
}

// The GPU objects go before the render targets and framebuffers they use:
// members are destroyed in reverse order.
State::~State() = default;

// With no user configuration the sample count is 1. Sample locations are requested only when a
// device exists and reports the capability.
static Tarvis::RenderMultisampling configuredMultisampling(const StateSetup& links) {
    const std::uint32_t sampleCount =
        links.userConfiguration != nullptr ? msaaSampleCount(*links.userConfiguration) : 1;
    const bool sampleLocations = links.device != nullptr && links.device->getCapabilities().sampleLocations;
    return makeRenderMultisampling(sampleCount, sampleLocations);
}

// links.shaderLibrary is dereferenced here, so it must be set. A null interpreter link keeps the
// interpreter already held. msaaIndex is recomputed last so that it matches the multisampling just
// set.
void State::setup(const StateSetup& setup) {
    links = setup;
    if (links.interpreter != nullptr) interpreter = links.interpreter;
    // The old objects go first: the new ones may be made on another device.
    drawBufferDescriptors.reset();
    framebufferRenderer.reset();
    framebufferCache.reset();
    drawBufferDescriptors = std::make_unique<DrawBufferDescriptorHolder>(links.device);
    framebufferRenderer = std::make_unique<FramebufferRenderer>(links.device, *links.shaderLibrary);
    framebufferCache = std::make_unique<RenderFramebufferCache>(links.device);
    renderTargetManager.setMultisampling(configuredMultisampling(links));
    renderTargetManager.setUsesHDR(links.shaderLibrary->usesHDR);
    updateMSAAIndex();
}

void State::updateMultisampling() {
    const Tarvis::RenderMultisampling multisampling = configuredMultisampling(links);
    if (framebufferCache != nullptr) framebufferCache->reset();
    renderTargetManager.destroyAll();
    renderTargetManager.setMultisampling(multisampling);
    depthStandIn.reset();
    if (framebufferRenderer != nullptr) framebufferRenderer->destroyDummyTargets();
    updateMSAAIndex();
}

// Example: 4 samples give index 3, 0x8B >> 3 is 0x11 with bit 0 set, so msaaIndex becomes 2. A
// count of 3 or 0 fails the test, and msaaIndex keeps its previous value.
void State::updateMSAAIndex() {
    static constexpr std::array<std::uint32_t, 8> indices = {0, 1, 0, 2, 0, 0, 0, 3};
    const std::uint32_t index = renderTargetManager.multisampling.sampleCount - 1;
    // Only 1, 2, 4 and 8 samples (bits 0, 1, 3 and 7).
    if (index <= 7 && ((0x8Bu >> index) & 1) != 0) msaaIndex = indices[index];
}

// With no register this does nothing. The callback is optional. spInterrupt below works the same
// way with the SP bit.
void State::dpInterrupt() {
    if (miInterrupt == nullptr) return;
    *miInterrupt |= miInterruptDP;
    if (checkInterrupts) checkInterrupts(*this);
}

void State::spInterrupt() {
    if (miInterrupt == nullptr) return;
    *miInterrupt |= miInterruptSP;
    if (checkInterrupts) checkInterrupts(*this);
}

bool State::hasReplacement(std::uint64_t hash) const {
    return links.textureCache != nullptr && links.textureCache->hasReplacement(hash);
}

bool State::copyWithGPU() const {
    return links.emulatorConfiguration != nullptr && links.emulatorConfiguration->copyWithGPU;
}

// True only when the pointer maps to a guest address and a whole DisplayList fits in memory from
// there.
bool State::commandInMemory(const DisplayList* command) const {
    const std::optional<std::uint32_t> address = memory.addressOf(command);
    return address && memory.range(*address, sizeof(DisplayList));
}

// Returns false when the stack is full, and the caller then ends the list. The message is printed
// once per State, since resetAfterFullSync does not clear the flag.
bool State::pushReturnAddress(DisplayList* command) {
    if (displayListStack.size() >= maxDisplayListDepth) {
        if (!reportedReturnStackFull) {
            std::fprintf(stderr, "[plix] display-list call at 0x%X nests deeper than %zu lists; the list ends there\n",
                         memory.addressOf(command).value_or(0), maxDisplayListDepth);
            reportedReturnStackFull = true;
        }
        return false;
    }
    displayListStack.push_back(command);
    return true;
}

// Last in, first out. An empty stack gives nullptr.
DisplayList* State::popReturnAddress() {
    if (displayListStack.empty()) {
        return nullptr;
    }
    DisplayList* command = displayListStack.back();
    displayListStack.pop_back();
    return command;
}

// Only the low 8 bits are kept: 0x1FF stores 0xFF.
void State::setExtendedOpcode(std::uint32_t value) {
    if (interpreter != nullptr) interpreter->extendedOpcode = static_cast<std::uint8_t>(value);
}

void State::clearExtendedOpcode() {
    if (interpreter != nullptr) interpreter->extendedOpcode = 0;
}

void State::setRefreshRate(std::uint16_t value) { refreshRateOverride = value; }

void State::setRenderToRAM(std::uint8_t value) { renderToRAMOverride = value; }

void State::setExtendedFloat(float value) { extendedFloat = value; }

void State::setDirectAddressing(std::uint8_t value) { extendedFlag = value != 0; }

// The arguments are in quarter units: x = 8, y = -4 give 2.0 and -1.0.
void State::setExtendedScale(std::int16_t x, std::int16_t y) { extendedScale = {x * 0.25f, y * 0.25f, 0.0f, 0.0f}; }

// Repeating the current key keeps the group open without flushing. A new key flushes pending work
// first. The previous group is not stored here; only endDrawCallGroup adds a group to the
// workload.
void State::beginDrawCallGroup(const void* key) {
    if (key == drawCallGroup.key) {
        return;
    }
    flush();
    drawCallGroup.drawCallCount = 0;
    drawCallGroup.key = key;
}

// Groups that ended with no draw calls are dropped. A stored group needs a non-null workload.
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

// When nextWorkload is set and differs, the two swap: with workload A and nextWorkload B, B begins
// and becomes the workload, and nextWorkload becomes A. With no nextWorkload, the same workload
// begins again. begin receives the frame count before the increment.
void State::resetAfterFullSync() {
    Workload* next = nextWorkload != nullptr ? nextWorkload : workload;
    if (next != nullptr) {
        next->begin(frameCounter);
        nextWorkload = next == workload ? nextWorkload : workload;
        workload = next;
    }
    frameCounter++;
    // The draw call under construction named tiles and loads of the frame
    // just handed over; the next one finds its own in the new frame.
    drawCall.tileStart = 0;
    drawCall.tileCount = 0;
    drawCall.loadStart = 0;
    drawCall.loadCount = 0;
    // The cleared tile range must be sent again, so Texture is marked changed.
    markAttributeChanged(DrawAttribute::Texture);
    framebufferManager.resetTracking();
    framebufferManager.resetFramebufferCounters();
    // The extended command set stays off until a list enables it again.
    if (interpreter != nullptr) interpreter->extendedOpcode = 0;
    extendedScale = defaultExtendedScale;
    // 0xFFFF and 0xFF mean no override. fullSync and renderToRAMThisFrame test for exactly these
    // values.
    refreshRateOverride = 0xFFFF;
    renderToRAMOverride = 0xFF;
    vertexSpanOpen = false;
    extendedFloat = 1.0f;
    extendedFlag = false;
    rsp.resetExtended();
    rdp.resetFrame();
}

} // namespace Plix
