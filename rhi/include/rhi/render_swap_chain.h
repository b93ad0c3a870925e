#pragma once
// Presenting rendered textures to a window. A command queue makes the swap
// chain; it owns one texture per image, which the renderer draws into and
// copies to, and the present thread drives it once per displayed frame:
// resize when needsResize says so, acquire, record, optionally wait, present.

#include "rhi/render_format.h"
#include "rhi/render_objects_fwd.h"
#include "rhi/render_types.h"

#include <cstdint>

namespace Tarvis {

struct RenderSwapChainDescription {
    RenderWindow window;
    RenderFormat format = RenderFormat::UNKNOWN; // the renderer asks for B8G8R8A8_UNORM
    std::uint32_t textureCount = 0;              // asked for; the swap chain may make another number
    // The caller paces presentation itself through wait().
    bool waitForPresent = false;
    // Presents that may be outstanding; 0 leaves it to the back end.
    std::uint32_t maxFrameLatency = 0;
};

class RenderSwapChain {
public:
    virtual ~RenderSwapChain() = default;
    // Presents the texture once every semaphore has been signalled. False
    // when the window can no longer be presented to; resize and try again.
    virtual bool present(std::uint32_t textureIndex, RenderCommandSemaphore** waitSemaphores,
                         std::uint32_t waitSemaphoreCount) = 0;
    // Waits until an earlier present has reached the screen.
    virtual void wait() = 0;
    // Makes the images again at the window's client size; false on failure.
    virtual bool resize() = 0;
    virtual bool needsResize() const = 0;
    // Takes effect at the next resize or present, whichever the back end uses.
    virtual void setVsyncEnabled(bool vsyncEnabled) = 0;
    virtual bool isVsyncEnabled() const = 0;
    virtual std::uint32_t getWidth() const = 0;
    virtual std::uint32_t getHeight() const = 0;
    // Borrowed: the swap chain owns its textures.
    virtual RenderTexture* getTexture(std::uint32_t textureIndex) = 0;
    virtual std::uint32_t getTextureCount() const = 0;
    // The index of the next image to draw into; `signalSemaphore` is
    // signalled once it may be written. False when no image can be had.
    virtual bool acquireTexture(RenderCommandSemaphore* signalSemaphore, std::uint32_t* textureIndex) = 0;
    virtual RenderWindow getWindow() const = 0;
    // No native swap chain, or a zero-sized window.
    virtual bool isEmpty() const = 0;
    // In Hz; 0 when the back end cannot tell.
    virtual std::uint32_t getRefreshRate() const = 0;
    // Whether the swap chain holds its surface and can make images for it;
    // false after a failed creation, when it may only be destroyed. The
    // images themselves come with resize (see isEmpty).
    virtual bool isValid() const = 0;
};

} // namespace Tarvis
