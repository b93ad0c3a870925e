// The input module through its seams: scripted pads in the port table,
// keyboard arrays and clock readings handed to the port read, synthesized SDL
// events to the event pass. Expected values are the worked figures of the
// input rules: the thresholds, the 500 px/s velocity scale and the
// positional aim table.

#include "input_state.h"
#include "mouse_aim.h"
#include "stick_shaping.h"

#include <SDL.h>

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace cvrecomp::input;

// A quiet NaN, used to check that NaN settings, motion and aim errors never come out as a NaN
// stick value.
constexpr float nan_value = std::numeric_limits<float>::quiet_NaN();
// One millisecond in nanoseconds, the unit of the clock readings passed to read_port and
// positional_deflection.
constexpr std::int64_t ms = 1'000'000;

// The stick value a deflection becomes in the OS layer: x 127, truncated.
int console_units(float deflection) { return static_cast<int>(deflection * 127.0f); }

// A pad whose readings the test changes while the table holds it.
class ScriptedPad final : public Pad {
public:
    // The readings are shared, so the test keeps a handle and can change them after connect_pad
    // has taken ownership of the pad itself.
    ScriptedPad(std::shared_ptr<PadReadings> readings, std::string name)
        : readings_(std::move(readings)), name_(std::move(name)) {}
    std::string name() const override { return name_; }
    // Returns a copy of whatever the test last wrote into the shared readings.
    PadReadings read() const override { return *readings_; }

private:
    std::shared_ptr<PadReadings> readings_;
    std::string name_;
};

// A fresh module state per case, with the settings the case asks for, and a
// keyboard with nothing held.
class InputModule : public ::testing::Test {
protected:
    // The module keeps its state between calls, so it is reset before and after each case to keep
    // pads, latches and settings from leaking into the next case.
    void SetUp() override { reset_input_state(); }
    void TearDown() override { reset_input_state(); }

    void use(const InputSettings& settings) { set_input_settings(settings); }

    // Connects a scripted pad under the given id and returns its readings handle; tests write
    // buttons and axes through it.
    std::shared_ptr<PadReadings> plug(std::int32_t id, const std::string& name = "pad") {
        auto readings = std::make_shared<PadReadings>();
        connect_pad(id, std::make_unique<ScriptedPad>(readings, name));
        return readings;
    }

    // EXPECT_TRUE records a failure if the port does not count as connected, but the reading is
    // still returned, so later checks run either way.
    PortReading read(std::uint32_t port, std::int64_t now_ns = 0) {
        PortReading reading;
        EXPECT_TRUE(read_port(port, keyboard.data(), now_ns, reading)) << "port " << port;
        return reading;
    }

    // Builds a zeroed key event; repeat marks an auto-repeat, which the latching test expects to
    // latch nothing.
    static SDL_Event key_down(int scancode, bool repeat = false) {
        SDL_Event event{};
        event.type = SDL_KEYDOWN;
        event.key.keysym.scancode = static_cast<SDL_Scancode>(scancode);
        event.key.repeat = repeat ? 1 : 0;
        return event;
    }
    static SDL_Event pad_button_down(std::int32_t id, int button) {
        SDL_Event event{};
        event.type = SDL_CONTROLLERBUTTONDOWN;
        event.cbutton.which = id;
        event.cbutton.button = static_cast<std::uint8_t>(button);
        return event;
    }
    static SDL_Event mouse_motion(int dx, int dy) {
        SDL_Event event{};
        event.type = SDL_MOUSEMOTION;
        event.motion.xrel = dx;
        event.motion.yrel = dy;
        return event;
    }
    static SDL_Event mouse_button_event(std::uint32_t type, int button) {
        SDL_Event event{};
        event.type = type;
        event.button.button = static_cast<std::uint8_t>(button);
        return event;
    }

    // Held keys indexed by scancode, all zero until a case sets one; read() passes this array to
    // read_port.
    std::array<std::uint8_t, SDL_NUM_SCANCODES> keyboard{};
};

using input_module = InputModule;

// ---- stick shaping ----

