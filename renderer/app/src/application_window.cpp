/*
 * Wraps the SDL window the renderer presents to, either one it creates or the host's window found
 * by id, and follows its position and display refresh rate from SDL window events. The event watch
 * stores both in atomics, and the application thread reads them through detectRefreshRate and
 * detectWindowMoved. In developer mode it also installs a global SDL event filter that offers
 * events to the listener first and passes the rest to the filter it replaced; removeEventFilter
 * and the destructor put that filter back.
 */
#include "app/application_window.h"

#include <SDL.h>

#include <cstdio>

#include "platform/native_window.h"

namespace Plix {

namespace {

// The game's window is the first SDL makes.
constexpr Uint32 kGameWindowId = 1;

std::uint64_t packPosition(int x, int y) {
    // x fills the high 32 bits and y the low 32; negative coordinates keep their bit patterns, so
    // distinct positions stay distinct.
    return (std::uint64_t{static_cast<std::uint32_t>(x)} << 32) | static_cast<std::uint32_t>(y);
}

} // namespace

ApplicationWindow::ApplicationWindow() = default;

ApplicationWindow::~ApplicationWindow() {
    // SDL calls filters and watches under its own lock, so once these return
    // no call into this window is running or can start.
    removeEventFilter();
    if (watchInstalled_) SDL_DelEventWatch(&ApplicationWindow::sdlEventWatch, this);
    if (ownsWindow_ && sdlWindow_ != nullptr) SDL_DestroyWindow(sdlWindow_);
    if (startedVideo_) SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

std::uint32_t ApplicationWindow::refreshRateFromMode(int modeRate) {
    // A rate of 0 or less means SDL did not know it.
    if (modeRate <= 0) return kFallbackRefreshRate;
    const auto rate = static_cast<std::uint32_t>(modeRate);
    // Displays that run at 59.94 Hz and the like report one less.
    return rate % 10 == 9 ? rate + 1 : rate;
}

void ApplicationWindow::setup(Tarvis::RenderWindow nativeWindow, Listener* listener, std::uint32_t) {
    nativeWindow_ = nativeWindow;
    listener_ = listener;
    // No message hook exists here: without SDL's video nothing is filtered.
    if (sdlWindow_ == nullptr && SDL_WasInit(SDL_INIT_VIDEO) != 0) adopt(SDL_GetWindowFromID(kGameWindowId));
}

bool ApplicationWindow::createWindow(const char* title, Listener* listener) {
    if (SDL_WasInit(SDL_INIT_VIDEO) == 0) {
        // Video started here is shut down by the destructor; video that was already running is
        // left alone.
        if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) return false;
        startedVideo_ = true;
    }
    SDL_Window* window = SDL_CreateWindow(title, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, kCreatedWidth,
                                          kCreatedHeight, SDL_WINDOW_RESIZABLE);
    if (window == nullptr) return false;
    ownsWindow_ = true;
    const platform::NativeWindow native = platform::native_window_of(window);
    nativeWindow_ = {native.display, native.window};
    listener_ = listener;
    adopt(window);
    return true;
}

void ApplicationWindow::adopt(SDL_Window* window) {
    // A null window leaves no watch installed, so the observed values stay at their initial state.
    if (window == nullptr) return;
    sdlWindow_ = window;
    sdlWindowId_ = SDL_GetWindowID(window);
    observeWindow();
    SDL_AddEventWatch(&ApplicationWindow::sdlEventWatch, this);
    watchInstalled_ = true;
}

// On the window's thread, or on the application's before the watch exists.
void ApplicationWindow::observeWindow() {
    int x = 0;
    int y = 0;
    SDL_GetWindowPosition(sdlWindow_, &x, &y);
    observedPosition_.store(packPosition(x, y), std::memory_order_relaxed);
    SDL_DisplayMode mode{};
    const int display = SDL_GetWindowDisplayIndex(sdlWindow_);
    // On failure the position is still updated but the rate is not.
    if (display < 0 || SDL_GetCurrentDisplayMode(display, &mode) != 0) {
        // The rate seen last stays.
        std::fprintf(stderr, "The display mode of the window could not be read: %s\n", SDL_GetError());
        return;
    }
    observedRefreshRate_.store(refreshRateFromMode(mode.refresh_rate), std::memory_order_relaxed);
}

int ApplicationWindow::sdlEventWatch(void* userData, SDL_Event* event) {
    auto* self = static_cast<ApplicationWindow*>(userData);
    // Events for other windows are ignored; a watch's return value does not filter events.
    if (event->type != SDL_WINDOWEVENT || event->window.windowID != self->sdlWindowId_) return 0;
    switch (event->window.event) {
    case SDL_WINDOWEVENT_MOVED:
    case SDL_WINDOWEVENT_DISPLAY_CHANGED:
    case SDL_WINDOWEVENT_SHOWN:
        self->observeWindow();
        break;
    default:
        break;
    }
    return 0;
}

void ApplicationWindow::sdlCheckFilterInstallation() {
    // SDL calls filters under its own lock, so once SDL_SetEventFilter
    // returns no call into this window is running or can start.
    if (filterInstalled_ || sdlWindow_ == nullptr || listener_ == nullptr || !listener_->usesWindowMessageFilter()) {
        return;
    }
    // With no earlier filter, nothing is chained.
    if (SDL_GetEventFilter(&previousFilter_, &previousFilterUserData_) == SDL_FALSE) {
        previousFilter_ = nullptr;
        previousFilterUserData_ = nullptr;
    }
    SDL_SetEventFilter(&ApplicationWindow::sdlEventFilter, this);
    filterInstalled_ = true;
}

void ApplicationWindow::removeEventFilter() {
    if (filterInstalled_) SDL_SetEventFilter(previousFilter_, previousFilterUserData_);
    filterInstalled_ = false;
    listener_ = nullptr;
}

int ApplicationWindow::sdlEventFilter(void* userData, SDL_Event* event) {
    auto* self = static_cast<ApplicationWindow*>(userData);
    // Returning 0 drops the event; otherwise the earlier filter decides, or 1 keeps it.
    if (self->listener_->sdlEventFilter(*event)) return 0;
    if (self->previousFilter_ != nullptr) return self->previousFilter_(self->previousFilterUserData_, event);
    return 1;
}

void ApplicationWindow::toggleFullScreen(bool fullScreen) {
    // Asking for the current mode again does nothing.
    if (fullScreen == fullScreen_ || sdlWindow_ == nullptr) return;
    SDL_SetWindowFullscreen(sdlWindow_, fullScreen ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0);
    fullScreen_ = fullScreen;
}

void ApplicationWindow::detectRefreshRate() {
    const std::uint32_t observed = observedRefreshRate_.load(std::memory_order_relaxed);
    // The rate is fixed at this call; later observations count only after another call.
    refreshRate_.store(observed != 0 ? observed : kFallbackRefreshRate, std::memory_order_relaxed);
}

bool ApplicationWindow::detectWindowMoved() {
    const std::uint64_t position = observedPosition_.load(std::memory_order_relaxed);
    // The first call always reports a move; later calls report one only when the position differs
    // from the one seen at the previous call.
    if (positionAsked_ && position == lastPosition_) return false;
    positionAsked_ = true;
    lastPosition_ = position;
    return true;
}

} // namespace Plix
