/*
 * Draws a titled line chart with ImGui. It has a clickable legend, a framed plot area with the
 * maximum, minimum and axis label on its left, and one polyline for each visible series. Series
 * are hidden by name, so the hidden list stays valid when the series vector is rebuilt each frame.
 * Each series takes its color from its position in that vector. samplesFromIndex reorders a ring
 * buffer so that it starts at a given index.
 */
#include "editor/line_plot.h"

#include <imgui.h>

#include <algorithm>
#include <cmath>

#include "flow_layout.h"

namespace Plix {

namespace {

constexpr float kLegendSwatch = 10.0f;
constexpr float kAxisLabelWidth = 44.0f;

ImU32 seriesColor(std::size_t index) {
    // Evenly spread hues, bright enough on the dark style.
    const float hue = std::fmod(float(index) * 0.13f, 1.0f);
    float r = 0.0f;
    float g = 0.0f;
    float b = 0.0f;
    ImGui::ColorConvertHSVtoRGB(hue, 0.7f, 1.0f, r, g, b);
    return ImGui::GetColorU32(ImVec4(r, g, b, 1.0f));
}

} // namespace

std::vector<double> samplesFromIndex(const std::vector<double>& ring, std::uint32_t index) {
    std::vector<double> ordered;
    ordered.reserve(ring.size());
    for (std::size_t i = 0; i < ring.size(); i++)
        ordered.push_back(ring[(index + i) % ring.size()]);
    return ordered;
}

LinePlot::LinePlot(std::string title, double minimum, double maximum, std::string axisLabel,
                   std::vector<std::string> hiddenAtFirst)
    : title(std::move(title)), minimum(minimum), maximum(maximum), axisLabel(std::move(axisLabel)),
      hidden(std::move(hiddenAtFirst)) {}

bool LinePlot::isHidden(const std::string& name) const {
    return std::find(hidden.begin(), hidden.end(), name) != hidden.end();
}

void LinePlot::setHidden(const std::string& name, bool hide) {
    const auto found = std::find(hidden.begin(), hidden.end(), name);
    // Names stay unique in the list: hiding a name twice adds it once, and showing an unlisted
    // name does nothing.
    if (hide && found == hidden.end()) hidden.push_back(name);
    if (!hide && found != hidden.end()) hidden.erase(found);
}

float LinePlot::pointX(const Area& area, std::size_t index, std::size_t count) {
    // A single point sits at the left edge, which avoids dividing by count - 1 = 0.
    if (count < 2) return area.left;
    return area.left + (area.right - area.left) * float(index) / float(count - 1);
}

float LinePlot::pointY(const Area& area, double value) const {
    // An empty or inverted range uses a span of 1, and values outside the range are clamped to the
    // area's edges. With a range of 0 to 20, a value of 5 lands a quarter of the way up from the
    // bottom.
    const double span = maximum > minimum ? maximum - minimum : 1.0;
    const double t = std::clamp((value - minimum) / span, 0.0, 1.0);
    return area.bottom - float(t) * (area.bottom - area.top);
}

bool LinePlot::draw(const std::vector<Series>& series, float height) {
    ImGui::PushID(title.c_str());
    ImGui::TextUnformatted(title.c_str());
    // The legend: a click shows or hides a line. Its entries wrap where the
    // window is narrower than them all.
    for (std::size_t i = 0; i < series.size(); i++) {
        const Series& one = series[i];
        if (i > 0) editor::sameLineIfFits(editor::buttonWidth(one.name.c_str()));
        const bool shown = !isHidden(one.name);
        ImGui::PushStyleColor(ImGuiCol_Text, shown ? seriesColor(i) : ImGui::GetColorU32(ImGuiCol_TextDisabled));
        // A click on a shown entry hides it, and a click on a hidden one shows it.
        if (ImGui::SmallButton(one.name.c_str())) setHidden(one.name, shown);
        ImGui::PopStyleColor();
    }

    const ImVec2 origin = ImGui::GetCursorScreenPos();
    // Keeping the width at least two label widths (88) leaves the plot area at least 40 pixels
    // wide in a narrow window.
    const float width = std::max(ImGui::GetContentRegionAvail().x, 2.0f * kAxisLabelWidth);
    // The Dummy reserves the space in the layout, and the frame, labels and lines are then painted
    // into it through the draw list.
    ImGui::Dummy(ImVec2(width, height));
    ImDrawList* drawList = ImGui::GetWindowDrawList();
    // Labels take the left 44 pixels, and the other three sides keep a 4-pixel margin.
    const Area area{origin.x + kAxisLabelWidth, origin.y + 4.0f, origin.x + width - 4.0f, origin.y + height - 4.0f};
    drawList->AddRectFilled(ImVec2(area.left, area.top), ImVec2(area.right, area.bottom),
                            ImGui::GetColorU32(ImGuiCol_FrameBg));
    drawList->AddRect(ImVec2(area.left, area.top), ImVec2(area.right, area.bottom),
                      ImGui::GetColorU32(ImGuiCol_Border));
    char text[32];
    std::snprintf(text, sizeof text, "%.0f", maximum);
    drawList->AddText(ImVec2(origin.x, area.top), ImGui::GetColorU32(ImGuiCol_Text), text);
    std::snprintf(text, sizeof text, "%.0f", minimum);
    drawList->AddText(ImVec2(origin.x, area.bottom - ImGui::GetTextLineHeight()), ImGui::GetColorU32(ImGuiCol_Text),
                      text);
    drawList->AddText(ImVec2(origin.x, (area.top + area.bottom - ImGui::GetTextLineHeight()) / 2.0f),
                      ImGui::GetColorU32(ImGuiCol_Text), axisLabel.c_str());

    drawList->PushClipRect(ImVec2(area.left, area.top), ImVec2(area.right, area.bottom), true);
    std::vector<ImVec2> points;
    for (std::size_t i = 0; i < series.size(); i++) {
        const Series& one = series[i];
        if (isHidden(one.name) || one.values.empty()) continue;
        points.clear();
        for (std::size_t j = 0; j < one.values.size(); j++)
            points.emplace_back(pointX(area, j, one.values.size()), pointY(area, one.values[j]));
        drawList->AddPolyline(points.data(), int(points.size()), seriesColor(i), ImDrawFlags_None, 1.5f);
    }
    drawList->PopClipRect();
    ImGui::PopID();
    return true;
}

} // namespace Plix