TEST(input_stick_shaping, deadzone_curve_and_sensitivity) {
    // The raw value 4915 expressed as a deadzone, so the first row puts the stick exactly on the
    // deadzone edge and expects centre: the edge counts as inside.
    const float at_deadzone = 4915.0f / 32767.0f;
    struct Row {
        const char* name;
        std::int16_t raw_x, raw_y;
        StickShaping shaping;
        float x, y;
    };
    // Worked rows: 19660 is about 0.6 of travel, and (0.6 − 0.2) / (1 − 0.2) = 0.5; 16384 is about
    // 0.5, squared by curve 2 to 0.25; 8192 is about 0.25, whose square root is 0.5; a full
    // diagonal has length √2 and is scaled back to 1, giving 0.70711 on each axis, with raw −32767
    // coming out as +y.
    const Row rows[] = {
        {"exactly at the deadzone length", 4915, 0, {at_deadzone, 1.0f, 1.0f}, 0.0f, 0.0f},
        {"inside the deadzone on a diagonal", 3000, 3000, {0.15f, 1.0f, 1.0f}, 0.0f, 0.0f},
        {"centred with no deadzone", 0, 0, {0.0f, 1.0f, 1.0f}, 0.0f, 0.0f},
        {"full right", 32767, 0, {0.15f, 1.0f, 1.0f}, 1.0f, 0.0f},
        {"full left, raw -32768 clamps", -32768, 0, {0.15f, 1.0f, 1.0f}, -1.0f, 0.0f},
        {"full down is console down", 0, 32767, {0.15f, 1.0f, 1.0f}, 0.0f, -1.0f},
        {"full diagonal keeps length 1", 32767, -32767, {0.15f, 1.0f, 1.0f}, 0.70711f, 0.70711f},
        {"deadzone rescale: 0.6 past 0.2 is 0.5", 19660, 0, {0.2f, 1.0f, 1.0f}, 0.5f, 0.0f},
        {"curve 2 at half travel", 16384, 0, {0.0f, 2.0f, 1.0f}, 0.25f, 0.0f},
        {"curve 0.5 at quarter travel", 8192, 0, {0.0f, 0.5f, 1.0f}, 0.5f, 0.0f},
        {"curve leaves full deflection", 32767, 0, {0.15f, 3.0f, 1.0f}, 1.0f, 0.0f},
        {"sensitivity 0.5 caps full deflection", 32767, 0, {0.15f, 1.0f, 0.5f}, 0.5f, 0.0f},
        {"sensitivity 2 reaches full at half", 16384, 0, {0.0f, 1.0f, 2.0f}, 1.0f, 0.0f},
        {"sensitivity 2 never exceeds 1", 32767, 0, {0.0f, 1.0f, 2.0f}, 1.0f, 0.0f},
    };
    // EXPECT_NEAR uses 1e-4 because raw values such as 16384 are only close to exact fractions of
    // 32767.
    for (const Row& row : rows) {
        const StickPosition stick = shape_stick(row.raw_x, row.raw_y, row.shaping);
        EXPECT_NEAR(stick.x, row.x, 1e-4) << row.name;
        EXPECT_NEAR(stick.y, row.y, 1e-4) << row.name;
    }
    // Just past the deadzone the stick moves off centre.
    EXPECT_GT(shape_stick(4916, 0, {at_deadzone, 1.0f, 1.0f}).x, 0.0f);
}

// ---- button maps ----

