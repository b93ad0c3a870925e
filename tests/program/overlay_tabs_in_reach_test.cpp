// Every control of the overlay within reach, with no layout file: the
// program with CV_DEVELOPER_MODE=1 on a private X server under the
// validation layer, at its own window size and at 800 x 600 (the window
// resized with xdotool before F1), a fresh data folder each time. F1 opens
// the "Game editor"; its whole frame must lie on the window, and on each tab
// the controls are found in the screenshot and clicked with xdotool, as a
// user would, without moving or resizing anything:
// - Textures: its six buttons, each opening its GTK dialog (cancelled with
//   Escape) or, for "Save directory", saying that no pack is loaded;
// - Configuration and Render: the window scrolled to its end by the wheel,
//   where the last checkbox ("Scale LOD", "Ubershaders Visible") toggles;
//   on Render first the plot's ten legend entries, the last one clicked;
// - Debugger: "View Framebuffer" set to the first pair, which enables "View
//   Depth Buffer", then that checkbox, which lies right of the slider when
//   the window is wide enough.
//
// Controls are told by ImGui's dark style at its default sizes: a 13-pixel
// font with 7-pixel glyphs, frame padding 4 x 3 (frames 19 pixels tall,
// small buttons 13), window padding 8, item spacing 8 and tab spacing 4.
// The window's background (0.06 grey at 0.94) lies over the game's picture,
// whose channels are anywhere in 0..255, so every channel of it is within
// 14..30; a colour drawn over it at alpha a is a * colour + (1 - a) * that.
//
// As in the other overlay tests, the window sees pointer motion after the
// first click only from relative moves, and only while it has the focus
// (ImGui's SDL back end reads the pointer then): the pointer is moved
// relatively, and the focus is given back after each dialog. On a busy
// machine ImGui's frames come late: a control is pressed once it shows the
// pointer over it, the button is held until the control shows it held, and
// it is released with the pointer still there.

#include "child_process.h"
#include "scene_window.h"
#include "x_screenshot.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

// Last: Xlib's macros would reach the headers after it.
#include "x_window_close.h"

