/*
 * Logs every queue and swap chain call to the shared Recorder and answers from public fields that
 * a test can set beforehand. The queue makes lists and swap chains that share its recorder. The
 * swap chain owns its images as RecordingTextures and hands their indices out in rotation through
 * acquireTexture, while present, resize and acquire report the success flags the test chose.
 */
#include "recording_command_queue.h"

#include <algorithm>

#include "recording_command_list.h"

namespace render_double {

std::unique_ptr<Tarvis::RenderCommandList> RecordingCommandQueue::createCommandList() {
    // created reports whether this creation was set to fail. The list is returned anyway, marked
    // invalid, and takes the queue's type.
    const bool fails = created(CreateCommandList{});
    return std::make_unique<RecordingCommandList>(recorder(), !fails, type);
}

std::unique_ptr<Tarvis::RenderSwapChain>
RecordingCommandQueue::createSwapChain(const Tarvis::RenderSwapChainDescription& description) {
    const bool fails = created(CreateSwapChain{description});
    return std::make_unique<RecordingSwapChain>(recorder(), !fails, description);
}

void RecordingCommandQueue::executeCommandLists(const Tarvis::RenderCommandList* const* commandLists,
                                                std::uint32_t commandListCount,
                                                Tarvis::RenderCommandSemaphore* const* waitSemaphores,
                                                std::uint32_t waitSemaphoreCount,
                                                Tarvis::RenderCommandSemaphore* const* signalSemaphores,
                                                std::uint32_t signalSemaphoreCount,
                                                Tarvis::RenderCommandFence* signalFence) {
    ExecuteCommandLists arguments;
    // Each pointer and count pair is copied into the entry, so the log still holds the submitted
    // lists and semaphores after the caller's arrays are gone. The fence is stored as given, null
    // included.
    arguments.commandLists = copied(commandLists, commandListCount);
    arguments.waitSemaphores = copied(waitSemaphores, waitSemaphoreCount);
    arguments.signalSemaphores = copied(signalSemaphores, signalSemaphoreCount);
    arguments.signalFence = signalFence;
    record(std::move(arguments));
}

void RecordingCommandQueue::waitForCommandFence(Tarvis::RenderCommandFence* fence) {
    // Because the wait is logged before the callback runs, a test that blocks in onFenceWait can
    // already see it in the log. With no callback set, the wait returns at once.
    record(WaitForCommandFence{fence});
    if (onFenceWait) onFenceWait();
}

// ---- Swap chain -------------------------------------------------------------------

RecordingSwapChain::RecordingSwapChain(std::shared_ptr<Recorder> recorder, bool valid,
                                       const Tarvis::RenderSwapChainDescription& description)
    : RecordingObject(std::move(recorder), "RenderSwapChain", valid), description(description) {
    Tarvis::RenderTextureDescription image;
    image.dimension = Tarvis::RenderTextureDimension::TEXTURE_2D;
    // width and height still hold the member defaults here, so the images are 1280 by 720 whatever
    // the description says. Changing width later leaves images already made at their old size.
    image.width = width;
    image.height = height;
    image.depth = 1;
    image.mipLevels = 1;
    image.arraySize = 1;
    image.format = description.format;
    image.flags = Tarvis::RenderTextureFlags::RENDER_TARGET;
    // A texture count of 0 still gives one image, which keeps the modulo in acquireTexture from
    // dividing by zero. this->recorder() is used because the parameter of that name was moved into
    // the base.
    for (std::uint32_t i = 0; i < std::max(description.textureCount, 1u); i++)
        textures.push_back(std::make_unique<RecordingTexture>(this->recorder(), valid, image));
}

bool RecordingSwapChain::present(std::uint32_t textureIndex, Tarvis::RenderCommandSemaphore** waitSemaphores,
                                 std::uint32_t waitSemaphoreCount) {
    record(Present{textureIndex, copied(waitSemaphores, waitSemaphoreCount)});
    return presentSucceeds;
}

void RecordingSwapChain::wait() { record(WaitForPresent{}); }

bool RecordingSwapChain::resize() {
    record(Resize{});
    // A failed resize leaves resizeNeeded set, so needsResize keeps reporting it.
    if (resizeSucceeds) resizeNeeded = false;
    return resizeSucceeds;
}

bool RecordingSwapChain::needsResize() const {
    record(NeedsResize{});
    return resizeNeeded;
}

void RecordingSwapChain::setVsyncEnabled(bool enabled) {
    record(SetVsyncEnabled{enabled});
    vsyncEnabled = enabled;
}

bool RecordingSwapChain::isVsyncEnabled() const {
    record(IsVsyncEnabled{});
    return vsyncEnabled;
}

std::uint32_t RecordingSwapChain::getWidth() const {
    record(GetSwapChainWidth{});
    return width;
}

std::uint32_t RecordingSwapChain::getHeight() const {
    record(GetSwapChainHeight{});
    return height;
}

Tarvis::RenderTexture* RecordingSwapChain::getTexture(std::uint32_t textureIndex) {
    record(GetSwapChainTexture{textureIndex});
    // Out-of-range indices give null: with two images, index 2 returns nullptr.
    return textureIndex < textures.size() ? textures[textureIndex].get() : nullptr;
}

std::uint32_t RecordingSwapChain::getTextureCount() const {
    record(GetTextureCount{});
    return static_cast<std::uint32_t>(textures.size());
}

bool RecordingSwapChain::acquireTexture(Tarvis::RenderCommandSemaphore* signalSemaphore, std::uint32_t* textureIndex) {
    record(AcquireTexture{signalSemaphore});
    // On failure neither textureIndex nor the rotation changes. On success with three images,
    // successive calls give 0, 1, 2, 0.
    if (!acquireSucceeds) return false;
    *textureIndex = nextTexture;
    nextTexture = (nextTexture + 1) % static_cast<std::uint32_t>(textures.size());
    return true;
}

Tarvis::RenderWindow RecordingSwapChain::getWindow() const {
    record(GetWindow{});
    return description.window;
}

bool RecordingSwapChain::isEmpty() const {
    record(IsEmpty{});
    // Reports empty for an invalid swap chain or when either side is set to 0.
    return !valid || width == 0 || height == 0;
}

std::uint32_t RecordingSwapChain::getRefreshRate() const {
    record(GetRefreshRate{});
    return refreshRate;
}

} // namespace render_double
