// The application window on a private Xvfb: the refresh-rate rule, the move
// and rate the present thread reads without calling SDL, full screen, and
// the SDL event filter, which goes in only with developer mode and comes
// out again with the window.

#include <gtest/gtest.h>

#include <SDL.h>
#include <stdlib.h>

#include <cstdlib>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "app/application_window.h"
#include "own_process.h"
#include "x_server.h"

namespace {

using Plix::ApplicationWindow;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

TEST(WindowRefreshRule, window_refresh_rate_of_a_display_mode) {
    const struct {
        int mode;
        std::uint32_t expected;
    } rows[] = {{59, 60}, {119, 120}, {143, 143}, {144, 144}, {60, 60}, {0, 60}, {-1, 60}, {29, 30}};
    for (const auto& row : rows) {
        EXPECT_EQ(ApplicationWindow::refreshRateFromMode(row.mode), row.expected) << row.mode << " Hz";
    }
}

// The key-downs the listener was offered (the window's own events come and
// go with the X server's timing), kept apart from it so they can be read
// after the listener is gone.
struct Offers {
    int events = 0;
};

class TestListener final : public ApplicationWindow::Listener {
public:
    TestListener(bool wantsInput, Offers& offers) : wantsInput(wantsInput), offers(offers) {}
    bool usesWindowMessageFilter() override { return wantsInput; }
    // Consumes F1 key-downs, as the developer keys are.
    bool sdlEventFilter(const SDL_Event& event) override {
        if (event.type != SDL_KEYDOWN) return false;
        offers.events++;
        return event.key.keysym.scancode == SDL_SCANCODE_F1;
    }

    bool wantsInput;
    Offers& offers;
};

// A filter the host had installed before the renderer's window; counts the
// key-downs it sees.
struct HostFilter {
    int calls = 0;
    static int filter(void* userData, SDL_Event* event) {
        if (event->type == SDL_KEYDOWN) static_cast<HostFilter*>(userData)->calls++;
        return 1;
    }
};

SDL_Event keyDown(SDL_Scancode scancode) {
    SDL_Event event{};
    event.type = SDL_KEYDOWN;
    event.key.keysym.scancode = scancode;
    return event;
}

// Whether an event of this type waits in SDL's queue; takes them all out.
bool queued(Uint32 type) {
    SDL_PumpEvents();
    return SDL_PeepEvents(nullptr, 64, SDL_GETEVENT, type, type) > 0;
}

// SDL's video on a display of the case's own; SDL numbers windows per
// process, and the game's window is the first, so each case has a process
// of its own.
class ApplicationWindowTest : public own_process::Test {
protected:
    void set_up() override {
        x.emplace();
        ASSERT_FALSE(x->display().empty()) << "Xvfb did not start";
        x_test::use_display(x->display());
        ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0) << SDL_GetError();
    }

    // SDL lets go of the display before its server stops.
    void tear_down() override {
        window.reset();
        SDL_Quit();
        x.reset();
    }

    // Event passes, as a host's main loop runs them, until `done` holds or
    // ten seconds have passed.
    static bool pumpUntil(const std::function<bool()>& done) {
        const auto deadline = Clock::now() + 10s;
        while (Clock::now() < deadline) {
            SDL_PumpEvents();
            SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
            if (done()) return true;
            std::this_thread::sleep_for(2ms);
        }
        return false;
    }

    // "W x H" of the named window as xwininfo reports it.
    std::string windowSize(const std::string& name) {
        const std::string info = x->xwininfo("-name " + name);
        const auto field = [&](const std::string& label) {
            const std::size_t at = info.find(label);
            if (at == std::string::npos) return std::string("?");
            const std::size_t begin = at + label.size();
            return info.substr(begin, info.find('\n', begin) - begin);
        };
        return field("Width: ") + " x " + field("Height: ");
    }

    std::optional<x_test::XServer> x;
    std::unique_ptr<ApplicationWindow> window;
};