namespace {

namespace fs = std::filesystem;
using namespace x_test;
using namespace std::chrono_literals;

struct DisplaySize {
    int width;
    int height;
};

// The program's own window size, and a smaller one its user may choose.
constexpr DisplaySize kProgramWindow{1280, 720};
constexpr DisplaySize kSmallWindow{800, 600};

constexpr int kGlyph = 7;
constexpr int kFramePadding = 4;
constexpr int kFrameHeight = 19;
constexpr int kSmallButtonHeight = 13;
constexpr int kWindowPadding = 8;
constexpr int kTabSpacing = 4;
// The tab bar's row below the window's top edge (a 19-pixel title bar, the
// window padding and half a tab).
constexpr int kTabRow = 36;

constexpr int textWidth(std::string_view label) { return kGlyph * int(label.size()); }
constexpr int buttonWidth(std::string_view label) { return textWidth(label) + 2 * kFramePadding; }

const char* const kTabs[] = {"Configuration", "Textures", "Debugger", "Render"};
// The Textures tab's buttons in reading order, with nothing loaded; the
// title of the dialog each opens, or the line it prints.
struct TexturesButton {
    const char* label;
    const char* dialog;
    const char* printed;
};
const TexturesButton kTexturesButtons[] = {
    {"Load pack", "Open File", nullptr},
    {"Load directory", "Select Folder", nullptr},
    {"Save directory", nullptr, "No texture pack is loaded: nothing to save."},
    {"Start dumping textures", "Select Folder", nullptr},
    {"Load packs", "Open File", nullptr},
    {"Load directories", "Select Folder", nullptr},
};
// The Render tab's legend, in order.
const char* const kLegend[] = {"Present",
                               "Renderer (CPU)",
                               "Renderer (GPU)",
                               "Matching",
                               "Workload",
                               "Display List (API)",
                               "Display List (CPU)",
                               "Update Screen (API)",
                               "Update Screen (VI Changed)",
                               "Update Screen (CPU)"};

bool within(int value, int low, int high) { return value >= low && value <= high; }

// TitleBgActive (0.16, 0.29, 0.48), opaque.
bool titleColoured(const Rgb& c) { return near(c, Rgb{41, 74, 122}, 3); }
// Button (0.26, 0.59, 0.98) at 0.40: 35..45, 68..78, 108..118.
bool buttonColoured(const Rgb& c) { return within(c.r, 32, 48) && within(c.g, 65, 81) && within(c.b, 105, 121); }
// FrameBg (0.16, 0.29, 0.48) at 0.54: 28..36, 46..54, 72..80.
bool frameColoured(const Rgb& c) { return within(c.r, 25, 39) && within(c.g, 43, 57) && within(c.b, 69, 83); }
// The same disabled (ImGui's disabled alpha 0.6, so 0.324): 23..34, 33..44,
// 49..60.
bool disabledFrameColoured(const Rgb& c) { return within(c.r, 20, 37) && within(c.g, 30, 47) && within(c.b, 46, 63); }
// The window border (0.43, 0.43, 0.50) at 0.50: 62..70, 62..70, 71..79.
bool borderColoured(const Rgb& c) { return within(c.r, 59, 73) && within(c.g, 59, 73) && within(c.b, 68, 82); }
// CheckMark (0.26, 0.59, 0.98), opaque.
bool checkMarkColoured(const Rgb& c) { return near(c, Rgb{66, 150, 250}, 4); }
// TabActive (0.20, 0.41, 0.68), opaque.
bool activeTabColoured(const Rgb& c) { return near(c, Rgb{51, 105, 173}, 4); }
// ButtonHovered (0.26, 0.59, 0.98), opaque; a checkbox or slider under the
// pointer (FrameBgHovered) takes the Button colour.
bool buttonHoveredColoured(const Rgb& c) { return near(c, Rgb{66, 150, 250}, 4); }
// ButtonActive (0.06, 0.53, 0.98), opaque: a button held down.
bool buttonActiveColoured(const Rgb& c) { return near(c, Rgb{15, 135, 250}, 4); }
// FrameBgActive (0.26, 0.59, 0.98) at 0.67: 49..54, 105..111, 172..177.
bool frameActiveColoured(const Rgb& c) { return within(c.r, 46, 57) && within(c.g, 102, 114) && within(c.b, 169, 180); }
// TabHovered (0.26, 0.59, 0.98) at 0.80: 56..62, 123..126, 203..206.
bool tabHoveredColoured(const Rgb& c) { return within(c.r, 53, 65) && within(c.g, 120, 129) && within(c.b, 200, 209); }
// TextDisabled (0.50, 0.50, 0.50), opaque.
bool disabledTextColoured(const Rgb& c) { return near(c, Rgb{128, 128, 128}, 4); }

// A rectangle of the window's picture, bounds inclusive.
struct Box {
    int left = 0;
    int top = 0;
    int right = -1;
    int bottom = -1;
    int width() const { return right - left + 1; }
    int centreX() const { return (left + right) / 2; }
    int centreY() const { return (top + bottom) / 2; }
};

std::ostream& operator<<(std::ostream& out, const Box& box) {
    return out << "(" << box.left << "," << box.top << ")-(" << box.right << "," << box.bottom << ")";
}

bool inside(const Picture& picture, int x, int y) {
    return x >= 0 && y >= 0 && x < picture.width && y < picture.height;
}

template <class Matches> bool pixelIs(const Picture& picture, int x, int y, Matches&& matches) {
    return inside(picture, x, y) && matches(picture.at(x, y));
}

// Controls drawn as rectangles `height` pixels tall in a colour, within
// `area`, in reading order. A label's glyphs lie inside the frame padding,
// so a control's left and right columns keep the colour all the way down,
// and no column between them loses it whole; the rows just above and below
// it, and the columns just outside, are of another colour.
template <class Matches>
std::vector<Box> framedControls(const Picture& picture, const Box& area, int height, Matches&& matches) {
    const auto column = [&](int x, int top) {
        int count = 0;
        for (int y = top; y < top + height; y++)
            if (pixelIs(picture, x, y, matches)) count++;
        return count;
    };
    std::vector<Box> found;
    for (int y = std::max(area.top, 0); y + height - 1 <= area.bottom && y + height <= picture.height; y++) {
        for (int x = std::max(area.left, 0); x <= area.right && x < picture.width; x++) {
            if (column(x, y) != height || pixelIs(picture, x - 1, y + height / 2, matches) ||
                pixelIs(picture, x, y - 1, matches) || pixelIs(picture, x, y + height, matches)) {
                continue;
            }
            int end = x;
            while (end + 1 <= area.right && column(end + 1, y) > 0)
                end++;
            if (column(end, y) == height && !pixelIs(picture, end, y - 1, matches) &&
                !pixelIs(picture, end, y + height, matches)) {
                found.push_back(Box{x, y, end, y + height - 1});
            }
            x = end;
        }
    }
    return found;
}

// A slider: a frame whose grab, inset from its top and bottom, may cover a
// side: the frame's top and bottom rows are the same run of the colour.
template <class Matches>
std::vector<Box> sliderFrames(const Picture& picture, const Box& area, int height, Matches&& matches) {
    const auto runEnd = [&](int x, int y) {
        while (x + 1 <= area.right && pixelIs(picture, x + 1, y, matches))
            x++;
        return x;
    };
    std::vector<Box> found;
    for (int y = std::max(area.top, 0); y + height - 1 <= area.bottom && y + height <= picture.height; y++) {
        for (int x = std::max(area.left, 0); x <= area.right && x < picture.width; x++) {
            if (!matches(picture.at(x, y)) || pixelIs(picture, x - 1, y, matches)) continue;
            const Box box{x, y, runEnd(x, y), y + height - 1};
            if (!pixelIs(picture, box.centreX(), y - 1, matches) && pixelIs(picture, x, box.bottom, matches) &&
                !pixelIs(picture, x - 1, box.bottom, matches) && runEnd(x, box.bottom) == box.right &&
                !pixelIs(picture, box.centreX(), box.bottom + 1, matches)) {
                found.push_back(box);
            }
            x = box.right;
        }
    }
    return found;
}

std::vector<int> widths(const std::vector<Box>& boxes) {
    std::vector<int> all;
    for (const Box& box : boxes)
        all.push_back(box.width());
    return all;
}

std::string listed(const std::vector<int>& values) {
    std::ostringstream text;
    for (const int value : values)
        text << value << " ";
    return text.str();
}

// A checkbox's square: a frame as wide as it is tall.
std::vector<Box> checkboxes(const Picture& picture, const Box& area, bool disabledToo) {
    const auto square = [](const std::vector<Box>& boxes) {
        std::vector<Box> kept;
        for (const Box& box : boxes)
            if (box.width() == kFrameHeight) kept.push_back(box);
        return kept;
    };
    std::vector<Box> found = square(framedControls(picture, area, kFrameHeight, frameColoured));
    if (disabledToo) {
        for (const Box& box : square(framedControls(picture, area, kFrameHeight, disabledFrameColoured)))
            found.push_back(box);
        std::sort(found.begin(), found.end(),
                  [](const Box& a, const Box& b) { return a.top != b.top ? a.top < b.top : a.left < b.left; });
    }
    return found;
}

int countIn(const Picture& picture, const Box& box, const std::function<bool(const Rgb&)>& matches) {
    int count = 0;
    for (int y = box.top; y <= box.bottom; y++)
        for (int x = box.left; x <= box.right; x++)
            if (pixelIs(picture, x, y, matches)) count++;
    return count;
}

// A checkbox's mark covers a good part of its square.
bool checkedAt(const Picture& picture, const Box& square) { return countIn(picture, square, checkMarkColoured) > 20; }

class overlay_tabs_in_reach : public scene_window::SceneProgramTest {
protected:
    void SetUp() override {
        SceneProgramTest::SetUp();
        if (HasFatalFailure()) return;
        // GTK's dialogs in a home of the test's own, with their settings in
        // a file: there is no desktop bus here.
        const fs::path home = folder / "home";
        fs::create_directories(home / ".config");
        if (const char* own = std::getenv("HOME"); own != nullptr && std::getenv("XDG_CACHE_HOME") == nullptr) {
            // The software driver's shader cache stays the developer's.
            ::setenv("XDG_CACHE_HOME", (fs::path(own) / ".cache").c_str(), 1);
        }
        ::setenv("HOME", home.c_str(), 1);
        ::setenv("GSETTINGS_BACKEND", "keyfile", 1);
        ::setenv("NO_AT_BRIDGE", "1", 1);
    }

