#include "inspector/inspector.h"

#include <SDL2/SDL_events.h>
#include <backends/imgui_impl_sdl.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <charconv>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string_view>
#include <system_error>

#include "app/settings_file.h"
#include "inspector/imgui_layout.h"
#include "inspector/overlay_renderer.h"
#include "rhi/render_swap_chain.h"

namespace Plix {

namespace {

// Without a platform back end nothing else tells ImGui how much time passed.
constexpr float kHeadlessFrameSeconds = 1.0f / 60.0f;

enum class LayoutFile { Absent, Read, OverCap, NotAFile, Unreadable };

// The layout file is read in pieces of this size.
constexpr std::size_t kLayoutPiece = 64 * 1024;

// What reading the layout file found.
struct LayoutRead {
    LayoutFile file = LayoutFile::Absent;
    std::uintmax_t size = 0; // as large as it was when opened, or as was read
    std::uintmax_t read = 0; // bytes read, at most kLayoutReadCap
    std::string error;
    std::string text; // the whole text, when it was within kLayoutFileCap
    // Its time of writing, and a digest of the bytes read: together they
    // tell one state of the file from another.
    std::filesystem::file_time_type written{};
    std::size_t digest = 0;
    CheckedLayout checked;
};

// The layout file's sections, read only from a regular file (a FIFO would
// block, a device never end), as a stream of pieces that stops at
// kLayoutReadCap bytes: the file may be of any size, and only what the
// layout reader keeps is held.
LayoutRead readLayoutFile(const std::filesystem::path& path) {
    LayoutRead found;
    std::error_code code;
    const std::filesystem::file_status status = std::filesystem::status(path, code);
    if (status.type() == std::filesystem::file_type::not_found) return found;
    found.file = LayoutFile::Unreadable;
    if (code) {
        found.error = code.message();
        return found;
    }
    if (!std::filesystem::is_regular_file(status)) {
        found.file = LayoutFile::NotAFile;
        return found;
    }
    found.size = std::filesystem::file_size(path, code);
    if (!code) found.written = std::filesystem::last_write_time(path, code);
    if (code) {
        found.error = code.message();
        return found;
    }
    std::ifstream file(path, std::ios::binary);
    if (!file.is_open()) {
        found.error = "it cannot be opened";
        return found;
    }
    ImGuiLayoutReader reader;
    std::string piece(kLayoutPiece, '\0');
    while (found.read < kLayoutReadCap) {
        const std::size_t wanted = std::size_t(std::min<std::uintmax_t>(piece.size(), kLayoutReadCap - found.read));
        file.read(piece.data(), static_cast<std::streamsize>(wanted));
        const std::string_view part(piece.data(), static_cast<std::size_t>(file.gcount()));
        if (part.empty()) break;
        reader.read(part);
        found.digest = found.digest * 1099511628211u ^ std::hash<std::string_view>{}(part);
        found.read += part.size();
        if (found.read <= kLayoutFileCap) found.text.append(part);
        if (part.size() < wanted) break;
    }
    if (file.bad()) {
        found.error = "a read failed";
        return found;
    }
    // A file that grew or shrank since it was measured counts as read.
    found.file = found.read > kLayoutFileCap ? LayoutFile::OverCap : LayoutFile::Read;
    found.size = std::max(found.size, found.read);
    found.checked = reader.finish();
    return found;
}

// The last reading of the layout file and what it told, kept beyond the
// inspector, which goes with the overlay: a file that cannot be saved back is
// read the same at each opening, and its lines are told once, not each time.
struct LayoutTelling {
    struct Reading {
        std::filesystem::path path;
        std::filesystem::file_time_type written;
        std::uintmax_t size;
        std::uintmax_t read;
        std::size_t digest;
        std::string told;
        bool operator==(const Reading&) const = default;
    };
    std::mutex mutex;
    std::optional<Reading> last;
};

LayoutTelling& layoutTelling() {
    static LayoutTelling telling;
    return telling;
}

// Whether `told`, what reading the layout file says, is said: not when the
// file is as it was at the reading before, untouched since, and the reading
// says the same.
bool firstTelling(const std::filesystem::path& path, const LayoutRead& found, const std::string& told) {
    LayoutTelling& telling = layoutTelling();
    LayoutTelling::Reading reading{path, found.written, found.size, found.read, found.digest, told};
    std::lock_guard<std::mutex> lock(telling.mutex);
    const bool same = telling.last == reading;
    telling.last = std::move(reading);
    return !same;
}

// The inspector wrote the file: whatever it holds next is told afresh.
void forgetTelling() {
    LayoutTelling& telling = layoutTelling();
    std::lock_guard<std::mutex> lock(telling.mutex);
    telling.last.reset();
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
    LayoutRead found = readLayoutFile(path);
    std::ostringstream told;
    switch (found.file) {
    case LayoutFile::Absent:
        layoutOnDisk = std::string();
        break;
    case LayoutFile::Read:
        layoutOnDisk = std::move(found.text);
        break;
    case LayoutFile::OverCap: {
        // Saved back at once, within the caps, so that the next start reads
        // it whole and says nothing of it: the overlay may never be closed.
        layoutOnDisk.reset();
        const bool saved = storeLayout(found.checked.text);
        told << named << found.size << " bytes, over the " << kLayoutFileCap << " a layout may have; ";
        if (found.read < found.size) told << "read to its first " << found.read << " bytes, ";
        told << "the inspector's own windows and the first others up to " << kLayoutFileCap << " bytes are kept"
             << (saved ? ", and the file is saved back with them.\n"
                       : "; saving them back failed, so the file keeps what it held.\n");
        break;
    }
    case LayoutFile::NotAFile:
        messages << named << "not read: not a regular file; the inspector's layout is kept for this session only.\n";
        layoutWritable = false;
        break;
    case LayoutFile::Unreadable:
        messages << named << "not read: " << found.error << "; the inspector's layout is kept for this session only.\n";
        layoutWritable = false;
        break;
    }
    const CheckedLayout& checked = found.checked;
    for (const CheckedLayout::Dropped& dropped : checked.dropped)
        told << named << "section " << printableLayoutText(dropped.section) << " dropped: " << dropped.reason << ".\n";
    if (checked.droppedSections > checked.dropped.size())
        told << named << checked.droppedSections - checked.dropped.size() << " more sections dropped.\n";
    if (checked.cappedSections != 0)
        told << named << checked.cappedSections << " sections of other windows dropped: a layout keeps "
             << kLayoutSectionCap << " sections at most, the inspector's own first.\n";
    if (checked.sizeCappedSections != 0)
        told << named << checked.sizeCappedSections << " sections of other windows dropped: a layout keeps "
             << kLayoutFileCap << " bytes at most, the inspector's own first.\n";
    if (checked.strayLines != 0) told << named << checked.strayLines << " lines outside any section ignored.\n";
    if (layoutWritable && firstTelling(path, found, told.str())) messages << told.str();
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

bool Inspector::storeLayout(const std::string& text) {
    if (layoutOnDisk && text == *layoutOnDisk) return true;
    const bool written = replaceFileWhole(layoutPath, [&](std::ostream& out) {
        out.write(text.data(), static_cast<std::streamsize>(text.size()));
        return out.good();
    });
    if (written) {
        layoutOnDisk = text;
        forgetTelling();
    }
    return written;
}

bool Inspector::writeLayout(const std::string& text) {
    const bool written = storeLayout(text);
    if (!written && layoutMessages != nullptr) {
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