TEST(input_button_maps, keyboard_and_pad_sampling) {
    std::array<std::uint8_t, SDL_NUM_SCANCODES> keys{};
    // Fourteen mapped keys held together must give the full mask 0xFF3F.
    for (int scancode : {27, 29, 225, 40, 82, 81, 80, 79, 20, 8, 12, 14, 13, 15})
        keys[scancode] = 1;
    EXPECT_EQ(held_key_buttons(keys.data()), 0xFF3F) << "every mapped key pressed";
    keys = {};
    keys[27] = keys[15] = 1; // X and L
    // X alone gives 0x8000, the same bit pad button 0 sets later, and L adds 0x0001.
    EXPECT_EQ(held_key_buttons(keys.data()), 0x8001);
    keys[26] = keys[4] = keys[7] = 1; // W, A and D
    // Opposite stick keys cancel to 0 on that axis, while W alone gives y = +1.
    EXPECT_EQ(keyboard_stick(keys.data()).x, 0.0f) << "A and D cancel";
    EXPECT_EQ(keyboard_stick(keys.data()).y, 1.0f) << "W is up";

    struct Row {
        const char* name;
        int axis;
        std::int16_t value;
        std::uint16_t bits;
    };
    // The triggers set 0x2000 only strictly above 16384, and the right stick sets one of the bits
    // 0x0001 to 0x0008 only beyond ±13107; exactly on either threshold nothing is set.
    const Row rows[] = {
        {"left trigger at 16384", 4, 16384, 0},         {"left trigger past 16384", 4, 16385, 0x2000},
        {"right trigger past 16384", 5, 32767, 0x2000}, {"right x at -13107", 2, -13107, 0},
        {"right x below -13107", 2, -13108, 0x0002},    {"right x above 13107", 2, 13108, 0x0001},
        {"right y below -13107", 3, -13108, 0x0008},    {"right y above 13107", 3, 13108, 0x0004},
        {"left stick presses nothing", 0, 32767, 0},
    };
    for (const Row& row : rows) {
        PadReadings readings;
        readings.axes[row.axis] = row.value;
        EXPECT_EQ(sampled_pad_buttons(readings), row.bits) << row.name;
    }
    PadReadings readings;
    // Nine pad buttons together give 0xDF30; the six set in the next block map to nothing.
    for (int button : {0, 1, 6, 9, 10, 11, 12, 13, 14})
        readings.buttons[button] = true;
    EXPECT_EQ(sampled_pad_buttons(readings), 0xDF30) << "the nine mapped buttons";
    readings = {};
    for (int button : {2, 3, 4, 5, 7, 8})
        readings.buttons[button] = true;
    EXPECT_EQ(sampled_pad_buttons(readings), 0) << "X, Y, back, guide and the stick clicks press nothing";
}

// ---- ports ----

TEST_F(input_module, pads_from_start_port_1_and_a_freed_port_reused) {
    InputSettings settings;
    settings.pad_start_port = 1;
    use(settings);
    // Connection messages go to stdout, so they are captured here and compared exactly; other
    // cases capture and discard them to keep test output quiet.
    testing::internal::CaptureStdout();
    plug(10, "first");
    plug(11, "second");
    plug(12, "third");
    plug(13, "fourth");
    disconnect_pad(11);
    plug(14, "fifth");
    // An id that was never connected is ignored: no message is printed and no port changes.
    disconnect_pad(99); // never connected: ignored
    const std::string out = testing::internal::GetCapturedStdout();
    // With pad_start_port 1 the pads take ports 1, 2 and 3; the fourth pad finds no free port and
    // stays idle, and port 2, freed by the second pad, goes to the next pad to connect.
    EXPECT_EQ(out, "Gamepad connected: pad 'first' -> port 1\n"
                   "Gamepad connected: pad 'second' -> port 2\n"
                   "Gamepad connected: pad 'third' -> port 3\n"
                   "Gamepad connected: pad 'fourth' -> no free port (idle)\n"
                   "Gamepad disconnected: second\n"
                   "Gamepad disconnected: port 2 freed\n"
                   "Gamepad connected: pad 'fifth' -> port 2\n");
    // port_of returns −1 for the idle pad, so a freed port goes to the next new pad, not to one
    // already waiting.
    EXPECT_EQ(input_state().pads.port_of(13), -1) << "an idle pad stays idle when a port frees";
    for (std::uint32_t port = 0; port < 4; ++port) {
        // Ports 0 to 3 all report a device here: port 0 without a pad and ports 1 to 3 with the
        // remaining pads; no port reports an accessory.
        EXPECT_EQ(is_port_connected(port).device, 1u) << port;
        EXPECT_EQ(is_port_connected(port).accessory, 0u) << port;
    }
}