    bool xdotool(const std::string& arguments) {
        const std::string command = "DISPLAY=" + x.display() + " timeout 10 xdotool " + arguments;
        return std::system(command.c_str()) == 0;
    }

    std::string xdotoolOutput(const std::string& arguments) {
        return command_output("DISPLAY=" + x.display() + " timeout 10 xdotool " + arguments);
    }

    // The program's window's top left corner on the screen.
    bool windowOrigin(int& x0, int& y0) {
        const std::string info = x.xwininfo("-id " + id);
        std::smatch match;
        if (!std::regex_search(info, match, std::regex("Absolute upper-left X: +(-?[0-9]+)"))) return false;
        x0 = std::stoi(match[1]);
        if (!std::regex_search(info, match, std::regex("Absolute upper-left Y: +(-?[0-9]+)"))) return false;
        y0 = std::stoi(match[1]);
        return true;
    }

    // The pointer to (toX, toY) of the window, by a relative move.
    void moveTo(int toX, int toY) {
        int x0 = 0;
        int y0 = 0;
        ASSERT_TRUE(windowOrigin(x0, y0)) << x.xwininfo("-id " + id);
        std::smatch match;
        const std::string location = xdotoolOutput("getmouselocation");
        ASSERT_TRUE(std::regex_search(location, match, std::regex("x:(-?[0-9]+) y:(-?[0-9]+)"))) << location;
        const int dx = x0 + toX - std::stoi(match[1]);
        const int dy = y0 + toY - std::stoi(match[2]);
        if (dx != 0 || dy != 0) {
            ASSERT_TRUE(xdotool("mousemove_relative -- " + std::to_string(dx) + " " + std::to_string(dy)));
        }
        program->read_for(200ms);
    }

