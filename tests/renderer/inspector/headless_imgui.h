#pragma once
// A Dear ImGui context for tests, with no window or renderer behind it: the
// font atlas built, no settings file, a display of the given size at 60
// frames a second. What ImGui copies to the clipboard (a text log ends as
// one copy) is kept in `clipboard`, one entry per copy, so a frame's text
// can be read back.

#include <imgui.h>

#include <string>
#include <vector>

namespace headless_imgui {

class HeadlessImGui {
public:
    // The new context becomes the current one (ImGui makes only a first
    // one current itself).
    explicit HeadlessImGui(ImVec2 displaySize) : context(ImGui::CreateContext()) {
        ImGui::SetCurrentContext(context);
        ImGuiIO& io = ImGui::GetIO();
        io.IniFilename = nullptr;
        io.DisplaySize = displaySize;
        io.DeltaTime = 1.0f / 60.0f;
        unsigned char* pixels = nullptr;
        int width = 0, height = 0;
        io.Fonts->GetTexDataAsRGBA32(&pixels, &width, &height);
        io.SetClipboardTextFn = [](void* user, const char* text) {
            static_cast<std::vector<std::string>*>(user)->push_back(text);
        };
        io.ClipboardUserData = &clipboard;
    }
    ~HeadlessImGui() { ImGui::DestroyContext(context); }
    HeadlessImGui(const HeadlessImGui&) = delete;
    HeadlessImGui& operator=(const HeadlessImGui&) = delete;

    // Every copy since `clipboard` was last cleared, joined.
    std::string copied() const {
        std::string all;
        for (const std::string& text : clipboard)
            all += text;
        return all;
    }

    std::vector<std::string> clipboard;

private:
    ImGuiContext* context = nullptr;
};

} // namespace headless_imgui