TEST_F(input_module, which_ports_count_as_connected) {
    struct Row {
        const char* name;
        std::int32_t forced, ports;
        std::vector<int> pad_ports;    // ports that get a pad, by pad_start_port
        std::array<bool, 5> connected; // ports 0..4
    };
    // Port 0 is always connected; an automatic count adds only ports that hold a pad; ports = N
    // makes ports 0 to N−1 connected and hides pads beyond them; a nonzero forced count overrides
    // both.
    const std::vector<Row> rows = {
        {"automatic, no pads", 0, 0, {}, {true, false, false, false, false}},
        {"automatic, a pad on port 2", 0, 0, {2}, {true, false, true, false, false}},
        {"ports 2, no pads", 0, 2, {}, {true, true, false, false, false}},
        {"ports 2 hides a pad on port 3", 0, 2, {3}, {true, true, false, false, false}},
        {"forced 3 overrides ports 1", 3, 1, {}, {true, true, true, false, false}},
        {"forced 1 overrides a pad on port 1", 1, 0, {1}, {true, false, false, false, false}},
        {"ports 4", 0, 4, {}, {true, true, true, true, false}},
    };
    for (const Row& row : rows) {
        reset_input_state();
        InputSettings settings;
        settings.forced_port_count = row.forced;
        settings.ports = row.ports;
        // Each pad is plugged with pad_start_port set to its target port so that it lands there;
        // stdout is captured only to keep the message quiet.
        for (int port : row.pad_ports) {
            settings.pad_start_port = port;
            use(settings);
            testing::internal::CaptureStdout();
            plug(100 + port);
            testing::internal::GetCapturedStdout();
        }
        use(settings);
        for (std::uint32_t port = 0; port < 5; ++port) {
            EXPECT_EQ(is_port_connected(port).device, row.connected[port] ? 1u : 0u) << row.name << ", port " << port;
            // Sentinel values that a read never produces, so a port that reads as unconnected can
            // be seen to leave its outputs untouched.
            PortReading reading{0xAAAA, 9.0f, 9.0f};
            std::array<std::uint8_t, SDL_NUM_SCANCODES> keys{};
            EXPECT_EQ(read_port(port, keys.data(), 0, reading), row.connected[port]) << row.name << ", port " << port;
            if (!row.connected[port]) {
                EXPECT_EQ(reading.buttons, 0xAAAA) << "outputs untouched: " << row.name;
            }
        }
    }
}

TEST_F(input_module, empty_port_reads_neutral_and_port_0_needs_a_keyboard) {
    InputSettings settings;
    settings.ports = 2;
    use(settings);
    // Port 1 has no pad but counts as connected through ports = 2, so it reads as neutral: no
    // buttons and a centred stick.
    const PortReading reading = read(1);
    EXPECT_EQ(reading.buttons, 0);
    EXPECT_EQ(reading.stick_x, 0.0f);
    EXPECT_EQ(reading.stick_y, 0.0f);
    PortReading untouched{0x1234, 0.5f, 0.5f};
    // Port 0 with a null keyboard array reads as not connected and leaves the output unchanged.
    EXPECT_FALSE(read_port(0, nullptr, 0, untouched));
    EXPECT_EQ(untouched.buttons, 0x1234);
}

TEST_F(input_module, pad_on_port_0_merges_with_keyboard) {
    use({});
    testing::internal::CaptureStdout();
    auto pad = plug(1);
    testing::internal::GetCapturedStdout();
    pad->buttons[0] = true; // A
    // 16384 / 32767 is just over 0.5, and after the 0.15 deadzone (0.5 − 0.15) / 0.85 ≈ 0.41178.
    pad->axes[0] = 16384;   // half right: (0.5 - 0.15) / 0.85 after the deadzone
    // The pad's new readings are sampled here, before the port is read.
    sample_and_publish_pads();
    keyboard[29] = 1; // Z key: B
    keyboard[4] = 1;  // A: full left
    PortReading reading = read(0);
    // Pad button 0 gives 0x8000 and the Z key gives 0x4000; the two sources are ORed into 0xC000.
    EXPECT_EQ(reading.buttons, 0xC000);
    // Keyboard full left (−1) plus the pad's 0.41178 gives about −0.58822.
    EXPECT_NEAR(reading.stick_x, -1.0f + 0.41178f, 1e-4) << "keyboard and pad add";
    keyboard[4] = 0;
    keyboard[7] = 1; // D: full right
    reading = read(0);
    // Keyboard +1 plus pad 0.41178 would be 1.41178, which is clamped to 1.
    EXPECT_EQ(reading.stick_x, 1.0f) << "the sum is clamped";
}

TEST_F(input_module, unplugging_clears_the_port) {
    InputSettings settings;
    settings.pad_start_port = 1;
    settings.ports = 2;
    use(settings);
    testing::internal::CaptureStdout();
    auto pad = plug(5);
    pad->buttons[0] = true;
    pad->axes[0] = 32767;
    sample_and_publish_pads();
    EXPECT_EQ(read(1).buttons, 0x8000);
    disconnect_pad(5);
    testing::internal::GetCapturedStdout();
    // After the disconnect, port 1 still counts as connected through ports = 2 but reads as
    // neutral, with no leftover buttons or stick.
    const PortReading reading = read(1);
    EXPECT_EQ(reading.buttons, 0);
    EXPECT_EQ(reading.stick_x, 0.0f);
}

