#pragma once
// Everything the recording state reaches of the application around it, given
// once by the application when its render objects exist. None of it is owned
// by the state. The application, its window, the queues and the shared
// resources are only named here: the state reaches them through their own
// headers where it uses them.

#include <array>
#include <cstdint>
#include <functional>

namespace Tarvis {
class RenderDevice;
class RenderSwapChain;
} // namespace Tarvis

namespace Plix {

class Application;
class ApplicationWindow;
class BufferUploader;
class FrameQueues;
class Interpreter;
class PresentQueue;
class ProfilingTimer;
class RasterShaderCache;
class RenderWorker;
class ShaderLibrary;
class State;
class TextureCache;
class WorkloadQueue;
struct EmulatorConfiguration;
struct EnhancementConfiguration;
struct SharedResources;
struct UserConfiguration;

// The back end the device runs on.
enum class GraphicsAPI : std::uint32_t {
    D3D12 = 0,
    Vulkan = 1,
};

struct StateSetup {
    Application* application = nullptr;
    ApplicationWindow* window = nullptr;
    Interpreter* interpreter = nullptr;
    Tarvis::RenderDevice* device = nullptr;
    Tarvis::RenderSwapChain* swapChain = nullptr;
    // "Framebuffer Graphics": the state's own way to the GPU, for RAM uploads
    // and frames drawn back into RDRAM.
    RenderWorker* framebufferWorker = nullptr;
    ShaderLibrary* shaderLibrary = nullptr;
    // The full sync's: the frame's draw data, its transforms, and one more.
    std::array<BufferUploader*, 3> bufferUploaders{};
    WorkloadQueue* workloadQueue = nullptr;
    // The state publishes its frames through this; null keeps the two
    // workloads the owner gave and drops each frame.
    FrameQueues* frameQueues = nullptr;
    PresentQueue* presentQueue = nullptr;
    SharedResources* sharedResources = nullptr;
    RasterShaderCache* rasterShaderCache = nullptr;
    // Null: no texture pack replaces anything.
    TextureCache* textureCache = nullptr;
    // Null reads as every switch at its default off.
    EmulatorConfiguration* emulatorConfiguration = nullptr;
    EnhancementConfiguration* enhancementConfiguration = nullptr;
    UserConfiguration* userConfiguration = nullptr;
    // The application's timers of display lists and screen updates.
    ProfilingTimer* displayListTimer = nullptr;
    ProfilingTimer* screenUpdateTimer = nullptr;
    GraphicsAPI graphicsAPI = GraphicsAPI::Vulkan;
    // The developer inspector's window, built by State::inspect; empty: no
    // inspector in this program. It sits above the application in the
    // library stack, so the embedding program hands it over.
    std::function<void(State&)> inspect;
    // True once the embedding program is closing (ApplicationConfiguration::
    // quitRequested); empty: never. A full sync then takes no new work.
    std::function<bool()> quitRequested;
};

} // namespace Plix
