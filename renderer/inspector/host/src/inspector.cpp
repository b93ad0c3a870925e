#include "inspector/inspector.h"

#include <SDL2/SDL_events.h>
#include <backends/imgui_impl_sdl.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <charconv>
#include <fstream>
#include <system_error>

#include "app/settings_file.h"
#include "inspector/imgui_layout.h"
#include "inspector/overlay_renderer.h"
#include "rhi/render_swap_chain.h"

namespace Plix {

namespace {

// Without a platform back end nothing else tells ImGui how much time passed.
constexpr float kHeadlessFrameSeconds = 1.0f / 60.0f;

// Dropped sections named one by one; those past this are counted in one line.
constexpr std::size_t kNamedDroppedSections = 16;

enum class LayoutFile { Absent, Read, TooLarge, NotAFile, Unreadable };

// The layout file's text, read only when it is a regular file of at most
// kLayoutFileCap bytes: a larger one is not opened, nor is anything else (a
// FIFO would block, a device never end).
LayoutFile readLayoutFile(const std::filesystem::path& path, std::string& text, std::uintmax_t& size,
                          std::string& error) {
    std::error_code code;
    const std::filesystem::file_status status = std::filesystem::status(path, code);
    if (status.type() == std::filesystem::file_type::not_found) return LayoutFile::Absent;
    if (code) {
        error = code.message();
        return LayoutFile::Unreadable;
    }
    if (!std::filesystem::is_regular_file(status)) return LayoutFile::NotAFile;
    size = std::filesystem::file_size(path, code);
    if (code) {
        error = code.message();
        return LayoutFile::Unreadable;
    }
    if (size > kLayoutFileCap) return LayoutFile::TooLarge;
    std::ifstream file(path, std::ios::binary);
    if (!file.is_open()) {
        error = "it cannot be opened";
        return LayoutFile::Unreadable;
    }
    // A file that grew since is read as far as it was long.
    text.resize(static_cast<std::size_t>(size));
    file.read(text.data(), static_cast<std::streamsize>(text.size()));
    if (file.bad()) {
        error = "a read failed";
        return LayoutFile::Unreadable;
    }
    text.resize(static_cast<std::size_t>(file.gcount()));
    return LayoutFile::Read;
}

// Whether ImGui knows the section's window or table from this session: one
// the program shows counts as its own, wherever its name is listed.
bool shownThisSession(std::string_view type, std::string_view name) {
    if (type == "Window") {
        const ImGuiWindow* window = ImGui::FindWindowByName(std::string(name).c_str());
        return window != nullptr && (window->Flags & ImGuiWindowFlags_NoSavedSettings) == 0;
    }
    if (type == "Table" && name.size() > 10) {
        // "0x%08X,%d": only sections in that form pass the layout check.
        ImGuiID id = 0;
        const auto [end, error] = std::from_chars(name.data() + 2, name.data() + 10, id, 16);
        return error == std::errc() && end == name.data() + 10 && ImGui::TableFindByID(id) != nullptr;
    }
    return false;
}

} // namespace

Inspector::Inspector(Tarvis::RenderDevice* device, Tarvis::RenderSwapChain* swapChain, std::uint32_t graphicsAPI,
                     SDL_Window* sdlWindow, Tarvis::RenderFormat targetFormat)
    : device(device), swapChain(swapChain), graphicsAPI(graphicsAPI), sdlWindow(sdlWindow) {
    IMGUI_CHECKVERSION();
    context = ImGui::CreateContext();
    ImGui::SetCurrentContext(context);
    // The layout file is the inspector's to read and write (setIniPath).
    ImGui::GetIO().IniFilename = nullptr;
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
    saveLayout();
    overlayRenderer.reset();
    if (sdlWindow != nullptr) ImGui_ImplSDL2_Shutdown();
    ImGui::DestroyContext(context);
}

void Inspector::setIniPath(const std::filesystem::path& path, std::ostream& messages) {
    layoutPath = path;
    layoutMessages = &messages;
    layoutWritable = true;
    const std::string named = "Inspector layout \"" + path.string() + "\": ";
    std::string text;
    std::uintmax_t size = 0;
    std::string error;
    switch (readLayoutFile(path, text, size, error)) {
    case LayoutFile::Absent:
    case LayoutFile::Read:
        break;
    case LayoutFile::TooLarge:
        messages << named << "not read: " << size << " bytes, over the " << kLayoutFileCap
                 << " a layout may have; the inspector starts from its own layout and saves that there.\n";
        break;
    case LayoutFile::NotAFile:
        messages << named << "not read: not a regular file; the inspector's layout is kept for this session only.\n";
        layoutWritable = false;
        break;
    case LayoutFile::Unreadable:
        messages << named << "not read: " << error << "; the inspector's layout is kept for this session only.\n";
        layoutWritable = false;
        break;
    }
    const CheckedLayout checked = checkImGuiLayout(text);
    for (std::size_t i = 0; i < checked.dropped.size() && i < kNamedDroppedSections; i++) {
        messages << named << "section " << printableLayoutText(checked.dropped[i].section)
                 << " dropped: " << checked.dropped[i].reason << ".\n";
    }
    if (checked.dropped.size() > kNamedDroppedSections)
        messages << named << checked.dropped.size() - kNamedDroppedSections << " more sections dropped.\n";
    if (checked.cappedSections != 0)
        messages << named << checked.cappedSections << " sections of other windows dropped: a layout keeps "
                 << kLayoutSectionCap << " sections at most, the inspector's own first.\n";
    if (checked.strayLines != 0) messages << named << checked.strayLines << " lines outside any section ignored.\n";
    layoutOnDisk = text;
    ImGui::SetCurrentContext(context);
    ImGui::LoadIniSettingsFromMemory(checked.text.data(), checked.text.size());
}

std::string Inspector::layoutText() const {
    std::size_t size = 0;
    const char* settings = ImGui::SaveIniSettingsToMemory(&size);
    const auto own = [](std::string_view type, std::string_view name) {
        return isInspectorSection(type, name) || shownThisSession(type, name);
    };
    return checkImGuiLayout(std::string_view(settings, size), own).text;
}

bool Inspector::saveLayout() {
    if (!layoutWritable) return false;
    ImGui::SetCurrentContext(context);
    return writeLayout(layoutText());
}

bool Inspector::writeLayout(const std::string& text) {
    if (text == layoutOnDisk) return true;
    const bool written = replaceFileWhole(layoutPath, [&](std::ostream& out) {
        out.write(text.data(), static_cast<std::streamsize>(text.size()));
        return out.good();
    });
    if (written) {
        layoutOnDisk = text;
    } else if (layoutMessages != nullptr) {
        *layoutMessages << "Inspector layout \"" << layoutPath.string()
                        << "\": not saved; the file keeps what it held.\n";
    }
    return written;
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
    // ImGui asks for a save a few seconds after its settings last changed.
    ImGuiIO& io = ImGui::GetIO();
    std::string layout;
    const bool save = io.WantSaveIniSettings && layoutWritable;
    if (save) layout = layoutText();
    io.WantSaveIniSettings = false;
    frameMutex.unlock();
    // The disk is not waited for while the present thread may want to draw.
    if (save) writeLayout(layout);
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