    // The pointer over the control around (atX, atY) until the pixel at
    // (probeX, probeY), on the control's edge, shows it under the pointer:
    // ImGui follows the pointer then (while a dialog is open, and a moment
    // after, the program keeps its input from the overlay).
    void hoverOver(int atX, int atY, int probeX, int probeY, bool (*hovered)(const Rgb&)) {
        moveTo(atX, atY);
        if (HasFatalFailure()) return;
        const auto lit = [&](const Picture& p) { return pixelIs(p, probeX, probeY, hovered); };
        ASSERT_TRUE(lit(waitFor(Clock::now() + 30s, lit)))
            << "the control at (" << atX << "," << atY << ") does not light up under the pointer";
    }

    // The left button held until `held` takes a picture (ImGui has seen the
    // press where the pointer is), then released. The pointer stays: a
    // button acts on a release over it, in a frame that on a busy machine
    // may come late, and the caller waits for what it does.
    void pressUntil(const std::function<bool(const Picture&)>& held) {
        ASSERT_TRUE(xdotool("mousedown 1"));
        const bool seen = held(waitFor(Clock::now() + 30s, held));
        ASSERT_TRUE(xdotool("mouseup 1"));
        ASSERT_TRUE(seen) << "the press is not seen";
    }

    // A click on a button, large or small.
    void clickButton(const Box& button) {
        hoverOver(button.centreX(), button.centreY(), button.left + 1, button.top + 1, buttonHoveredColoured);
        if (HasFatalFailure()) return;
        pressUntil([&](const Picture& p) { return pixelIs(p, button.left + 1, button.top + 1, buttonActiveColoured); });
    }

