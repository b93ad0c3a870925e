#pragma once
// Headless ImGui frames and hand-made frame records for the draw-call
// inspector's and picking's tests. Items are reached through the ids ImGui
// derives from their labels and pushed ids; what a frame shows is ImGui's
// text log of it.

#include <imgui.h>
#include <imgui_internal.h>

#include <cstring>
#include <string>

#include "app/workload.h"
#include "headless_imgui.h"

namespace debugger_fixture {

// Frames of the "Game editor" window over headless ImGui; `log` holds what
// the last one showed.
class DebuggerFrames : public headless_imgui::HeadlessImGui {
public:
    DebuggerFrames() : HeadlessImGui(ImVec2(1600.0f, 3000.0f)) {}

    // One frame with `body` inside the window "Game editor", placed so that
    // nothing is clipped.
    template <typename Body>
    void frame(Body&& body) {
        clipboard.clear();
        ImGui::NewFrame();
        ImGui::SetNextWindowPos(ImVec2(0.0f, 0.0f));
        ImGui::SetNextWindowSize(ImVec2(1200.0f, 2900.0f));
        ImGui::Begin("Game editor");
        ImGui::LogToClipboard(0); // a log opens no node of its own
        body();
        ImGui::End();
        ImGui::Render();
        log = copied();
    }

    std::string log;
};

inline ImGuiID labelId(ImGuiID seed, const std::string& label) { return ImHashStr(label.c_str(), 0, seed); }
inline ImGuiID pushedId(ImGuiID seed, int pushed) { return ImHashData(&pushed, sizeof(pushed), seed); }

// The window whose name holds `part` (a child window's name is made from
// its parent's and its own); null before its first frame.
inline ImGuiWindow* findWindow(const char* part) {
    for (ImGuiWindow* window : GImGui->Windows)
        if (std::strstr(window->Name, part) != nullptr) return window;
    return nullptr;
}

// Pairs, projections and draw calls appended in recording order; each draw
// call takes the next index of the frame.
class FrameBuilder {
public:
    explicit FrameBuilder(Plix::Workload& workload) : workload(workload) { workload.reset(); }

    Plix::FramebufferPair& pair(std::uint32_t colorAddress, std::uint32_t depthAddress) {
        if (workload.framebufferPairCount == workload.framebufferPairs.size()) workload.framebufferPairs.emplace_back();
        Plix::FramebufferPair& pair = workload.framebufferPairs[workload.framebufferPairCount++];
        pair.reset();
        pair.colorAddress = colorAddress;
        pair.depthAddress = depthAddress;
        return pair;
    }
    void projection(std::uint32_t type) { last().addProjection(0, type); }
    Plix::DrawCall& drawCall(Plix::DrawCall drawCall = {}) {
        drawCall.index = workload.drawCallCount++;
        Plix::FramebufferPair& pair = last();
        pair.addDrawCall(drawCall);
        Plix::Projection& projection = pair.projections[pair.projectionCount - 1];
        return projection.drawCalls[projection.drawCallCount - 1];
    }

private:
    Plix::FramebufferPair& last() { return workload.framebufferPairs[workload.framebufferPairCount - 1]; }
    Plix::Workload& workload;
};

} // namespace debugger_fixture
