#pragma once
// The OS layer draws nothing itself: it reaches the renderer through one
// RendererContext, made by the program's create_render_context callback and
// owned, driven and destroyed by the "Gfx Thread". Every operation of the
// context is called on that thread.

#include "sorvath/callbacks.h"

#include <cstdint>
#include <string>

struct OSTask;

namespace sorvath {

// Graphics APIs as the OS layer numbers them.
namespace graphics_api {
inline constexpr std::int32_t automatic = 0;
inline constexpr std::int32_t d3d12 = 1;
inline constexpr std::int32_t vulkan = 2;
inline constexpr std::int32_t metal = 3;
} // namespace graphics_api

// What a renderer's setup came to.
enum class SetupResult : std::int32_t {
    success = 0,
    dynamic_libraries_not_found = 1,
    graphics_api_not_supported = 2,
    graphics_api_failure = 3,
    graphics_device_not_found = 4,
};

// The program's graphics settings, stored by the OS layer and handed to the
// renderer context whenever they change. The OS layer forwards the values
// unchanged; their meaning belongs to the context that applies them.
class GraphicsConfig {
public:
    GraphicsConfig() = default;
    GraphicsConfig(const GraphicsConfig&) = default;
    GraphicsConfig& operator=(const GraphicsConfig&) = default;
    virtual ~GraphicsConfig() = default;
    friend bool operator==(const GraphicsConfig&, const GraphicsConfig&) = default;

    bool developer_mode = false;
    std::int32_t resolution_option = 0;
    std::int32_t window_mode = 0;
    std::int32_t extended_aspect_option = 0;
    std::int32_t graphics_api = graphics_api::automatic;
    std::int32_t aspect_option = 0;
    std::int32_t msaa_option = 0;
    std::int32_t refresh_rate_option = 0;
    std::int32_t color_format_option = 0;
    std::int32_t refresh_rate_target = 0;
    std::int32_t downsample_multiplier = 0;
};

class RendererContext {
public:
    virtual ~RendererContext() = default;
    // Whether setup succeeded; asked once, right after creation.
    virtual bool is_valid() = 0;
    // Asked once, when is_valid is false.
    virtual SetupResult get_setup_result() = 0;
    // The API actually chosen; asked right after creation.
    virtual std::int32_t get_graphics_api() = 0;
    // True when `next` was taken over; the OS layer then keeps it as applied.
    virtual bool update_config(const GraphicsConfig& applied, const GraphicsConfig& next) = 0;
    // Once, on the first graphics task after the game has started.
    virtual void enable_present_early() = 0;
    // Renders a graphics task's display list; returns once the list is taken in.
    virtual void send_dl(const OSTask& task) = 0;
    // Presents the VI state whose registers get_vi_registers now holds.
    virtual void update_screen() = 0;
    // Once, before destruction, after the runtime has stopped.
    virtual void shutdown() = 0;
    virtual std::uint32_t get_display_refresh_rate() = 0;
    virtual float get_resolution_scale() = 0;
};

void set_renderer_callbacks(const RendererCallbacks& callbacks);

// The program's context; a missing callback is fatal.
std::unique_ptr<RendererContext> create_render_context(std::uint8_t* rdram, WindowHandle window, bool developer_mode);

// "Auto", "D3D12", "Vulkan", "Metal", or "[Unknown graphics API]"; the
// program's callback decides when it has one.
std::string get_graphics_api_name(std::int32_t api);

// Stores the configuration and asks the "Gfx Thread" to apply it.
void set_graphics_config(const GraphicsConfig& config);
GraphicsConfig get_graphics_config();

} // namespace sorvath
