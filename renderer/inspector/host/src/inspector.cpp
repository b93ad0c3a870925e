#include "inspector/inspector.h"

#include <SDL2/SDL_events.h>
#include <backends/imgui_impl_sdl.h>
#include <imgui.h>

#include "inspector/overlay_renderer.h"
#include "rhi/render_swap_chain.h"

namespace Plix {

namespace {

// ImGui keeps only a pointer to its settings file name, and it may write the
// file at any frame and when its context goes, so the text outlives every
// inspector: one per process, left for the process's end to release.
std::string& iniPathText() {
    static std::string* text = new std::string();
    return *text;
}

// Without a platform back end nothing else tells ImGui how much time passed.
constexpr float kHeadlessFrameSeconds = 1.0f / 60.0f;

} // namespace

const std::string& inspectorIniPath() { return iniPathText(); }

Inspector::Inspector(Tarvis::RenderDevice* device, Tarvis::RenderSwapChain* swapChain, std::uint32_t graphicsAPI,
                     SDL_Window* sdlWindow, Tarvis::RenderFormat targetFormat)
    : device(device), swapChain(swapChain), graphicsAPI(graphicsAPI), sdlWindow(sdlWindow) {
    IMGUI_CHECKVERSION();
    context = ImGui::CreateContext();
    ImGui::SetCurrentContext(context);
    ImGui::StyleColorsDark();
    if (sdlWindow != nullptr) ImGui_ImplSDL2_InitForVulkan(sdlWindow);
    if (graphicsAPI == kVulkan && device != nullptr) {
        overlayRenderer = std::make_unique<OverlayRenderer>(device, targetFormat);
    } else {
        // NewFrame needs a built atlas even when nothing draws it.
        unsigned char* pixels = nullptr;
        int width = 0;
        int height = 0;
        ImGui::GetIO().Fonts->GetTexDataAsRGBA32(&pixels, &width, &height);
    }
}

Inspector::~Inspector() {
    ImGui::SetCurrentContext(context);
    overlayRenderer.reset();
    if (sdlWindow != nullptr) ImGui_ImplSDL2_Shutdown();
    ImGui::DestroyContext(context);
}

void Inspector::setIniPath(const std::filesystem::path& path) {
    const std::u8string text = path.u8string();
    iniPathText().assign(text.begin(), text.end());
    ImGui::SetCurrentContext(context);
    ImGui::GetIO().IniFilename = iniPathText().c_str();
}

void Inspector::newFrame() {
    frameMutex.lock();
    ImGui::SetCurrentContext(context);
    if (sdlWindow != nullptr) {
        ImGui_ImplSDL2_NewFrame();
    } else {
        ImGuiIO& io = ImGui::GetIO();
        io.DeltaTime = kHeadlessFrameSeconds;
        if (swapChain != nullptr && io.DisplaySize.x <= 0.0f)
            io.DisplaySize = ImVec2(float(swapChain->getWidth()), float(swapChain->getHeight()));
    }
    ImGui::NewFrame();
}

void Inspector::endFrame() {
    ImGui::Render();
    frameMutex.unlock();
}

void Inspector::draw(Tarvis::RenderCommandList* commandList) {
    std::lock_guard<std::mutex> lock(frameMutex);
    ImGui::SetCurrentContext(context);
    const ImDrawData* drawData = ImGui::GetDrawData();
    if (drawData == nullptr || overlayRenderer == nullptr || commandList == nullptr) return;
    const std::uint32_t width = swapChain != nullptr ? swapChain->getWidth() : 0xFFFFFFFFu;
    const std::uint32_t height = swapChain != nullptr ? swapChain->getHeight() : 0xFFFFFFFFu;
    overlayRenderer->render(*drawData, *commandList, width, height);
}

bool Inspector::handleSdlEvent(const SDL_Event& event) {
    ImGui::SetCurrentContext(context);
    if (!ImGui_ImplSDL2_ProcessEvent(&event)) return false;
    const ImGuiIO& io = ImGui::GetIO();
    switch (event.type) {
    case SDL_MOUSEMOTION:
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP:
    case SDL_MOUSEWHEEL:
        return io.WantCaptureMouse;
    case SDL_KEYDOWN:
    case SDL_KEYUP:
        return io.WantCaptureKeyboard;
    default:
        return false;
    }
}

} // namespace Plix
