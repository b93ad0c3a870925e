#pragma once
// A renderer context that draws nothing and notes every call made on it,
// with what it was given. It stands in where no renderer is linked, and lets
// tests see exactly what the OS layer asked of the renderer and when.

#include "sorvath/renderer_context.h"

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace sorvath {

struct RendererCall {
    std::string operation; // the context operation's name, "create" or "destroy"
    std::string detail;    // what it was given, as text; empty when nothing
};

// Shared by the context and whoever reads it, so it outlives the context the
// "Gfx Thread" destroys. Safe to read while the thread writes.
class RendererCallLog {
public:
    void add(std::string operation, std::string detail = {});
    std::vector<RendererCall> calls() const;
    // The operations only, in call order.
    std::vector<std::string> operations() const;

private:
    mutable std::mutex mutex_;
    std::vector<RendererCall> calls_;
};

// What the context answers.
struct RecordingAnswers {
    bool valid = true;
    SetupResult setup_result = SetupResult::success;
    std::int32_t graphics_api = graphics_api::vulkan;
    bool take_config = true;
    std::uint32_t refresh_rate = 60;
    float resolution_scale = 1.0f;
    // Run inside send_dl, on the "Gfx Thread".
    std::function<void(const OSTask&)> on_send_dl;
};

class RecordingRendererContext final : public RendererContext {
public:
    // A null log records nothing.
    explicit RecordingRendererContext(std::shared_ptr<RendererCallLog> log, RecordingAnswers answers = {});
    ~RecordingRendererContext() override;

    bool is_valid() override;
    SetupResult get_setup_result() override;
    std::int32_t get_graphics_api() override;
    bool update_config(const GraphicsConfig& applied, const GraphicsConfig& next) override;
    void enable_present_early() override;
    void send_dl(const OSTask& task) override;
    void update_screen() override;
    void shutdown() override;
    std::uint32_t get_display_refresh_rate() override;
    float get_resolution_scale() override;

    // The text update_config records for a configuration.
    static std::string describe(const GraphicsConfig& config);

private:
    void note(std::string operation, std::string detail = {});

    std::shared_ptr<RendererCallLog> log_;
    RecordingAnswers answers_;
};

} // namespace sorvath
