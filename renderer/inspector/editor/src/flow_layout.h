#pragma once
// Items that run left to right and go on to the next line where the window
// is too narrow for them: a row of controls wider than the window would
// otherwise be cut at its right edge, where nothing scrolls to it.

#include <vector>

namespace Plix::editor {

// The width of a button (or a small button) with the label.
float buttonWidth(const char* label);
// The width of a checkbox with the label, its box and the label beside it.
float checkboxWidth(const char* label);

// Before an item of `width` that would follow the last one on its line:
// keeps it on that line where it ends within the window's content region,
// else lets it start the next.
void sameLineIfFits(float width);

// A row of buttons laid out before it is drawn, so that the space it takes
// is known first: each button on the line of the one before where it fits
// in `available` width, else starting the next line.
class ButtonFlow {
public:
    ButtonFlow(std::vector<const char*> labels, float available);

    int lineCount() const { return lines; }
    // Draws the buttons at the cursor; whether each was pressed, in order.
    std::vector<bool> draw() const;

private:
    std::vector<const char*> labels;
    std::vector<bool> startsLine;
    int lines = 0;
};

} // namespace Plix::editor