    // A click at `atX` on a checkbox or a slider, by its frame.
    void clickFrame(const Box& frame, int atX) {
        hoverOver(atX, frame.centreY(), frame.left + 1, frame.top + 1, buttonColoured);
        if (HasFatalFailure()) return;
        pressUntil([&](const Picture& p) { return pixelIs(p, frame.left + 1, frame.top + 1, frameActiveColoured); });
    }

    // Screenshots until `accept` takes one, or the deadline; the last.
    Picture waitFor(Clock::time_point deadline, const std::function<bool(const Picture&)>& accept) {
        Picture picture;
        do {
            program->read_for(200ms);
            picture = shot(id);
            if (picture.width > 0 && accept(picture)) break;
        } while (Clock::now() < deadline);
        return picture;
    }

    // The Game editor's title bar: the first row with a long run of its
    // colour, one pixel below the window's top border; its left and right
    // borders lie just outside the run.
    bool findTitleBar(const Picture& picture) {
        for (int y = 0; y < picture.height; y++) {
            for (int x = 0; x < picture.width; x++) {
                if (!titleColoured(picture.at(x, y))) continue;
                int end = x;
                while (end + 1 < picture.width && titleColoured(picture.at(end + 1, y)))
                    end++;
                if (end - x >= 100) {
                    editor = Box{x - 1, y - 1, end + 1, -1};
                    return true;
                }
                x = end;
            }
        }
        return false;
    }

    // The window's bottom border: down the left border from below the title
    // bar for as long as it goes, where a border line must run across to
    // the right border. False when the border runs off the picture.
    bool findBottom(const Picture& picture) {
        int y = editor.top + 20;
        if (!pixelIs(picture, editor.left, y, borderColoured)) return false;
        while (pixelIs(picture, editor.left, y + 1, borderColoured))
            y++;
        if (y + 1 >= picture.height) return false;
        const double across = share_of(picture, editor.left, y, editor.right, y, borderColoured);
        const double down = share_of(picture, editor.right, editor.top + 20, editor.right, y, borderColoured);
        if (across < 0.8 || down < 0.8) return false;
        editor.bottom = y;
        return true;
    }

    // The tab's label on the tab bar.
    int tabCentre(const char* name) const {
        int x = editor.left + kWindowPadding;
        for (const char* tab : kTabs) {
            const int width = buttonWidth(tab);
            if (std::string(tab) == name) return x + width / 2;
            x += width + kTabSpacing;
        }
        return -1;
    }

    // Whether the tab shows as the active one: above its label, which
    // starts at the tab's padding.
    bool tabActive(const Picture& picture, const char* name) const {
        const int tabX = tabCentre(name);
        const int tabY = editor.top + kTabRow;
        return share_of(picture, tabX - 3, tabY - 7, tabX + 3, tabY - 6, activeTabColoured) > 0.8;
    }

    // The active tab; null while none shows as active.
    const char* activeTab(const Picture& picture) const {
        for (const char* tab : kTabs)
            if (tabActive(picture, tab)) return tab;
        return nullptr;
    }

    // A click on the tab, which selects it as the button goes down: held
    // until the tab active before shows as no longer. The tab bar scrolls
    // with the window's content: the wheel first brings it back.
    void selectTab(const char* name) {
        moveTo(editor.left + kWindowPadding + 2, content().centreY());
        if (HasFatalFailure()) return;
        EXPECT_TRUE(xdotool("click --repeat 30 --delay 20 4"));
        const Picture shown = waitFor(Clock::now() + 30s, [&](const Picture& p) { return activeTab(p) != nullptr; });
        const char* before = activeTab(shown);
        ASSERT_NE(before, nullptr) << "no tab shows as active";
        if (std::string(before) == name) return;
        const int tabX = tabCentre(name);
        const int tabY = editor.top + kTabRow;
        hoverOver(tabX, tabY, tabX, tabY - 7, tabHoveredColoured);
        if (HasFatalFailure()) return;
        pressUntil([&](const Picture& p) { return !tabActive(p, before); });
    }

    // The window's inside, within its borders, below the tab bar.
    Box content() const { return Box{editor.left + 1, editor.top + kTabRow + 10, editor.right - 1, editor.bottom - 1}; }