TEST_F(ApplicationWindowTest, window_refresh_created_window_and_its_rate) {
    own_process::run([&] {
        Offers offers;
        TestListener listener(false, offers);
        window = std::make_unique<ApplicationWindow>();
        ASSERT_TRUE(window->createWindow("Plix", &listener)) << SDL_GetError();
        ASSERT_NE(window->sdlWindow(), nullptr);
        EXPECT_NE(window->nativeWindow().display, nullptr);
        // "xwininfo: Window id: 0x... "Plix""
        const std::string info = x->xwininfo("-name Plix");
        ASSERT_NE(info.find("Window id: 0x"), std::string::npos) << info;
        EXPECT_EQ(window->nativeWindow().window,
                  std::stoull(info.substr(info.find("Window id: 0x") + 11), nullptr, 16));
        EXPECT_TRUE(pumpUntil([&] { return windowSize("Plix") == "1280 x 720"; })) << windowSize("Plix");

        EXPECT_EQ(window->refreshRate(), 0u);
        window->detectRefreshRate();
        SDL_DisplayMode mode{};
        ASSERT_EQ(SDL_GetCurrentDisplayMode(0, &mode), 0) << SDL_GetError();
        EXPECT_EQ(window->refreshRate(), ApplicationWindow::refreshRateFromMode(mode.refresh_rate))
            << "mode " << mode.refresh_rate << " Hz";
        // Xvfb's modes carry no rate: 60 stands in.
        EXPECT_EQ(window->refreshRate(), 60u) << "mode " << mode.refresh_rate << " Hz";
    });
}

TEST_F(ApplicationWindowTest, window_refresh_first_move_check_is_true_then_false_until_a_move) {
    own_process::run([&] {
        Offers offers;
        TestListener listener(false, offers);
        window = std::make_unique<ApplicationWindow>();
        ASSERT_TRUE(window->createWindow("Plix", &listener)) << SDL_GetError();
        EXPECT_TRUE(window->detectWindowMoved());
        for (int pass = 0; pass < 20; pass++) {
            SDL_PumpEvents();
            std::this_thread::sleep_for(5ms);
        }
        EXPECT_FALSE(window->detectWindowMoved());
        EXPECT_FALSE(window->detectWindowMoved());

        // Moved by somebody else, as a user or the window manager moves it
        // (SDL reports no event for its own moves); the check runs on
        // another thread, as the present thread's does.
        const std::string command = "DISPLAY=" + x->display() + " xdotool windowmove " +
                                    std::to_string(window->nativeWindow().window) + " 40 30";
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
        EXPECT_TRUE(pumpUntil([&] {
            bool moved = false;
            std::thread([&] { moved = window->detectWindowMoved(); }).join();
            return moved;
        }));
        EXPECT_FALSE(window->detectWindowMoved());
    });
}

TEST_F(ApplicationWindowTest, window_refresh_full_screen_twice_changes_sdl_once) {
    own_process::run([&] {
        Offers offers;
        TestListener listener(false, offers);
        window = std::make_unique<ApplicationWindow>();
        ASSERT_TRUE(window->createWindow("Plix", &listener)) << SDL_GetError();
        SDL_Window* sdl = window->sdlWindow();
        ASSERT_TRUE(pumpUntil([&] { return windowSize("Plix") == "1280 x 720"; }));

        window->toggleFullScreen(true);
        EXPECT_TRUE(window->isFullScreen());
        EXPECT_EQ(SDL_GetWindowFlags(sdl) & SDL_WINDOW_FULLSCREEN_DESKTOP, SDL_WINDOW_FULLSCREEN_DESKTOP);

        // Behind the wrapper's back the window goes windowed: a second "on"
        // must not touch SDL, so it stays so.
        SDL_SetWindowFullscreen(sdl, 0);
        window->toggleFullScreen(true);
        EXPECT_EQ(SDL_GetWindowFlags(sdl) & SDL_WINDOW_FULLSCREEN_DESKTOP, 0u);
        SDL_SetWindowFullscreen(sdl, SDL_WINDOW_FULLSCREEN_DESKTOP);
        SDL_PumpEvents();

        window->toggleFullScreen(false);
        EXPECT_FALSE(window->isFullScreen());
        EXPECT_EQ(SDL_GetWindowFlags(sdl) & SDL_WINDOW_FULLSCREEN_DESKTOP, 0u);
        EXPECT_TRUE(pumpUntil([&] { return windowSize("Plix") == "1280 x 720"; })) << windowSize("Plix");
    });
}

