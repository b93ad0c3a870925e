// The desktop's file dialogs on an X server of the test's own, closed as a
// window manager closes them (Xvfb runs none). Once a chooser has answered,
// nothing runs GTK's loop until the next one: whatever the dialog left for
// the server must already be there when the call returns.

#include "platform/file_dialog.h"

#include "saved_environment.h"
#include "temp_folder.h"
#include "x_server.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "x_window_close.h"

namespace {

using namespace std::chrono_literals;
using x_test::Clock;

struct DialogCase {
    const char* name;
    std::function<platform::FileChoice(const std::string& title)> choose;
};

const DialogCase kDialogs[] = {
    {"a file to open",
     [](const std::string& title) {
         return platform::choose_existing_file(title, {{"Packs", {"qvz"}}});
     }},
    {"a file to save",
     [](const std::string& title) {
         return platform::choose_file_to_save(title, {{"Saves", {"sav"}}});
     }},
    {"a folder", [](const std::string& title) { return platform::choose_folder(title); }},
};

// Closes, once, the window named `title` as soon as it shows.
class DialogCloser {
public:
    DialogCloser(const x_test::XServer& x, std::string title)
        : thread_([this, &x, title = std::move(title)] {
              for (const auto deadline = Clock::now() + 60s; !stop_ && Clock::now() < deadline;) {
                  if (const std::vector<std::string> shown = x.shown_windows_named(title); !shown.empty()) {
                      closed_ = x_test::send_window_close(x.display(), std::stoul(shown.front(), nullptr, 16));
                      return;
                  }
                  std::this_thread::sleep_for(20ms);
              }
          }) {}
    ~DialogCloser() {
        stop_ = true;
        thread_.join();
    }
    DialogCloser(const DialogCloser&) = delete;
    DialogCloser& operator=(const DialogCloser&) = delete;

    bool closed() const { return closed_; }

private:
    std::atomic<bool> stop_{false};
    std::atomic<bool> closed_{false};
    std::thread thread_;
};

// Each kind of dialog, shown and closed several times: a window left on the
// screen after its dialog answered showed up in a few percent of closes on a
// busy machine, a chooser no longer answering anything.
TEST(file_dialog_window, a_closed_dialog_has_left_the_screen_when_the_call_returns) {
    const x_test::XServer x;
    ASSERT_FALSE(x.display().empty()) << "Xvfb did not start";
    const test_env::SavedEnvironment saved{"DISPLAY", "WAYLAND_DISPLAY", "HOME", "GSETTINGS_BACKEND", "NO_AT_BRIDGE"};
    x_test::use_display(x.display());
    // GTK's settings in a home of the test's own: there is no desktop bus.
    const test_files::TempFolder home("cv_dialog_home");
    std::filesystem::create_directories(home.path() / ".config");
    setenv("HOME", home.path().c_str(), 1);
    setenv("GSETTINGS_BACKEND", "keyfile", 1);
    setenv("NO_AT_BRIDGE", "1", 1);

    for (const DialogCase& dialog : kDialogs) {
        for (int round = 0; round < 20; round++) {
            SCOPED_TRACE(std::string(dialog.name) + ", round " + std::to_string(round));
            const std::string title = "Choose " + std::string(dialog.name) + " " + std::to_string(round);
            platform::FileChoice choice;
            {
                DialogCloser closer(x, title);
                choice = dialog.choose(title);
                ASSERT_TRUE(closer.closed()) << "the dialog never showed";
            }
            EXPECT_EQ(choice.outcome, platform::FileChoice::Outcome::none);
            EXPECT_TRUE(choice.path.empty()) << choice.path;
            EXPECT_EQ(x.shown_windows_named(title), std::vector<std::string>{}) << "still on the screen; the windows:\n"
                                                                                << x.xwininfo("-root -tree");
        }
    }
}

} // namespace
