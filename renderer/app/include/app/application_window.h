#pragma once
// The window the renderer presents to: the game's own SDL window, adopted,
// or one made here. It passes SDL events to the application's developer
// keys and inspector before the host sees them (only while the listener
// wants input at all), switches full screen, and tells the present thread
// the display's refresh rate and whether the window moved.
//
// Threads: setup, createWindow, sdlCheckFilterInstallation and
// toggleFullScreen run on the application's thread; SDL calls the event
// filter and the event watch on the window's thread (the host's main loop).
// detectRefreshRate and detectWindowMoved run on one thread at a time (the
// present thread), refreshRate on any; none calls an SDL function: they read
// what the watch stored. Destroy the
// window wrapper on the application's thread, never inside an SDL callback.

#include <atomic>
#include <cstdint>

#include "rhi/render_types.h"

struct SDL_Window;
union SDL_Event;

namespace Plix {

class ApplicationWindow {
public:
    class Listener {
    public:
        virtual ~Listener() = default;
        // Whether input filtering is wanted at all; asked when the window is
        // adopted or made and when the filter would be installed.
        virtual bool usesWindowMessageFilter() = 0;
        // On the window's thread; true consumes the event.
        virtual bool sdlEventFilter(const SDL_Event& event) = 0;
    };

    static constexpr std::uint32_t kCreatedWidth = 1280;
    static constexpr std::uint32_t kCreatedHeight = 720;
    // What a display that reports no rate (Xvfb) is taken to run at.
    static constexpr std::uint32_t kFallbackRefreshRate = 60;

    ApplicationWindow();
    // Restores the SDL event filter that was there before this window's,
    // removes the watch and destroys a window made here.
    ~ApplicationWindow();
    ApplicationWindow(const ApplicationWindow&) = delete;
    ApplicationWindow& operator=(const ApplicationWindow&) = delete;

    // Adopts the host's window: its native handle, and the SDL window of id 1
    // when SDL's video runs. `threadId` names the window's thread.
    void setup(Tarvis::RenderWindow nativeWindow, Listener* listener, std::uint32_t threadId);
    // Makes a resizable kCreatedWidth × kCreatedHeight window centred on the
    // primary display, starting SDL's video first when needed. False when
    // SDL cannot make it (the wrapper then has no window).
    bool createWindow(const char* title, Listener* listener);

    // Installs the event filter once, when the listener wants input and an
    // SDL window is known, keeping the previous filter to chain to.
    void sdlCheckFilterInstallation();
    // Puts the previous filter back; once it returns no call of ours is
    // running or can start, and the listener may go. Not installed again.
    void removeEventFilter();
    // Nothing when the window is already in that state; full screen is SDL's
    // desktop mode.
    void toggleFullScreen(bool fullScreen);

    // Takes the display's latest refresh rate, as the watch last saw it;
    // kFallbackRefreshRate while none was ever read (no SDL window, or SDL
    // could not tell). A failed reading keeps the rate read before.
    void detectRefreshRate();
    std::uint32_t refreshRate() const { return refreshRate_.load(std::memory_order_relaxed); }
    // True when the window's position differs from the one seen at the last
    // call; the first call is always true.
    bool detectWindowMoved();

    // The rate a display mode of `modeRate` Hz is taken to run at: 0 (not
    // known) gives kFallbackRefreshRate, a rate ending in 9 is rounded up
    // (59 → 60, 119 → 120), others stay.
    static std::uint32_t refreshRateFromMode(int modeRate);

    Tarvis::RenderWindow nativeWindow() const { return nativeWindow_; }
    SDL_Window* sdlWindow() const { return sdlWindow_; }
    bool isFullScreen() const { return fullScreen_; }
    bool filterInstalled() const { return filterInstalled_; }

private:
    static int sdlEventFilter(void* userData, SDL_Event* event);
    static int sdlEventWatch(void* userData, SDL_Event* event);
    void adopt(SDL_Window* window);
    void observeWindow();

    Tarvis::RenderWindow nativeWindow_;
    Listener* listener_ = nullptr;
    std::atomic<std::uint32_t> refreshRate_{0};
    bool fullScreen_ = false;
    // The last position detectWindowMoved saw, packed as in observedPosition_.
    std::uint64_t lastPosition_ = kUnseenPosition;
    bool positionAsked_ = false;
    SDL_Window* sdlWindow_ = nullptr;
    std::uint32_t sdlWindowId_ = 0;
    bool ownsWindow_ = false;
    bool startedVideo_ = false;
    bool watchInstalled_ = false;
    // The filter found when ours went in, restored when it goes.
    int (*previousFilter_)(void*, SDL_Event*) = nullptr;
    void* previousFilterUserData_ = nullptr;
    bool filterInstalled_ = false;

    // Written by the watch on the window's thread. The position is x in the
    // high and y in the low 32 bits, so a reader never sees half a move.
    static constexpr std::uint64_t kUnseenPosition = 0x7FFFFFFF7FFFFFFFull;
    std::atomic<std::uint64_t> observedPosition_{kUnseenPosition};
    std::atomic<std::uint32_t> observedRefreshRate_{0};
};

} // namespace Plix