// ---- latched presses ----

TEST_F(input_module, latched_press_is_seen_exactly_once) {
    InputSettings settings;
    settings.input_latching = true;
    settings.pad_start_port = 1;
    use(settings);
    testing::internal::CaptureStdout();
    auto pad = plug(7);
    testing::internal::GetCapturedStdout();

    // Only press events are sent, and the pad's A is never held in its readings, so any bit the
    // reads see comes from the latch.
    handle_event(key_down(27)); // X: A, pressed and released between reads
    handle_event(pad_button_down(7, 0));
    sample_and_publish_pads(); // the pad's A is already up again
    EXPECT_EQ(read(0).buttons, 0x8000);
    // A latch is cleared by the read that reports it, so the second read on each port sees
    // nothing.
    EXPECT_EQ(read(0).buttons, 0) << "taken by the first read";
    EXPECT_EQ(read(1).buttons, 0x8000);
    EXPECT_EQ(read(1).buttons, 0);

    // Each of these events is filtered before latching: a key repeat, Escape, a stick key, an
    // unmapped pad button and an event from an id that was never connected.
    handle_event(key_down(27, true));
    handle_event(key_down(41));          // Escape is never latched
    handle_event(key_down(26));          // W is a stick key, not a button
    handle_event(pad_button_down(7, 2)); // X on the pad: unmapped
    handle_event(pad_button_down(8, 0)); // unknown pad
    EXPECT_EQ(read(0).buttons, 0) << "repeats, Escape and unmapped keys latch nothing";
    EXPECT_EQ(read(1).buttons, 0);

    pad->buttons[0] = true;
    sample_and_publish_pads();
    // A button held in the sampled readings is reported on every read, unlike a latch, which is
    // reported once.
    EXPECT_EQ(read(1).buttons, 0x8000) << "a held button shows on every read";
    EXPECT_EQ(read(1).buttons, 0x8000);
}

TEST_F(input_module, presses_are_not_latched_with_latching_off) {
    InputSettings settings;
    settings.pad_start_port = 1;
    use(settings);
    testing::internal::CaptureStdout();
    plug(7);
    testing::internal::GetCapturedStdout();
    handle_event(key_down(27));
    handle_event(pad_button_down(7, 0));
    // With input_latching off, press events alone set no bits; only sampled or held state counts.
    EXPECT_EQ(read(0).buttons, 0);
    EXPECT_EQ(read(1).buttons, 0);
}

TEST_F(input_module, unplugging_port_0_pad_keeps_keyboard_latch) {
    InputSettings settings;
    settings.input_latching = true;
    use(settings);
    testing::internal::CaptureStdout();
    plug(3);
    handle_event(key_down(40)); // Return: Start
    handle_event(pad_button_down(3, 1));
    disconnect_pad(3);
    testing::internal::GetCapturedStdout();
    // Both latched presses survive the unplug: the Return key's and the one taken from the pad on
    // port 0 before it went away, giving two bits in 0x5000.
    EXPECT_EQ(read(0).buttons, 0x5000);
}

TEST_F(input_module, captured_mouse_buttons_hold_and_latch) {
    InputSettings settings;
    settings.input_latching = true;
    use(settings);
    // Sets capture directly, because clicks only count as buttons while the mouse is captured.
    input_state().mouse.captured = true;
    handle_event(mouse_button_event(SDL_MOUSEBUTTONDOWN, 1)); // left: Z
    handle_event(mouse_button_event(SDL_MOUSEBUTTONDOWN, 3)); // right: A
    // The left button gives 0x2000 and the right gives 0x8000, both held at the time of the read.
    EXPECT_EQ(read(0).buttons, 0xA000);
    handle_event(mouse_button_event(SDL_MOUSEBUTTONUP, 1));
    handle_event(mouse_button_event(SDL_MOUSEBUTTONUP, 3));
    EXPECT_EQ(read(0).buttons, 0) << "released; the latch was taken already";
    handle_event(mouse_button_event(SDL_MOUSEBUTTONDOWN, 2)); // middle: B
    handle_event(mouse_button_event(SDL_MOUSEBUTTONUP, 2));
    // The middle button is pressed and released between reads, yet still reports 0x4000 once,
    // through the latch.
    EXPECT_EQ(read(0).buttons, 0x4000) << "a click between reads is latched";
}

