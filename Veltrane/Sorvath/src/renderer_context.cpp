// The renderer callbacks, the context's creation and the stored graphics
// configuration.

#include "sorvath/renderer_context.h"

#include "gfx_actions_private.h"
#include "sorvath/errors.h"

#include <mutex>

namespace sorvath {

namespace {
// Process-wide renderer state: only config is guarded by config_mutex, while callbacks are written
// by set_renderer_callbacks and read without any lock.
struct RendererState {
    RendererCallbacks callbacks;
    std::mutex config_mutex; // the graphics-configuration mutex
    GraphicsConfig config;
};
RendererState renderer;
} // namespace

void set_renderer_callbacks(const RendererCallbacks& callbacks) { renderer.callbacks = callbacks; }

std::unique_ptr<RendererContext> create_render_context(std::uint8_t* rdram, WindowHandle window, bool developer_mode) {
    // The only mandatory callback: with none registered, fatal_error reports it before any call
    // through a null pointer.
    if (renderer.callbacks.create_render_context == nullptr) {
        fatal_error("[Error] The mandatory render callback `create_render_context` was not registered",
                    "Veltrane/Sorvath/src/renderer_context", 17, "create_render_context", 1);
    }
    return renderer.callbacks.create_render_context(rdram, window, developer_mode);
}

std::string get_graphics_api_name(std::int32_t api) {
    // A registered callback replaces the built-in names entirely; without one,
    // graphics_api::vulkan gives "Vulkan" and any value outside the four cases gives the
    // placeholder text.
    if (renderer.callbacks.get_graphics_api_name) return renderer.callbacks.get_graphics_api_name(api);
    switch (api) {
    case graphics_api::automatic: return "Auto";
    case graphics_api::d3d12: return "D3D12";
    case graphics_api::vulkan: return "Vulkan";
    case graphics_api::metal: return "Metal";
    default: return "[Unknown graphics API]";
    }
}

// Two quick calls post two actions, but each applies whatever config is stored when it is handled,
// so the later config wins.
void set_graphics_config(const GraphicsConfig& config) {
    std::lock_guard lock(renderer.config_mutex);
    renderer.config = config;
    // The action carries nothing: the thread applies whatever is stored when
    // it gets to it.
    post_gfx_action(UpdateConfigAction{});
}

GraphicsConfig get_graphics_config() {
    std::lock_guard lock(renderer.config_mutex);
    // Returns a copy taken under the lock, so a concurrent set_graphics_config never yields a
    // half-written config.
    return renderer.config;
}

} // namespace sorvath
