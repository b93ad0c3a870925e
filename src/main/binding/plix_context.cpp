#include "plix_context.h"

#include "binding_passes.h"
#include "perf_report.h"
#include "plix_config.h"

#include "app/application.h"
#include "app/shared_resources.h"
#include "drummet/guest_memory.h"
#include "drummet/runtime.h"
#include "editor/game_editor.h"
#include "interpret/interpreter.h"
#include "interpret/state.h"
#include "platform/native_window.h"
#include "sorvath/events.h"
#include "textures/texture_cache.h"

#include <array>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <vector>

namespace cvrecomp::renderer {

namespace {

// Task addresses are physical: the renderer sees the 64 MB the RCP can
// address, whatever segment bits the game left in them.
constexpr std::uint32_t rcp_address_mask = 0x3FFFFFF;

// The RSP's header and memories and the RCP registers the application's core
// record names. The renderer reads none of the blocks; it raises interrupt
// bits in the first register (the MI's), which nothing reads either, since
// the OS layer posts the SP and DP messages itself. They only have to outlive
// every application.
alignas(16) std::uint8_t header_block[64];
alignas(16) std::uint8_t dmem_block[4096];
alignas(16) std::uint8_t imem_block[4096];
std::array<std::uint32_t, 9> rcp_registers{};

std::atomic<bool> unidentified_microcode_reported{false};

[[noreturn]] void abort_with(const char* message) {
    std::fputs(message, stderr);
    std::abort();
}

// The Textures tab's pack tools, on the application's texture cache (made by
// its setup, after the editor: looked up at each use).
Plix::TexturePackOperations texture_pack_operations(Plix::Application& application) {
    const auto named = [](const std::filesystem::path& path) {
        return Plix::NamedWidePath{path, path.filename().string()};
    };
    Plix::TexturePackOperations packs;
    packs.loadDirectory = [&application, named](const std::filesystem::path& path) {
        if (application.textureCache) application.textureCache->loadReplacementDirectory(named(path));
    };
    packs.loadDirectories = [&application, named](const std::vector<std::filesystem::path>& paths) {
        if (!application.textureCache) return;
        std::vector<Plix::NamedWidePath> packList;
        for (const std::filesystem::path& path : paths)
            packList.push_back(named(path));
        application.textureCache->loadReplacementDirectories(packList);
    };
    packs.saveDatabase = [&application] {
        if (application.textureCache) application.textureCache->saveReplacementDatabase();
    };
    packs.removeUnusedEntries = [&application] {
        if (application.textureCache) application.textureCache->removeUnusedEntriesFromDatabase();
    };
    packs.clearReplacements = [&application] {
        if (application.textureCache) application.textureCache->clearReplacements();
    };
    packs.loadedPacks = [&application] {
        std::vector<std::filesystem::path> paths;
        if (!application.textureCache) return paths;
        for (const Plix::NamedWidePath& pack : application.textureCache->loadedReplacementPacks())
            paths.push_back(pack.path);
        return paths;
    };
    packs.loadedAsSingleDirectory = [&application] {
        return application.textureCache && application.textureCache->replacementsLoadedAsSingleDirectory();
    };
    packs.lastOutcome = [&application] {
        return application.textureCache ? application.textureCache->lastPackOutcome() : std::string();
    };
    packs.configuration = [&application] {
        return application.textureCache ? application.textureCache->replacementConfiguration()
                                        : Plix::ReplacementConfiguration{};
    };
    packs.setDefaultShift = [&application](Plix::ReplacementShift shift) {
        if (application.textureCache) application.textureCache->setReplacementDefaultShift(shift);
    };
    packs.setDefaultOperation = [&application](Plix::ReplacementOperation operation) {
        if (application.textureCache) application.textureCache->setReplacementDefaultOperation(operation);
    };
    return packs;
}

Plix::Application::Core make_core(std::uint8_t* rdram, sorvath::WindowHandle window) {
    Plix::Application::Core core;
    if (const auto* native = static_cast<const platform::NativeWindow*>(window.window)) {
        core.window = {native->display, native->window};
    }
    core.headerBlock = header_block;
    core.rdram = rdram;
    core.rdramSize = drummet::guest_read_write_size;
    core.dmem = dmem_block;
    core.imem = imem_block;
    for (std::size_t i = 0; i < rcp_registers.size(); i++)
        core.registers[i] = &rcp_registers[i];
    // The OS layer rewrites these values before every update_screen; the
    // renderer only reads them.
    const sorvath::ViRegisters& vi = sorvath::get_vi_registers();
    for (std::size_t i = 0; i < vi.size(); i++)
        core.viRegisters[i] = const_cast<std::uint32_t*>(&vi[i]);
    core.checkInterrupts = [] {};
    return core;
}

// update_config's calls, on the application.
class ApplicationConfigTarget final : public ConfigTarget {
public:
    explicit ApplicationConfigTarget(Plix::Application& application) : application_(application) {}
    void set_full_screen(bool full_screen) override { application_.setFullScreen(full_screen); }
    Plix::UserConfiguration& user_config() override { return application_.userConfig; }
    void update_user_config(bool discard_targets) override { application_.updateUserConfig(discard_targets); }
    void update_multisampling() override { application_.updateMultisampling(); }

private:
    Plix::Application& application_;
};

} // namespace

PlixContext::PlixContext(std::uint8_t* rdram, sorvath::WindowHandle window, bool developer_mode) : rdram_(rdram) {
    Plix::ApplicationConfiguration configuration;
    configuration.appId = "plix";
    // The renderer's files go with the rest of the program's, in the data
    // folder: nothing is made outside it. With no data folder registered
    // (a renderer context made on its own) there is no user folder at all.
    configuration.useDefaultUserPath = false;
    if (const std::filesystem::path& data_folder = drummet::get_app_data_dir(); !data_folder.empty()) {
        configuration.userPath = data_folder / configuration.appId;
    }
    // The settings come from the defaults and the GraphicsConfig alone.
    configuration.useConfigurationFile = false;
    // A window closed during the first start's pipeline build ends the
    // program at once rather than when the first picture would have come.
    configuration.quitRequested = [] { return drummet::exit_requested(); };
    auto application = std::make_unique<Plix::Application>(make_core(rdram, window), configuration);

    const sorvath::GraphicsConfig config = sorvath::get_graphics_config();
    apply_graphics_config_to_user_config(application->userConfig, config);
    application->userConfig.developerMode = developer_mode;
    if (developer_mode) {
        // The inspector's window lives as long as the application that calls it.
        auto editor = std::make_shared<Plix::GameEditor>();
        editor->packs = texture_pack_operations(*application);
        application->inspectFunction = [editor](Plix::State& state) { editor->inspect(state); };
    }
    application->enhancementConfig.forceBranch = true;
    application->enhancementConfig.scaleLOD = true;
    if (config.graphics_api >= sorvath::graphics_api::automatic &&
        config.graphics_api <= sorvath::graphics_api::metal) {
        application->userConfig.graphicsAPI = renderer_graphics_api(config.graphics_api);
    }

    const auto result = static_cast<std::uint32_t>(application->setup(window.thread_id));
    if (result > static_cast<std::uint32_t>(sorvath::SetupResult::graphics_device_not_found)) {
        abort_with("Unhandled Plix::Application::SetupResult\n");
    }
    setup_result_ = result;
    const std::int32_t api = os_graphics_api(application->resolvedGraphicsAPI);
    if (api < 0) abort_with("Unhandled Plix::UserConfiguration::GraphicsAPI\n");
    graphics_api_ = api;

    if (result != 0) return; // the partly built application goes with this scope
    application->setFullScreen(config.window_mode == 1);
    application_ = std::move(application);
}

PlixContext::~PlixContext() = default;

bool PlixContext::is_valid() { return application_ != nullptr; }

sorvath::SetupResult PlixContext::get_setup_result() { return static_cast<sorvath::SetupResult>(setup_result_); }

std::int32_t PlixContext::get_graphics_api() { return graphics_api_; }

bool PlixContext::update_config(const sorvath::GraphicsConfig& applied, const sorvath::GraphicsConfig& next) {
    if (application_ == nullptr) return false;
    ApplicationConfigTarget target(*application_);
    return update_graphics_config(target, applied, next);
}

void PlixContext::enable_present_early() {
    if (application_ == nullptr) return;
    application_->enhancementConfig.presentationMode = Plix::EnhancementConfiguration::PresentationMode::PresentEarly;
    application_->updateEnhancementConfig();
}

void PlixContext::send_dl(const OSTask& task) {
    perf_count_display_list();
    if (application_ == nullptr) return;
    application_->state->rsp.reset();
    const std::uint32_t text = task.ucode & rcp_address_mask;
    const std::uint32_t data = task.ucode_data & rcp_address_mask;
    application_->interpreter->loadUCodeGBI(text, data, true);
    if (application_->interpreter->currentGBI == nullptr) {
        if (!unidentified_microcode_reported.exchange(true)) {
            std::fprintf(stderr,
                         "[plix] unable to identify microcode (ucode 0x%08X, data 0x%08X); dropping this display list "
                         "instead of crashing\n",
                         text, data);
        }
        return;
    }
    const std::uint32_t entry = task.data_ptr & rcp_address_mask;
    dump_display_list(rdram_, entry);
    const std::uint32_t redirected = relocate_hud(rdram_, entry);
    const std::uint32_t start =
        build_dl_prologue(rdram_, entry, redirected != 0, [this] { return get_display_refresh_rate(); });
    application_->processDisplayLists(rdram_, start, 0, true);
}

void PlixContext::update_screen() {
    if (application_ != nullptr) application_->updateScreen();
}

void PlixContext::shutdown() {
    if (application_ != nullptr) application_->end();
}

std::uint32_t PlixContext::get_display_refresh_rate() {
    if (application_ == nullptr || application_->sharedResources == nullptr) return 0;
    std::lock_guard<std::mutex> lock(application_->sharedResources->mutex);
    return application_->sharedResources->displayRefreshRate;
}

float PlixContext::get_resolution_scale() {
    if (application_ == nullptr) return 1.0f;
    std::uint32_t height = 0;
    if (application_->sharedResources != nullptr) {
        std::lock_guard<std::mutex> lock(application_->sharedResources->mutex);
        height = application_->sharedResources->swapChainHeight;
    }
    return resolution_scale(application_->userConfig, height);
}

std::unique_ptr<sorvath::RendererContext> create_plix_context(std::uint8_t* rdram, sorvath::WindowHandle window,
                                                              bool developer_mode) {
    return std::make_unique<PlixContext>(rdram, window, developer_mode);
}

} // namespace cvrecomp::renderer