TEST_F(input_module, mouse_aim_off_ignores_clicks_and_motion_needs_capture) {
    InputSettings settings;
    settings.mouse_aim = false;
    settings.positional = false;
    use(settings);
    // The first read at time 0 sets the base time for the later velocity read.
    read(0, 0);
    handle_event(mouse_button_event(SDL_MOUSEBUTTONDOWN, 1));
    handle_event(mouse_motion(5, 0));
    // With mouse aim off the click does not capture the mouse, so neither the click nor the motion
    // reaches the port.
    EXPECT_FALSE(input_state().mouse.captured);
    const PortReading reading = read(0, 10 * ms);
    EXPECT_EQ(reading.buttons, 0);
    EXPECT_EQ(reading.stick_x, 0.0f);
}

// ---- velocity mode ----

TEST_F(input_module, velocity_mode_deflection) {
    struct Row {
        const char* name;
        int dx, dy;
        std::int64_t interval_ns; // since the previous read; -1: the first read
        float sensitivity;
        bool invert;
        float x, y;
    };
    // Deflection is pixels per second ÷ 500 × sensitivity, clamped to ±1: 5 px in 0.01 s = 500
    // px/s → 1; 5 px in 0.02 s = 250 → 0.5; −1 px in 0.01 s × 2 = −200 → −0.4; a first read uses
    // 1/15 s, so 75 px/s → 0.15; a 2 s gap is capped at 0.25 s, so 25 px gives 100 → 0.2; a zero
    // gap counts as 0.001 s, so 1 px gives 1000 × 0.25 = 250 → 0.5.
    const Row rows[] = {
        {"5 px in 0.01 s is full deflection", 5, 0, 10 * ms, 1.0f, false, 1.0f, 0.0f},
        {"faster still clamps to 1", 50, 0, 10 * ms, 1.0f, false, 1.0f, 0.0f},
        {"250 px/s is half", 0, 5, 20 * ms, 1.0f, false, 0.0f, 0.5f},
        {"inverted y", 0, 5, 20 * ms, 1.0f, true, 0.0f, -0.5f},
        {"sensitivity 2", -1, 0, 10 * ms, 2.0f, false, -0.4f, 0.0f},
        {"first read counts 1/15 s", 5, 0, -1, 1.0f, false, 0.15f, 0.0f},
        {"a long pause counts 0.25 s", 25, 0, 2000 * ms, 1.0f, false, 0.2f, 0.0f},
        {"a short interval counts 0.001 s", 1, 0, 0, 0.25f, false, 0.5f, 0.0f},
    };
    for (const Row& row : rows) {
        reset_input_state();
        InputSettings settings;
        settings.positional = false;
        settings.mouse_sensitivity = row.sensitivity;
        settings.mouse_invert_y = row.invert;
        use(settings);
        const std::int64_t start = 1000 * ms;
        // A negative interval marks the first-read case: no earlier read is made, so the module
        // has no previous time.
        if (row.interval_ns >= 0) read(0, start);
        input_state().mouse.captured = true;
        handle_event(mouse_motion(row.dx, row.dy));
        // The max turns the −1 marker into 0, so the first-read row reads at start.
        const PortReading reading = read(0, start + std::max<std::int64_t>(row.interval_ns, 0));
        EXPECT_NEAR(reading.stick_x, row.x, 1e-5) << row.name;
        EXPECT_NEAR(reading.stick_y, row.y, 1e-5) << row.name;
        // A read 20 ms later with no new motion must give 0, because each motion event is used by
        // only one read.
        const PortReading next = read(0, start + 20 * ms + std::max<std::int64_t>(row.interval_ns, 0));
        EXPECT_EQ(next.stick_x, 0.0f) << "motion is taken once: " << row.name;
    }
}

// ---- positional mode ----