    // The wheel over the window until its checkboxes stay where they are:
    // the content is scrolled to its end. (Frame times and the game's
    // picture change on their own, so a picture like the last one is no
    // new frame: on a busy machine ImGui's frames can be further apart than
    // the wait, and two shots of one frame would pass for a settled scroll
    // with the wheel's turns still to come. Twice settled in new frames,
    // for a frame that began before the turns came.)
    Picture scrollToEnd() {
        moveTo(editor.left + kWindowPadding + 2, content().centreY());
        Picture last = shot(id);
        int settledFrames = 0;
        for (const auto deadline = Clock::now() + 60s; Clock::now() < deadline;) {
            EXPECT_TRUE(xdotool("click --repeat 20 --delay 20 5"));
            program->read_for(500ms);
            Picture next = shot(id);
            if (next.width == 0 || next.rgb == last.rgb) continue;
            const std::vector<Box> before = checkboxes(last, content(), false);
            const std::vector<Box> now = checkboxes(next, content(), false);
            const bool settled = !now.empty() && now.size() == before.size() &&
                                 std::equal(now.begin(), now.end(), before.begin(), [](const Box& a, const Box& b) {
                                     return a.left == b.left && a.top == b.top;
                                 });
            last = std::move(next);
            settledFrames = settled ? settledFrames + 1 : 0;
            if (settledFrames == 2) break;
        }
        return last;
    }

    // A GTK dialog with the title once it shows; empty at the deadline.
    std::string waitForDialog(const std::string& title, Clock::time_point deadline) {
        while (Clock::now() < deadline) {
            if (const std::vector<std::string> shown = x.shown_windows_named(title); !shown.empty())
                return shown.front();
            program->read_for(100ms);
        }
        return {};
    }

    // Cancels the dialog with Escape, as a user would, and gives the focus
    // back to the program's window; false when the dialog stays on the
    // screen, with what the screen holds in `left`. A key that reached the
    // chooser before GTK gave the focus to a widget of it goes nowhere: when
    // Escape has not closed it, the window manager's close, which needs no
    // focus, does.
    bool cancelDialog(const std::string& dialog, const std::string& title, std::string& left) {
        bool gone = false;
        for (int attempt = 0; attempt < 3 && !gone; attempt++) {
            if (attempt == 0) {
                xdotool("windowfocus --sync " + dialog + " key Escape");
            } else {
                for (const std::string& window : x.shown_windows_named(title))
                    send_window_close(x.display(), static_cast<Window>(std::stoul(window, nullptr, 16)));
            }
            for (const auto deadline = Clock::now() + 10s; !gone && Clock::now() < deadline;) {
                program->read_for(100ms);
                gone = x.shown_windows_named(title).empty();
            }
        }
        if (!gone) left = "the dialog was " + dialog + "\n" + x.xwininfo("-id " + dialog) + x.xwininfo("-root -tree");
        xdotool("windowfocus --sync " + id);
        program->read_for(300ms);
        return gone;
    }

    void texturesTab(const DisplaySize& size) {
        SCOPED_TRACE("Textures tab");
        selectTab("Textures");
        if (HasFatalFailure()) return;
        std::vector<int> expected;
        for (const TexturesButton& button : kTexturesButtons)
            expected.push_back(buttonWidth(button.label));
        const auto buttonsOf = [&](const Picture& p) {
            return framedControls(p, Box{0, 0, size.width - 1, size.height - 1}, kFrameHeight, buttonColoured);
        };
        const Picture picture =
            waitFor(Clock::now() + 30s, [&](const Picture& p) { return widths(buttonsOf(p)) == expected; });
        const std::vector<Box> buttons = buttonsOf(picture);
        ASSERT_EQ(widths(buttons), expected)
            << "the buttons whole on the window, widths in reading order: " << listed(widths(buttons)) << "; expected "
            << listed(expected);
        for (std::size_t i = 0; i < buttons.size(); i++) {
            const TexturesButton& button = kTexturesButtons[i];
            SCOPED_TRACE(button.label);
            EXPECT_LT(buttons[i].right, editor.right) << buttons[i];
            EXPECT_LT(buttons[i].bottom, editor.bottom) << buttons[i];
            clickButton(buttons[i]);
            if (HasFatalFailure()) return;
            if (button.printed != nullptr) {
                EXPECT_TRUE(program->wait_for(button.printed, Clock::now() + 30s)) << program->output();
                continue;
            }
            const std::string dialog = waitForDialog(button.dialog, Clock::now() + 60s);
            ASSERT_FALSE(dialog.empty()) << "no \"" << button.dialog << "\" dialog; output:\n" << program->output();
            std::string left;
            ASSERT_TRUE(cancelDialog(dialog, button.dialog, left)) << "the dialog stays open; the windows:\n"
                                                                   << left << "\nthe program's output:\n"
                                                                   << program->output();
        }
    }

