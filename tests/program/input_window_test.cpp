// The input module against real SDL on a private X server: keys typed by
// xdotool into the game window, mouse capture by a click, and an SDL virtual
// joystick driving a port through the game-controller layer; all of it
// through process_sdl_events and read_port_input.

#include "game_window.h"
#include "input.h"

#include "own_process.h"
#include "platform/native_window.h"
#include "x_server.h"

#include <SDL.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>


namespace {

using x_test::XServer;

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;


struct Reading {
    bool delivered = false;
    std::uint16_t buttons = 0;
    float x = 0.0f;
    float y = 0.0f;
};

Reading read_port(std::uint32_t port) {
    Reading reading;
    reading.delivered = cvrecomp::input::read_port_input(port, &reading.buttons, &reading.x, &reading.y);
    return reading;
}

// The game window on the private display, with SDL started as the program
// starts it. The program makes its one window once per process, and SDL's
// video stays on the display it first opened: every case runs in a process
// of its own, with a server of its own.
class InputWindow : public own_process::Test {
protected:
    void set_up() override {
        x.emplace();
        ASSERT_FALSE(x->display().empty()) << "Xvfb did not start";
        x_test::use_display(x->display());
        cvrecomp::init_sdl_video();
        const sorvath::WindowHandle handle = cvrecomp::create_game_window(nullptr);
        const auto* native = static_cast<const platform::NativeWindow*>(handle.window);
        ASSERT_NE(native, nullptr);
        window_id = std::to_string(native->window);
    }

    // SDL lets go of the display before its server is stopped: talking to a
    // stopped server ends the process with an X I/O error.
    void tear_down() override {
        SDL_Quit();
        x.reset();
    }

    void xdotool(const std::string& arguments) {
        const std::string command = "DISPLAY=" + x->display() + " xdotool " + arguments;
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
    }

    // Runs event passes, as the main loop does every millisecond, until
    // `done` holds or five seconds have passed.
    bool pump_until(const std::function<bool()>& done) {
        const auto deadline = Clock::now() + 5s;
        while (Clock::now() < deadline) {
            cvrecomp::input::process_sdl_events(nullptr);
            if (done()) return true;
            std::this_thread::sleep_for(1ms);
        }
        return false;
    }
    void pump_for(std::chrono::milliseconds span) {
        const auto until = Clock::now() + span;
        pump_until([until] { return Clock::now() >= until; });
    }

    void focus_window() {
        xdotool("windowfocus --sync " + window_id);
        ASSERT_TRUE(pump_until([] { return SDL_GetKeyboardFocus() == cvrecomp::game_window(); }))
            << "the window never got the keyboard focus";
    }