TEST(input_positional_aim, stick_value_table) {
    struct Row {
        float error;
        int units;
    };
    // Aim error against the stick value it becomes: errors below 1 give 0; the value steps up
    // through 9 at 1, 12 at 2, 33 at 9 and 35 at 10, reaches 80 at 20 and stays there beyond;
    // negative errors mirror the positive ones.
    const Row rows[] = {{0.0f, 0},   {0.9f, 0},   {1.0f, 9},   {1.99f, 9},  {2.0f, 12},  {9.0f, 33},   {10.0f, 35},
                        {13.0f, 44}, {19.5f, 62}, {20.0f, 80}, {25.0f, 80}, {-1.0f, -9}, {-25.0f, -80}};
    for (const Row& row : rows) {
        MouseAimState state;
        // Passed as the aim snapshot with a nonzero update word and the aiming mode word, so the
        // error is steered on from the first call with no settle.
        const cvrecomp::renderer::AimStateSnapshot aim{0, 0, 1, aiming_mode_word};
        const MouseAimSettings settings{1.0f, false, 240}; // one pixel is one reticle unit
        const StickPosition stick = positional_deflection(state, 0, row.error, 0.0f, aim, {}, settings);
        EXPECT_EQ(console_units(stick.x), row.units) << "error " << row.error;
        // The output sits half a unit above the table value, (|units| + 0.5) / 127, so truncating
        // it in console_units lands exactly on the table value; for 9 that is 9.5 / 127 × 127 =
        // 9.5, truncated to 9.
        const float expected = row.units == 0 ? 0.0f : std::copysign((std::abs(row.units) + 0.5f) / 127.0f, row.error);
        EXPECT_FLOAT_EQ(stick.x, expected) << "error " << row.error;
    }
}

// One aiming game: reticle at (aim_x, aim_y), the update word bumped at
// every step unless frozen.
class PositionalAim : public ::testing::Test {
protected:
    // A read without motion: the target starts on the reticle.
    void settle(std::int64_t at_ms = 0) { step(at_ms, 0.0f, 0.0f); }
    // Bumps the update word unless told not to, so freshness can be tested; at_ms is turned into
    // nanoseconds for the clock.
    StickPosition step(std::int64_t at_ms, float dx, float dy, bool bump = true, std::int32_t mode = aiming_mode_word) {
        if (bump) ++aim.aim_update;
        aim.current_mode = mode;
        return positional_deflection(state, at_ms * ms, dx, dy, aim, rails, settings);
    }
    MouseAimState state;
    cvrecomp::renderer::AimStateSnapshot aim{};
    cvrecomp::renderer::AimRails rails{};
    MouseAimSettings settings{1.0f, false, 240};
};

using input_positional = PositionalAim;

TEST_F(input_positional, closes_the_loop_on_the_reticle) {
    settle();
    // After settle the target sits on the reticle at 0; 5 px moves it to 5, error 5, which gives
    // 21 units.
    EXPECT_EQ(console_units(step(10, 5.0f, 0.0f).x), 21);
    aim.aim_x = 3; // the game moved the reticle towards the target
    // The reticle is now at 3 while the target stays at 5, so the error is 2, which gives 12
    // units.
    EXPECT_EQ(console_units(step(100, 0.0f, 0.0f).x), 12) << "target kept without new motion";
    aim.aim_x = 5;
    EXPECT_EQ(console_units(step(200, 0.0f, 0.0f).x), 0) << "on target";
}

TEST_F(input_positional, window_height_and_sensitivity_scale_pixels) {
    // Pixels are scaled by 240 / height × sensitivity: 240 / 480 × 2 = 1, so 10 px is error 10,
    // which gives 35 units.
    settings = {2.0f, false, 480}; // 240 / 480 x 2: one pixel is one unit
    settle();
    EXPECT_EQ(console_units(step(10, 10.0f, 0.0f).x), 35);
    state = {};
    // Height 0 is treated as 720, so 240 / 720 = 1/3 and 30 px again gives error 10.
    settings = {1.0f, false, 0}; // unknown height counts as 720
    settle();
    EXPECT_EQ(console_units(step(10, 30.0f, 0.0f).x), 35);
}

TEST_F(input_positional, vertical_and_inverted) {
    settle();
    // Downward motion of 5 px gives +21, and invert_y flips the sign to −21.
    EXPECT_EQ(console_units(step(10, 0.0f, 5.0f).y), 21);
    state = {};
    settings.invert_y = true;
    settle();
    EXPECT_EQ(console_units(step(10, 0.0f, 5.0f).y), -21);
}

TEST_F(input_positional, target_stays_within_the_rails) {
    aim.aim_x = 120;
    settle();
    // 120 + 50 = 170 is clamped to 128 by the default rails, so the error is 8, which gives 30
    // units.
    EXPECT_EQ(console_units(step(10, 50.0f, 0.0f).x), 30) << "target 128, error 8";
    state = {};
    // Rails of 170 and 100 clamp the target to x 170 and y −100: x error 50 gives the top value
    // 80, and y error −100 − (−95) = −5 gives −21.
    rails = {170, 100, 42};
    aim.aim_y = -95;
    settle();
    const StickPosition wide = step(10, 100.0f, -50.0f);
    EXPECT_EQ(console_units(wide.x), 80) << "target 170, error 50";
    EXPECT_EQ(console_units(wide.y), -21) << "target -100, error -5";
}