    // The lowest checkbox the window shows once scrolled to its end toggles
    // when clicked.
    void lastCheckboxToggles(const char* label) {
        SCOPED_TRACE(label);
        const Picture end = scrollToEnd();
        const std::vector<Box> boxes = checkboxes(end, content(), false);
        ASSERT_FALSE(boxes.empty()) << "no checkbox on the window";
        const Box last = boxes.back();
        EXPECT_LE(last.bottom, editor.bottom) << last;
        const bool before = checkedAt(end, last);
        clickFrame(last, last.centreX());
        if (HasFatalFailure()) return;
        const Picture after =
            waitFor(Clock::now() + 30s, [&](const Picture& p) { return checkedAt(p, last) != before; });
        EXPECT_NE(checkedAt(after, last), before) << "the checkbox at " << last << " did not toggle";
    }

    void configurationTab() {
        SCOPED_TRACE("Configuration tab");
        selectTab("Configuration");
        if (HasFatalFailure()) return;
        lastCheckboxToggles("Scale LOD");
    }

    void renderTab() {
        SCOPED_TRACE("Render tab");
        selectTab("Render");
        if (HasFatalFailure()) return;
        std::vector<int> expected;
        for (const char* entry : kLegend)
            expected.push_back(buttonWidth(entry));
        const auto legendOf = [&](const Picture& p) {
            return framedControls(p, content(), kSmallButtonHeight, buttonColoured);
        };
        const Picture picture =
            waitFor(Clock::now() + 30s, [&](const Picture& p) { return widths(legendOf(p)) == expected; });
        const std::vector<Box> legend = legendOf(picture);
        ASSERT_EQ(widths(legend), expected)
            << "the legend's entries whole on the window, widths in reading order: " << listed(widths(legend))
            << "; expected " << listed(expected);
        // The last entry hides its line: its label turns grey.
        const Box last = legend.back();
        const int greyBefore = countIn(picture, last, disabledTextColoured);
        clickButton(last);
        if (HasFatalFailure()) return;
        const auto hidden = [&](const Picture& p) { return countIn(p, last, disabledTextColoured) > greyBefore + 20; };
        EXPECT_TRUE(hidden(waitFor(Clock::now() + 30s, hidden))) << "\"" << kLegend[9] << "\" did not turn grey";
        lastCheckboxToggles("Ubershaders Visible");
    }

