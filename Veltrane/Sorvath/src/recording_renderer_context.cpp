/*
 * Implements the renderer context by logging every call, and by answering each query from a fixed
 * RecordingAnswers record. Each operation appends its name, plus a detail of hex words where it
 * has data, to a mutex-guarded RendererCallLog. That log is held through a shared_ptr, so a reader
 * can keep it after the context is gone. Construction logs "create" and destruction logs
 * "destroy", which brackets every other entry.
 */
#include "sorvath/recording_renderer_context.h"

#include "sorvath/events.h"

#include <cstdio>

namespace sorvath {

namespace {
// Each word becomes eight uppercase hex digits, separated by single spaces. The 12-byte buffer
// holds a space, eight digits and the terminator. {0x1, 0xAB} gives "00000001 000000AB".
std::string hex_words(const std::uint32_t* words, std::size_t count) {
    std::string text;
    char word[12];
    for (std::size_t i = 0; i < count; ++i) {
        std::snprintf(word, sizeof word, i == 0 ? "%08X" : " %08X", words[i]);
        text += word;
    }
    return text;
}
} // namespace

void RendererCallLog::add(std::string operation, std::string detail) {
    std::lock_guard lock(mutex_);
    calls_.push_back({std::move(operation), std::move(detail)});
}

// Returns a copy made under the lock, so the caller can walk the calls while logging goes on.
std::vector<RendererCall> RendererCallLog::calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
}

std::vector<std::string> RendererCallLog::operations() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> names;
    for (const RendererCall& call : calls_) names.push_back(call.operation);
    return names;
}

RecordingRendererContext::RecordingRendererContext(std::shared_ptr<RendererCallLog> log, RecordingAnswers answers)
    : log_(std::move(log)), answers_(std::move(answers)) {
    note("create");
}

RecordingRendererContext::~RecordingRendererContext() { note("destroy"); }

// With a null log, nothing is recorded, but the answers are still returned.
void RecordingRendererContext::note(std::string operation, std::string detail) {
    if (log_) log_->add(std::move(operation), std::move(detail));
}

bool RecordingRendererContext::is_valid() {
    note("is_valid");
    return answers_.valid;
}

SetupResult RecordingRendererContext::get_setup_result() {
    note("get_setup_result");
    return answers_.setup_result;
}

std::int32_t RecordingRendererContext::get_graphics_api() {
    note("get_graphics_api");
    return answers_.graphics_api;
}

// Eleven fields, in a fixed order, each cast to 32 bits. Enum options show up as their numeric
// values.
std::string RecordingRendererContext::describe(const GraphicsConfig& config) {
    const std::uint32_t fields[] = {
        config.developer_mode,
        static_cast<std::uint32_t>(config.resolution_option),
        static_cast<std::uint32_t>(config.window_mode),
        static_cast<std::uint32_t>(config.extended_aspect_option),
        static_cast<std::uint32_t>(config.graphics_api),
        static_cast<std::uint32_t>(config.aspect_option),
        static_cast<std::uint32_t>(config.msaa_option),
        static_cast<std::uint32_t>(config.refresh_rate_option),
        static_cast<std::uint32_t>(config.color_format_option),
        static_cast<std::uint32_t>(config.refresh_rate_target),
        static_cast<std::uint32_t>(config.downsample_multiplier),
    };
    return hex_words(fields, std::size(fields));
}

bool RecordingRendererContext::update_config(const GraphicsConfig& applied, const GraphicsConfig& next) {
    note("update_config", describe(applied) + " -> " + describe(next));
    // Whether the next config is accepted comes only from answers_.take_config.
    return answers_.take_config;
}

void RecordingRendererContext::enable_present_early() { note("enable_present_early"); }

void RecordingRendererContext::send_dl(const OSTask& task) {
    // The hook runs first, so a reader who sees the call logged sees its effects.
    if (answers_.on_send_dl) answers_.on_send_dl(task);
    // The task is logged as sizeof task / 4 whole words of its raw bytes.
    note("send_dl", hex_words(reinterpret_cast<const std::uint32_t*>(&task), sizeof task / 4));
}

void RecordingRendererContext::update_screen() {
    // The registers come from get_vi_registers, not from an argument.
    const ViRegisters& registers = get_vi_registers();
    note("update_screen", hex_words(registers.data(), registers.size()));
}

void RecordingRendererContext::shutdown() { note("shutdown"); }

std::uint32_t RecordingRendererContext::get_display_refresh_rate() {
    note("get_display_refresh_rate");
    return answers_.refresh_rate;
}

float RecordingRendererContext::get_resolution_scale() {
    note("get_resolution_scale");
    return answers_.resolution_scale;
}

} // namespace sorvath
