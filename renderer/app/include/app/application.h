#pragma once
// The renderer's top object: it owns every long-lived renderer component,
// chooses the graphics back end, builds everything in a fixed order, takes
// the display lists and screen updates of the game's renderer context,
// applies configuration changes, filters window input for the developer keys
// and tears it all down again.
//
// Threads: everything but the input filter runs on the game renderer
// context's thread; the filter runs on the window's thread. `end` stops
// every renderer thread and removes the filter before it releases anything.

#include <array>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <iosfwd>
#include <memory>
#include <string>

#include "app/application_configuration.h"
#include "app/application_paths.h"
#include "app/application_window.h"
#include "app/emulator_configuration.h"
#include "app/enhancement_configuration.h"
#include "app/file_dialog.h"
#include "app/graphics_backend.h"
#include "app/profiling_timer.h"
#include "app/user_configuration.h"
#include "app/vi.h"
#include "rhi/render_descriptions.h"
#include "rhi/render_swap_chain.h"
#include "rhi/render_types.h"


namespace Plix {

class BufferUploader;
class Interpreter;
class PresentQueue;
class QueueOutlet;
class RasterShaderCache;
class RenderWorker;
class ShaderLibrary;
class State;
class TextureCache;
class WorkloadQueue;
struct SharedResources;

class Application : public ApplicationWindow::Listener {
public:
    // The host side handed over by the embedding program.
    struct Core {
        // No display: the application makes a window of its own.
        Tarvis::RenderWindow window;
        std::uint8_t* headerBlock = nullptr; // 64 bytes; not read by the renderer
        std::uint8_t* rdram = nullptr;
        // The part of guest memory from `rdram` the renderer may touch.
        std::uint64_t rdramSize = 0x800000;
        std::uint8_t* dmem = nullptr; // 4096 bytes each; not read by the renderer
        std::uint8_t* imem = nullptr;
        // The first is the MI interrupt register the recording state raises.
        std::array<std::uint32_t*, 9> registers{};
        // Status, origin, width, vertical interrupt, current line, burst,
        // vertical sync, horizontal sync, leap, horizontal start, vertical
        // start, vertical burst, x scale, y scale.
        std::array<std::uint32_t*, 14> viRegisters{};
        // Called after the state changed the interrupt register.
        std::function<void()> checkInterrupts;
    };

    // The developer keys' switches, by toggleDeveloperFeature's kind.
    enum DeveloperFeature : std::uint32_t {
        Inspector = 0,
        Unused = 1,
        RAMView = 2,
        OriginalTextures = 3,
    };

    // Takes the user folder (created when missing); a folder that cannot be
    // used leaves the user path empty, so nothing is read or written.
    Application(const Core& core, const ApplicationConfiguration& configuration);
    ~Application() override;
    Application(const Application&) = delete;
    Application& operator=(const Application&) = delete;

    // Builds everything; on a failure the message is printed and the
    // application is only fit to be destroyed.
    SetupResult setup(std::uint32_t windowThreadId);
    // One display list (hle) or one raw RDP command list from start to end
    // (end 0: no end given).
    void processDisplayLists(std::uint8_t* rdram, std::uint32_t startAddress, std::uint32_t endAddress, bool hle);
    // The VI registers through the core's pointers into the state.
    void updateScreen();
    // The fourteen VI registers as the core's pointers show them, each
    // masked to its hardware width; a missing pointer reads 0.
    VI currentVI() const;
    // Applies a changed antialiasing setting: both queues idle, every
    // multisampled object made again.
    void updateMultisampling();
    // Publishes userConfig to the workload thread; `discardTargets` drops
    // its render targets when it applies the change.
    void updateUserConfig(bool discardTargets);
    void updateEnhancementConfig();
    void setFullScreen(bool fullScreen);
    bool loadConfiguration();
    bool saveConfiguration();
    // F1 (Inspector) makes the overlay when there is none and destroys it
    // otherwise, under the present queue's inspector lock; without developer
    // mode it only says so.
    void toggleDeveloperFeature(std::uint32_t kind);
    // Stops every renderer thread, removes the input filter, then releases
    // the renderer's objects in order. Safe to call more than once.
    void end();

    bool usesWindowMessageFilter() override;
    bool sdlEventFilter(const SDL_Event& event) override;

    // The key switches: a key press flips the switch (F1: the inspector, F3:
    // RAM view, F4: the game's own textures). True when the key was one of
    // F1 to F4.
    bool handleDeveloperKey(std::uint32_t scancode);
    // With developer mode on, the queues and the state there and no file
    // dialog open: whether the inspector took the event.
    bool offerToInspector(const SDL_Event& event);

    Core core;
    UserConfiguration userConfig;
    EmulatorConfiguration emulatorConfig;
    EnhancementConfiguration enhancementConfig;
    std::string appId = "plix";
    std::filesystem::path userPath;
    bool useDefaultUserPath = true;
    bool useConfigurationFile = true;
    // See ApplicationConfiguration::quitRequested.
    std::function<bool()> quitRequested;
    UserConfiguration::GraphicsAPI resolvedGraphicsAPI = UserConfiguration::GraphicsAPI::Automatic;
    ApplicationPaths paths;
    // The back ends setup may ask for; tests put a double here.
    RenderInterfaceFactory interfaceFactory = createRenderInterface;
    // Where setup's messages go.
    std::ostream* errorStream;
    std::ostream* outputStream;

    std::unique_ptr<Interpreter> interpreter;
    std::unique_ptr<State> state;
    std::unique_ptr<ApplicationWindow> window;
    std::unique_ptr<Tarvis::RenderInterface> renderInterface;
    std::unique_ptr<Tarvis::RenderDevice> device;
    std::unique_ptr<Tarvis::RenderSwapChain> swapChain;
    // What the swap chain was asked for; the driver may make more buffers.
    Tarvis::RenderSwapChainDescription swapChainDescription;
    std::unique_ptr<RenderWorker> framebufferGraphicsWorker;
    std::array<std::unique_ptr<BufferUploader>, 6> bufferUploaders;
    std::unique_ptr<RenderWorker> textureDirectWorker;
    std::unique_ptr<RenderWorker> textureCopyWorker;
    std::unique_ptr<RenderWorker> workloadGraphicsWorker;
    std::unique_ptr<RenderWorker> presentGraphicsWorker;
    std::unique_ptr<RasterShaderCache> rasterShaderCache;
    std::unique_ptr<TextureCache> textureCache;
    std::unique_ptr<ShaderLibrary> shaderLibrary;
    std::unique_ptr<WorkloadQueue> workloadQueue;
    std::unique_ptr<PresentQueue> presentQueue;
    std::unique_ptr<QueueOutlet> queueOutlet; // the state's way onto both queues
    std::unique_ptr<SharedResources> sharedResources;
    Tarvis::RenderMultisampling multisampling;
    bool usesHDR = false;
    bool hardwareResolve = true;
    std::uint32_t hardwareThreadCount = 1;
    VI lastScreenVI; // of the latest screen update
    ProfilingTimer displayListTimer;
    ProfilingTimer screenUpdateTimer;
    // The inspector's window (the Game editor), handed to the state at
    // setup; the embedding program sets it before setup, empty: none.
    std::function<void(State&)> inspectFunction;
    // The inspector's dialogs; tests give it a chooser of their own.
    std::unique_ptr<FileDialog> fileDialog;
    // Raised when F1 made an inspector; the Game editor's next frame clears
    // it and switches the free camera off.
    std::atomic<bool> inspectorOpened = false;

private:
    void toggleInspector();
    void releaseAll();
};

} // namespace Plix