    std::optional<XServer> x;
    std::string window_id;
};

using input_window = InputWindow;

TEST_F(input_window, typed_key_reaches_port_0_as_its_button) {
    own_process::run([&] {
        cvrecomp::input::set_input_settings({});
        focus_window();
        if (HasFatalFailure()) return;

        xdotool("keydown x");
        EXPECT_TRUE(pump_until([] { return read_port(0).buttons == 0x8000; })) << "X held is A on port 0";
        xdotool("keyup x");
        EXPECT_TRUE(pump_until([] { return read_port(0).buttons == 0; })) << "released";

        xdotool("keydown d");
        EXPECT_TRUE(pump_until([] { return read_port(0).x == 1.0f; })) << "D held is full right";
        xdotool("keyup d");
        EXPECT_TRUE(pump_until([] { return read_port(0).x == 0.0f; }));
    });
}

TEST_F(input_window, tapped_key_is_latched_once) {
    own_process::run([&] {
        cvrecomp::input::InputSettings settings;
        settings.input_latching = true;
        cvrecomp::input::set_input_settings(settings);
        focus_window();
        if (HasFatalFailure()) return;

        xdotool("key Return"); // down and up before the game reads
        pump_for(300ms);
        const Reading first = read_port(0);
        EXPECT_TRUE(first.delivered);
        EXPECT_EQ(first.buttons, 0x1000) << "Return is Start";
        EXPECT_EQ(read_port(0).buttons, 0) << "seen exactly once";
    });
}

TEST_F(input_window, click_captures_the_mouse_and_escape_releases_it) {
    own_process::run([&] {
        cvrecomp::input::set_input_settings({});
        focus_window();
        if (HasFatalFailure()) return;

        testing::internal::CaptureStdout();
        xdotool("mousemove --window " + window_id + " 640 360 click 1");
        const bool captured = pump_until([] { return SDL_GetRelativeMouseMode() == SDL_TRUE; });
        xdotool("mousedown 1");
        const bool held = pump_until([] { return read_port(0).buttons == 0x2000; });
        xdotool("mouseup 1");
        const bool let_go = pump_until([] { return read_port(0).buttons == 0; });
        xdotool("key Escape");
        const bool released = pump_until([] { return SDL_GetRelativeMouseMode() == SDL_FALSE; });
        const std::string out = testing::internal::GetCapturedStdout();

        EXPECT_TRUE(captured) << "the click switches relative mouse mode on";
        EXPECT_TRUE(held) << "a captured left button is Z";
        EXPECT_TRUE(let_go);
        EXPECT_TRUE(released) << "Escape switches relative mouse mode off";
        EXPECT_EQ(out, "Mouse captured (Esc releases)\nMouse released\n");
    });
}

// SDL's standard controller layout for the virtual device, used when SDL
// gives it no mapping of its own.
void map_as_standard_controller(int device_index) {
    if (SDL_IsGameController(device_index)) return;
    char guid[33];
    SDL_JoystickGetGUIDString(SDL_JoystickGetDeviceGUID(device_index), guid, sizeof guid);
    const std::string mapping = std::string(guid) +
                                ",virtual pad,a:b0,b:b1,x:b2,y:b3,back:b4,guide:b5,start:b6,leftstick:b7,"
                                "rightstick:b8,leftshoulder:b9,rightshoulder:b10,dpup:b11,dpdown:b12,dpleft:b13,"
                                "dpright:b14,leftx:a0,lefty:a1,rightx:a2,righty:a3,lefttrigger:a4,righttrigger:a5";
    SDL_GameControllerAddMapping(mapping.c_str());
}

TEST_F(input_window, virtual_pad_drives_port_1) {
    own_process::run([&] {
        cvrecomp::input::InputSettings settings;
        settings.pad_start_port = 1;
        cvrecomp::input::set_input_settings(settings);
        testing::internal::CaptureStdout();
        pump_for(50ms);
        EXPECT_FALSE(read_port(1).delivered) << "no pad yet: automatic ports report port 1 absent";
        EXPECT_EQ(cvrecomp::input::is_port_connected(1).device, 0u);

        const int device = SDL_JoystickAttachVirtual(SDL_JOYSTICK_TYPE_GAMECONTROLLER, 6, 15, 0);
        ASSERT_GE(device, 0) << SDL_GetError();
        map_as_standard_controller(device);
        ASSERT_TRUE(SDL_IsGameController(device)) << SDL_GetError();
        SDL_Joystick* joystick = SDL_JoystickOpen(device);
        ASSERT_NE(joystick, nullptr) << SDL_GetError();

        EXPECT_TRUE(pump_until([] { return cvrecomp::input::is_port_connected(1).device == 1; }))
            << "the added pad takes port 1";
        SDL_JoystickSetVirtualButton(joystick, SDL_CONTROLLER_BUTTON_A, SDL_PRESSED);
        SDL_JoystickSetVirtualButton(joystick, SDL_CONTROLLER_BUTTON_DPAD_UP, SDL_PRESSED);
        SDL_JoystickSetVirtualAxis(joystick, SDL_CONTROLLER_AXIS_LEFTX, 32767);
        SDL_JoystickSetVirtualAxis(joystick, SDL_CONTROLLER_AXIS_TRIGGERRIGHT, 32767);
        EXPECT_TRUE(pump_until([] {
            const Reading reading = read_port(1);
            return reading.delivered && reading.buttons == 0xA800 && reading.x == 1.0f && reading.y == 0.0f;
        })) << "A, D-pad up and a trigger (Z) with the stick full right";
        EXPECT_EQ(read_port(0).buttons, 0) << "port 0 is the keyboard's alone";

        SDL_JoystickClose(joystick);
        SDL_JoystickDetachVirtual(device);
        EXPECT_TRUE(pump_until([] { return cvrecomp::input::is_port_connected(1).device == 0; }))
            << "unplugging frees the port";
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_NE(out.find("' -> port 1\n"), std::string::npos) << out;
        EXPECT_NE(out.find("Gamepad disconnected: port 1 freed\n"), std::string::npos) << out;
    });
}

} // namespace
