#pragma once
// The game's renderer context, handed to the runtime as its
// create_render_context callback: it owns the renderer application over the
// game's window and guest memory, gives it the OS layer's graphics settings,
// and runs the binding's passes in front of it for every graphics task.
// Every operation runs on the OS layer's "Gfx Thread".

#include "sorvath/renderer_context.h"

#include <cstdint>
#include <memory>

namespace Plix {
class Application;
}

namespace cvrecomp::renderer {

class PlixContext final : public sorvath::RendererContext {
public:
    // Builds and sets up the application; a failed setup leaves the context
    // invalid, with the application gone and its result kept. The renderer's
    // user folder is "plix" in the data folder registered with the runtime;
    // with none registered it has no user folder.
    PlixContext(std::uint8_t* rdram, sorvath::WindowHandle window, bool developer_mode);
    ~PlixContext() override;
    PlixContext(const PlixContext&) = delete;
    PlixContext& operator=(const PlixContext&) = delete;

    bool is_valid() override;
    sorvath::SetupResult get_setup_result() override;
    std::int32_t get_graphics_api() override;
    bool update_config(const sorvath::GraphicsConfig& applied, const sorvath::GraphicsConfig& next) override;
    void enable_present_early() override;
    void send_dl(const OSTask& task) override;
    void update_screen() override;
    void shutdown() override;
    std::uint32_t get_display_refresh_rate() override;
    float get_resolution_scale() override;

    // Null after a failed setup.
    Plix::Application* application() const { return application_.get(); }

private:
    std::uint8_t* rdram_;
    std::uint32_t setup_result_ = 0;
    std::int32_t graphics_api_ = sorvath::graphics_api::automatic;
    std::unique_ptr<Plix::Application> application_;
};

std::unique_ptr<sorvath::RendererContext> create_plix_context(std::uint8_t* rdram, sorvath::WindowHandle window,
                                                              bool developer_mode);

} // namespace cvrecomp::renderer