// The game's window is SDL's first; adopting it without developer mode
// leaves input alone.
TEST_F(ApplicationWindowTest, window_refresh_without_developer_mode_no_filter_goes_in) {
    own_process::run([&] {
        SDL_Window* game = SDL_CreateWindow("Game", 0, 0, 320, 240, 0);
        ASSERT_NE(game, nullptr) << SDL_GetError();
        ASSERT_EQ(SDL_GetWindowID(game), 1u);
        Offers offers;
        TestListener listener(false, offers);
        window = std::make_unique<ApplicationWindow>();
        window->setup({}, &listener, 0);
        EXPECT_EQ(window->sdlWindow(), game);
        window->sdlCheckFilterInstallation();
        EXPECT_FALSE(window->filterInstalled());
        SDL_EventFilter filter = nullptr;
        void* userData = nullptr;
        EXPECT_EQ(SDL_GetEventFilter(&filter, &userData), SDL_FALSE);

        SDL_Event event = keyDown(SDL_SCANCODE_F1);
        EXPECT_EQ(SDL_PushEvent(&event), 1);
        EXPECT_TRUE(queued(SDL_KEYDOWN));
        EXPECT_EQ(offers.events, 0);

        // The listener is asked again at each check: once it wants input,
        // the filter goes in, consumes F1 and passes other keys on.
        listener.wantsInput = true;
        window->sdlCheckFilterInstallation();
        EXPECT_TRUE(window->filterInstalled());
        EXPECT_EQ(SDL_PushEvent(&event), 0);
        EXPECT_FALSE(queued(SDL_KEYDOWN));
        SDL_Event other = keyDown(SDL_SCANCODE_A);
        EXPECT_EQ(SDL_PushEvent(&other), 1);
        EXPECT_TRUE(queued(SDL_KEYDOWN));
        EXPECT_EQ(offers.events, 2);
        window.reset();
        SDL_DestroyWindow(game);
    });
}

// The filter refers to the window and its listener: both go before SDL
// stops calling it unless the window puts the host's filter back.
TEST_F(ApplicationWindowTest, window_refresh_host_filter_comes_back_when_the_window_goes) {
    own_process::run([&] {
        HostFilter host;
        SDL_SetEventFilter(&HostFilter::filter, &host);
        Offers offers;
        {
            TestListener listener(true, offers);
            window = std::make_unique<ApplicationWindow>();
            ASSERT_TRUE(window->createWindow("Plix", &listener)) << SDL_GetError();
            window->sdlCheckFilterInstallation();
            ASSERT_TRUE(window->filterInstalled());
            SDL_Event other = keyDown(SDL_SCANCODE_A);
            SDL_PushEvent(&other);
            EXPECT_EQ(offers.events, 1);
            EXPECT_EQ(host.calls, 1); // chained
            window.reset();
        }
        SDL_EventFilter filter = nullptr;
        void* userData = nullptr;
        ASSERT_EQ(SDL_GetEventFilter(&filter, &userData), SDL_TRUE);
        EXPECT_EQ(filter, &HostFilter::filter);
        EXPECT_EQ(userData, &host);

        // Events after the window went reach the host alone; window events
        // of a new window no longer reach a watch of the old one.
        const int offered = offers.events;
        SDL_Event event = keyDown(SDL_SCANCODE_F1);
        EXPECT_EQ(SDL_PushEvent(&event), 1);
        EXPECT_EQ(offers.events, offered);
        EXPECT_EQ(host.calls, 2);
        SDL_Window* next = SDL_CreateWindow("Next", 0, 0, 64, 64, 0);
        ASSERT_NE(next, nullptr);
        SDL_SetWindowPosition(next, 10, 10);
        pumpUntil([] { return true; });
        SDL_DestroyWindow(next);
    });
}

} // namespace