    void debuggerTab() {
        SCOPED_TRACE("Debugger tab");
        selectTab("Debugger");
        if (HasFatalFailure()) return;
        // "View Framebuffer": the first long frame, under "Pause (F4)".
        const auto sliderOf = [&](const Picture& p) -> std::optional<Box> {
            for (const Box& box : sliderFrames(p, content(), kFrameHeight, frameColoured))
                if (box.width() > 100) return box;
            return std::nullopt;
        };
        // Its checkbox, disabled while no framebuffer is viewed: the first
        // square at or below the slider's row.
        const auto depthBoxOf = [&](const Picture& p, const Box& slider) -> std::optional<Box> {
            for (const Box& box : checkboxes(p, content(), true))
                if (box.top >= slider.top) return box;
            return std::nullopt;
        };
        const Picture shown = waitFor(Clock::now() + 30s, [&](const Picture& p) {
            const std::optional<Box> slider = sliderOf(p);
            return slider && depthBoxOf(p, *slider);
        });
        const std::optional<Box> slider = sliderOf(shown);
        ASSERT_TRUE(slider) << "no \"View Framebuffer\" slider";
        const std::optional<Box> depth = depthBoxOf(shown, *slider);
        ASSERT_TRUE(depth) << "no \"View Depth Buffer\" checkbox whole on the window";
        EXPECT_LE(depth->right, editor.right);
        EXPECT_TRUE(pixelIs(shown, depth->left, depth->top, disabledFrameColoured))
            << "\"View Depth Buffer\" is not disabled while no framebuffer is viewed";
        // The slider's right end is the last pair, 0.
        clickFrame(*slider, slider->right - 4);
        if (HasFatalFailure()) return;
        const auto enabled = [&](const Picture& p) { return pixelIs(p, depth->left, depth->top, frameColoured); };
        ASSERT_TRUE(enabled(waitFor(Clock::now() + 30s, enabled))) << "\"View Depth Buffer\" stays disabled";
        clickFrame(*depth, depth->centreX());
        if (HasFatalFailure()) return;
        const auto checked = [&](const Picture& p) { return checkedAt(p, *depth); };
        EXPECT_TRUE(checked(waitFor(Clock::now() + 30s, checked))) << "\"View Depth Buffer\" did not check";
    }

    void everyControlWithinReach(const DisplaySize& size) {
        const fs::path layout = data.path() / "plix" / "plix-imgui.ini";
        ASSERT_FALSE(fs::exists(layout)) << "the data folder has a layout file";
        startDeveloperProgram(program, id);
        if (HasFatalFailure()) return;
        if (size.width != kProgramWindow.width || size.height != kProgramWindow.height) {
            const std::string wanted = std::to_string(size.width) + " " + std::to_string(size.height);
            ASSERT_TRUE(xdotool("windowsize " + id + " " + wanted));
            const std::regex geometry("Width: " + std::to_string(size.width) +
                                      "\\s+Height: " + std::to_string(size.height));
            bool resized = false;
            for (const auto deadline = Clock::now() + 30s; !resized && Clock::now() < deadline;) {
                program->read_for(200ms);
                resized = std::regex_search(x.xwininfo("-id " + id), geometry);
            }
            ASSERT_TRUE(resized) << x.xwininfo("-id " + id);
            // The frames after the resize are drawn at the new size.
            program->read_for(1000ms);
        }

        ASSERT_TRUE(xdotool("windowfocus --sync " + id + " key F1"));
        const Picture opened = waitFor(Clock::now() + 30s, [&](const Picture& p) { return findTitleBar(p); });
        ASSERT_TRUE(findTitleBar(opened)) << "no Game editor; output:\n" << program->output();
        ASSERT_EQ(opened.width, size.width);
        ASSERT_EQ(opened.height, size.height);
        EXPECT_GE(editor.left, 0) << editor;
        EXPECT_GE(editor.top, 0) << editor;
        EXPECT_LT(editor.right, size.width) << "the window runs off the right edge: " << editor;
        if (!findBottom(opened)) {
            ADD_FAILURE() << "the Game editor's bottom edge is not on the window; its top " << editor;
            editor.bottom = size.height;
        }

        texturesTab(size);
        if (HasFatalFailure()) return;
        configurationTab();
        if (HasFatalFailure()) return;
        renderTab();
        if (HasFatalFailure()) return;
        debuggerTab();
        if (HasFatalFailure()) return;

        program->signal(SIGTERM);
        EXPECT_EQ(program->wait_exit(Clock::now() + 60s), 0) << program->output();
    }

    std::unique_ptr<Process> program;
    std::string id;
    Box editor;
};

TEST_F(overlay_tabs_in_reach, at_the_programs_own_window_size) { everyControlWithinReach(kProgramWindow); }

TEST_F(overlay_tabs_in_reach, at_800x600) { everyControlWithinReach(kSmallWindow); }

} // namespace