TEST_F(input_positional, snaps_to_the_reticle_when_not_steering) {
    aim.aim_x = 7;
    {
        SCOPED_TRACE("not the aiming mode word");
        // Outside the aiming mode word the target snaps to the reticle at 7 and the stick stays
        // centred, whatever the motion.
        EXPECT_EQ(step(0, 10.0f, 0.0f, true, 0).x, 0.0f);
        EXPECT_EQ(state.target_x, 7.0f);
    }
    {
        SCOPED_TRACE("the update word frozen for more than 0.25 s");
        state = {};
        settle();
        step(10, 10.0f, 0.0f);
        // The last bump was at 10 ms; at 260 ms it is exactly 0.25 s old and still fresh, so
        // target 18 against reticle 7 gives error 11, or 38 units; one ms later the target snaps
        // back to the reticle.
        EXPECT_EQ(console_units(step(260, 1.0f, 0.0f, false).x), 38) << "0.25 s is still fresh: error 11";
        EXPECT_EQ(step(261, 1.0f, 0.0f, false).x, 0.0f);
        EXPECT_EQ(state.target_x, 7.0f);
    }
    {
        SCOPED_TRACE("the mouse still for more than 1 s");
        state = {};
        settle();
        step(10, 10.0f, 0.0f);
        // The last motion was at 10 ms; at 1010 ms, 1 s later, target 17 is still kept (error 10,
        // 35 units); at 1011 it snaps back to 7, and new motion steers from there, 8 − 7 = 1,
        // which gives 9 units.
        EXPECT_EQ(console_units(step(1010, 0.0f, 0.0f).x), 35) << "1 s is still recent: error 10";
        EXPECT_EQ(step(1011, 0.0f, 0.0f).x, 0.0f);
        EXPECT_EQ(console_units(step(1100, 1.0f, 0.0f).x), 9) << "steers from the reticle again";
    }
    {
        SCOPED_TRACE("the update word never changed");
        state = {};
        aim.aim_update = 0;
        // An update word of 0 that was never bumped counts as not aiming, so the stick stays
        // centred.
        EXPECT_EQ(step(0, 10.0f, 0.0f, false).x, 0.0f);
    }
}

// ---- no NaN reaches the game ----

TEST_F(input_module, outputs_stay_finite_with_nan_settings_and_motion) {
    for (const bool positional : {false, true}) {
        reset_input_state();
        InputSettings settings;
        settings.positional = positional;
        // NaN in every stick and mouse setting, together with real pad axes and motion, checked in
        // both mouse modes at three read times.
        settings.stick_deadzone = nan_value;
        settings.stick_curve = nan_value;
        settings.stick_sensitivity = nan_value;
        settings.mouse_sensitivity = nan_value;
        use(settings);
        testing::internal::CaptureStdout();
        auto pad = plug(1);
        testing::internal::GetCapturedStdout();
        pad->axes[0] = 20000;
        pad->axes[1] = -20000;
        sample_and_publish_pads();
        input_state().mouse.captured = true;
        handle_event(mouse_motion(3, -4));
        for (std::int64_t at : {0 * ms, 5 * ms, 500 * ms}) {
            const PortReading reading = read(0, at);
            EXPECT_TRUE(std::isfinite(reading.stick_x) && std::isfinite(reading.stick_y))
                << (positional ? "positional" : "velocity") << " at " << at;
        }
    }
    MouseAimState state;
    // NaN motion cannot move the target: it falls back to the reticle at 0 and the stick stays
    // centred.
    const StickPosition aimed =
        positional_deflection(state, 0, nan_value, nan_value, {0, 0, 1, aiming_mode_word}, {}, {1.0f, false, 240});
    EXPECT_EQ(aimed.x, 0.0f);
    EXPECT_EQ(aimed.y, 0.0f);
    EXPECT_EQ(state.target_x, 0.0f) << "a NaN target falls back to the reticle";
    // clamp_unit maps NaN to 0.
    EXPECT_EQ(clamp_unit(nan_value), 0.0f);
}

} // namespace
