#pragma once
// A small line plot drawn on ImGui's draw list: a frame with a fixed value
// range, one line per series and a legend whose entries show and hide their
// lines. Used by the Render tab for the frame times.
//
// Called between an ImGui frame's begin and end, on the thread that builds
// it.

#include <cstdint>
#include <string>
#include <vector>

namespace Plix {

class LinePlot {
public:
    struct Series {
        std::string name;
        std::vector<double> values; // oldest first
    };

    // `hiddenAtFirst` names the series whose lines start hidden.
    LinePlot(std::string title, double minimum, double maximum, std::string axisLabel,
             std::vector<std::string> hiddenAtFirst = {});

    // Draws the plot over the full width and `height` pixels; true while it
    // is shown (it always is: the plot has no collapsed state of its own).
    bool draw(const std::vector<Series>& series, float height = 300.0f);

    bool isHidden(const std::string& name) const;
    void setHidden(const std::string& name, bool hidden);

    // Where value `value` of sample `index` of `count` lands in a plot area.
    struct Area {
        float left, top, right, bottom;
    };
    static float pointX(const Area& area, std::size_t index, std::size_t count);
    float pointY(const Area& area, double value) const;

private:
    std::string title;
    double minimum;
    double maximum;
    std::string axisLabel;
    std::vector<std::string> hidden;
};

// A sample ring read from its write index on (the oldest sample first).
std::vector<double> samplesFromIndex(const std::vector<double>& ring, std::uint32_t index);

} // namespace Plix
