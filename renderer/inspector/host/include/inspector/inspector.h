#pragma once
// The developer overlay's host: the ImGui context, its SDL2 platform back end
// and a renderer of ImGui's draw data through the render interface.
//
// Threads and locks: the main thread creates and destroys it and offers it
// SDL events (under the present queue's mutex); the game thread builds one
// overlay frame between newFrame and endFrame; the present thread records
// the finished frame with draw. `frameMutex` is held from newFrame to
// endFrame and during draw, so a half-built frame is never drawn; the
// present queue's mutex is always taken before it.
//
// One inspector exists at a time: ImGui's context is process-wide while it
// is current, and the SDL2 back end keeps its own globals. The layout file is
// written by endFrame on the game thread and by the destructor on the main
// thread, which the owner's lock (the present queue's inspector mutex) keeps
// apart.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>

#include "rhi/render_format.h"

union SDL_Event;
struct SDL_Window;
struct ImGuiContext;

namespace Tarvis {
class RenderCommandList;
class RenderDevice;
class RenderSwapChain;
} // namespace Tarvis

namespace Plix {

class OverlayRenderer;

class Inspector {
public:
    // The API values of UserConfiguration::GraphicsAPI that get a render back
    // end; any other value gives an overlay that is built but never drawn.
    static constexpr std::uint32_t kD3D12 = 0;
    static constexpr std::uint32_t kVulkan = 1;

    // `device` and `swapChain` are borrowed and may be null (nothing is then
    // drawn); `sdlWindow` null leaves the platform back end out, and the
    // caller then sets ImGui's display size and input itself. Direct3D 12
    // gets no render back end here: the overlay's shaders exist only as
    // SPIR-V. `targetFormat` is the swap chain's colour format.
    Inspector(Tarvis::RenderDevice* device, Tarvis::RenderSwapChain* swapChain, std::uint32_t graphicsAPI,
              SDL_Window* sdlWindow, Tarvis::RenderFormat targetFormat = Tarvis::RenderFormat::B8G8R8A8_UNORM);
    // The render back end, the platform back end, then the context.
    ~Inspector();
    Inspector(const Inspector&) = delete;
    Inspector& operator=(const Inspector&) = delete;

    // The layout file ("plix-imgui.ini" in the user folder). ImGui never
    // reads or writes a settings file itself (its IniFilename stays null):
    // this reads `path` as a stream, up to kLayoutReadCap bytes, and hands
    // ImGui the sections its 1.86 reader takes safely, the program's own
    // windows first, within kLayoutSectionCap sections and kLayoutFileCap
    // bytes (inspector/imgui_layout.h). A file past those caps is saved back
    // within them at once. Each section dropped, a file past the caps, and a
    // file not read, is told in one line on `messages`, which must outlive
    // the inspector (a failed save is told there too); the lines of a file
    // read are told once for each state of the file, not again at each
    // opening of the overlay while the file stays as it was. Call once,
    // before the first frame.
    void setIniPath(const std::filesystem::path& path, std::ostream& messages);
    // The path setIniPath stored, empty before.
    const std::filesystem::path& iniPath() const { return layoutPath; }
    // Writes ImGui's settings whole into the layout file, through a side
    // file and a rename (app/settings_file.h): a failed write leaves the old
    // file. The sections of the program's own windows and of the windows and
    // tables shown in this session come first, and the others follow only up
    // to kLayoutSectionCap sections and kLayoutFileCap bytes in all, so a
    // file that held more shrinks back. Done after a frame in which ImGui
    // says its settings changed and when the inspector is destroyed. True
    // when the file was written or already holds the text; false without a
    // layout file (none set, or one that is not a regular file or could not
    // be read, which is left alone) or when the write failed.
    bool saveLayout();
    // Locks frameMutex (kept until endFrame) and starts an ImGui frame.
    void newFrame();
    // Finishes the frame's draw data and unlocks frameMutex; then writes the
    // layout file when ImGui says its settings changed.
    void endFrame();
    // Records the last finished frame into `commandList`, whose framebuffer
    // (the swap chain's image) is bound. Records nothing before the first
    // endFrame or without a render back end.
    void draw(Tarvis::RenderCommandList* commandList);
    // Hands the event to ImGui. True only when ImGui took it and wants the
    // mouse (mouse motion, buttons, wheel) or the keyboard (key down and up);
    // every other event, text input included, goes on to the game.
    bool handleSdlEvent(const SDL_Event& event);

    bool hasPlatformBackend() const { return sdlWindow != nullptr; }
    bool hasRenderBackend() const { return overlayRenderer != nullptr; }

    Tarvis::RenderDevice* device;
    Tarvis::RenderSwapChain* swapChain;
    std::uint32_t graphicsAPI;
    SDL_Window* sdlWindow;
    std::mutex frameMutex;

private:
    // ImGui's settings as the layout file holds them (see saveLayout); with
    // the context current and frameMutex held or no frame begun.
    std::string layoutText() const;
    // Writes `text` as the layout file; false (told on layoutMessages) when
    // the write failed.
    bool writeLayout(const std::string& text);
    // The same, untold.
    bool storeLayout(const std::string& text);

    ImGuiContext* context = nullptr;
    std::unique_ptr<OverlayRenderer> overlayRenderer;
    std::filesystem::path layoutPath;
    std::ostream* layoutMessages = nullptr;
    bool layoutWritable = false;
    // What the file holds, unknown while it holds a file past the caps.
    std::optional<std::string> layoutOnDisk;
};

} // namespace Plix
