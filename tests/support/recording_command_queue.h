#pragma once
// The recording device's command queue and swap chain: submissions and waits
// are logged and return at once, as if the GPU had finished already. A test
// that must hold a submitting thread in the middle of its batch sets
// `onFenceWait` on the queue before that thread starts.

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "recording_render_objects.h"
#include "rhi/render_command_queue.h"
#include "rhi/render_swap_chain.h"

namespace render_double {

class RecordingCommandQueue final : public RecordingObject<Tarvis::RenderCommandQueue> {
public:
    RecordingCommandQueue(std::shared_ptr<Recorder> recorder, bool valid, Tarvis::RenderCommandListType type)
        : RecordingObject(std::move(recorder), "RenderCommandQueue", valid), type(type) {}

    std::unique_ptr<Tarvis::RenderCommandList> createCommandList() override;
    std::unique_ptr<Tarvis::RenderSwapChain>
    createSwapChain(const Tarvis::RenderSwapChainDescription& description) override;
    void executeCommandLists(const Tarvis::RenderCommandList* const* commandLists, std::uint32_t commandListCount,
                             Tarvis::RenderCommandSemaphore* const* waitSemaphores, std::uint32_t waitSemaphoreCount,
                             Tarvis::RenderCommandSemaphore* const* signalSemaphores,
                             std::uint32_t signalSemaphoreCount, Tarvis::RenderCommandFence* signalFence) override;
    void waitForCommandFence(Tarvis::RenderCommandFence* fence) override;

    const Tarvis::RenderCommandListType type;
    // Called by each fence wait after it is logged, on the waiting thread.
    std::function<void()> onFenceWait;
};

// Made with the description's texture count (at least 1) of textures at
// width x height; the answers below are settable.
class RecordingSwapChain final : public RecordingObject<Tarvis::RenderSwapChain> {
public:
    static constexpr std::uint32_t defaultWidth = 1280;
    static constexpr std::uint32_t defaultHeight = 720;

    RecordingSwapChain(std::shared_ptr<Recorder> recorder, bool valid,
                       const Tarvis::RenderSwapChainDescription& description);

    bool present(std::uint32_t textureIndex, Tarvis::RenderCommandSemaphore** waitSemaphores,
                 std::uint32_t waitSemaphoreCount) override;
    void wait() override;
    bool resize() override;
    bool needsResize() const override;
    void setVsyncEnabled(bool vsyncEnabled) override;
    bool isVsyncEnabled() const override;
    std::uint32_t getWidth() const override;
    std::uint32_t getHeight() const override;
    Tarvis::RenderTexture* getTexture(std::uint32_t textureIndex) override;
    std::uint32_t getTextureCount() const override;
    // Hands out the images in turn.
    bool acquireTexture(Tarvis::RenderCommandSemaphore* signalSemaphore, std::uint32_t* textureIndex) override;
    Tarvis::RenderWindow getWindow() const override;
    bool isEmpty() const override;
    std::uint32_t getRefreshRate() const override;

    const Tarvis::RenderSwapChainDescription description;
    std::vector<std::unique_ptr<RecordingTexture>> textures;
    std::uint32_t width = defaultWidth;
    std::uint32_t height = defaultHeight;
    bool presentSucceeds = true;
    bool resizeSucceeds = true;
    bool acquireSucceeds = true;
    bool resizeNeeded = false;
    bool vsyncEnabled = true;
    std::uint32_t refreshRate = 0;
    std::uint32_t nextTexture = 0;
};

} // namespace render_double
