// Controller, rumble-pak and audio services against fake program callbacks.

#include "drummet/guest_memory.h"
#include "guest_bounds.h"
#include "own_process.h"
#include "recomp.h"
#include "sorvath/controller_audio.h"
#include "sorvath/events.h"
#include "sorvath/lib_replacements.h"
#include "sorvath/message_queues.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <optional>
#include <vector>

namespace {

using sorvath::ControllerReadRecord;
using sorvath::ControllerStatusLayout;
using sorvath::RumblePakHandleLayout;

// Guest addresses the cases hand to the services, all in the 0x80000000 window that sign_extend_32
// maps into rdram; the status array holds four 4-byte port records, which is why SetUp marks 16
// bytes from here.
constexpr std::uint32_t status_array = 0x80100000;
constexpr std::uint32_t pad_queue = 0x80100100;
constexpr std::uint32_t rumble_handle = 0x80100200;
constexpr std::uint32_t si_queue = 0x80100400;
constexpr std::uint32_t si_slots = 0x80100500;
// Lies 0x200000 into the window, so a queued buffer must point at rdram + 0x200000, as
// buffers_below_two_bytes_queue_nothing checks.
constexpr std::uint32_t audio_buffer = 0x80200000;
// Each record as the helpers below read it: buttons as a 16-bit word at offset 0, stick x and y as
// signed bytes at 2 and 3, and the error byte at 4 (0 answering, 8 no response); the four records
// make up the 24 bytes nothing_is_written_before_init marks.
constexpr std::uint32_t game_pads = 0x80100600; // the game's four 6-byte pad records

// One pad's answer as get_input hands it back; the sticks are floats that the services scale to
// signed bytes.
struct PadInput {
    std::uint16_t buttons = 0;
    float stick_x = 0.0f;
    float stick_y = 0.0f;
};

// What the fake program reports and what it was asked.
struct FakeProgram {
    // Indexed by port; the first field is the device kind (1 a controller) and the second the
    // accessory (1 a rumble pak), as the rumble rows use them.
    std::array<sorvath::ConnectedDeviceInfo, 4> devices{};
    // An empty entry makes get_input fail for that port, as a pad that has gone away would.
    std::array<std::optional<PadInput>, 4> inputs{};
    int polls = 0;
    // Every set_rumble call in order, as (port, on).
    std::vector<std::pair<std::uint32_t, bool>> rumbles;
    // Pointer and sample count of every queue_samples call; the count is in 16-bit samples, not
    // bytes.
    std::vector<std::pair<std::int16_t*, std::size_t>> queued;
    std::uint32_t frames_remaining = 0;
    std::vector<std::uint32_t> frequencies;
};
// The callbacks are plain function pointers with no context, so their state must live here; each
// fixture's SetUp resets it so no case sees another's calls.
FakeProgram program;

// Counts polls, so a case can tell a controller read, which polls once, from a status query, which
// does not.
void poll_input() { ++program.polls; }
// port indexes four-entry arrays, so it must be below 4.
bool get_input(std::uint32_t port, std::uint16_t* buttons, float* stick_x, float* stick_y) {
    if (!program.inputs[port]) {
        // A host pad may leave junk in the outputs when it fails.
        *buttons = 0xFFFF;
        *stick_x = *stick_y = 1.0f;
        return false;
    }
    *buttons = program.inputs[port]->buttons;
    *stick_x = program.inputs[port]->stick_x;
    *stick_y = program.inputs[port]->stick_y;
    return true;
}
void set_rumble(std::uint32_t port, bool on) { program.rumbles.emplace_back(port, on); }
sorvath::ConnectedDeviceInfo device_info(std::uint32_t port) { return program.devices[port]; }

// The pointer is kept, not the samples, so a case can check where in rdram the buffer was taken
// from.
void queue_samples(std::int16_t* samples, std::size_t count) { program.queued.emplace_back(samples, count); }
std::uint32_t frames_remaining() { return program.frames_remaining; }
void set_frequency(std::uint32_t rate) { program.frequencies.push_back(rate); }

// Aggregate-initialized in the member order of InputCallbacks; an empty set, {}, stands for no
// callbacks at all.
constexpr sorvath::InputCallbacks fake_input{poll_input, get_input, set_rumble, device_info};
constexpr sorvath::AudioCallbacks fake_audio{queue_samples, frames_remaining, set_frequency};

constexpr sorvath::ConnectedDeviceInfo controller{1, 0};
constexpr sorvath::ConnectedDeviceInfo controller_with_rumble_pak{1, 1};

// Reserves guest memory for each case; SetUp checks the reservation first, since every helper
// below writes through rdram.
struct controller_services : ::testing::Test {
    drummet::GuestMemory memory = drummet::GuestMemory::reserve();
    std::uint8_t* rdram = nullptr;

    void SetUp() override {
        ASSERT_TRUE(memory);
        rdram = memory.rdram();
        // Reset before the callbacks are cleared, so no case inherits another's devices, inputs or
        // recorded calls.
        program = {};
        // The services keep the callbacks a previous case registered.
        sorvath::set_input_callbacks({});
        // Marks every status byte, so fields the services must leave alone show.
        for (std::uint32_t n = 0; n < 16; ++n)
            mem_u8(rdram, sign_extend_32(status_array + n)) = 0xEE;
    }

    // Port records are 4 bytes apart, so port 2's type lies at status_array + 8 +
    // ControllerStatusLayout::type.
    std::uint16_t status_type(std::uint32_t port) {
        return mem_u16(rdram, sign_extend_32(status_array + 4 * port + ControllerStatusLayout::type));
    }
    std::uint8_t status_byte(std::uint32_t port, std::uint32_t field) {
        return mem_u8(rdram, sign_extend_32(status_array + 4 * port + field));
    }
    // The game's read of its pad records, through the library replacement.
    void game_reads_pads() {
        // a0 (r4) carries the records' address, as the game passes the replacement its first
        // argument.
        GuestContext ctx;
        init_guest_context(&ctx);
        ctx.r4 = sign_extend_32(game_pads);
        osContGetReadData_recomp(rdram, &ctx);
    }
    std::uint8_t pad_byte(std::uint32_t port, std::uint32_t offset) {
        return mem_u8(rdram, sign_extend_32(game_pads + 6 * port + offset));
    }
    std::uint16_t pad_buttons(std::uint32_t port) { return mem_u16(rdram, sign_extend_32(game_pads + 6 * port)); }
    std::int8_t pad_stick(std::uint32_t port, std::uint32_t axis) {
        return mem_s8(rdram, sign_extend_32(game_pads + 6 * port + 2 + axis));
    }

    // The bit pattern starts at 0xFF so a service that never writes it shows; ports 0 and 1
    // connected give 0x03.
    std::uint8_t init_controllers() {
        std::uint8_t bit_pattern = 0xFF;
        EXPECT_EQ(sorvath::init_controllers(rdram, pad_queue, &bit_pattern, status_array), 0);
        return bit_pattern;
    }
};

TEST_F(controller_services, init_reports_the_connected_ports) {
    program.devices = {controller, controller_with_rumble_pak, {}, {}};
    sorvath::set_input_callbacks(fake_input);
    EXPECT_EQ(init_controllers(), 0x03);

    // Type 5 for a controller; the status byte is 1 only where a rumble pak is plugged in, and
    // absent ports get error 8.
    EXPECT_EQ(status_type(0), 5);
    EXPECT_EQ(status_byte(0, ControllerStatusLayout::status), 0);
    EXPECT_EQ(status_byte(0, ControllerStatusLayout::error), 0);
    EXPECT_EQ(status_type(1), 5);
    EXPECT_EQ(status_byte(1, ControllerStatusLayout::status), 1);
    EXPECT_EQ(status_byte(1, ControllerStatusLayout::error), 0);
    for (std::uint32_t port : {2u, 3u}) {
        SCOPED_TRACE(::testing::Message() << "port " << port);
        EXPECT_EQ(status_byte(port, ControllerStatusLayout::error), 8);
        EXPECT_EQ(status_type(port), 0xEEEE) << "type of an absent port is left alone";
        EXPECT_EQ(status_byte(port, ControllerStatusLayout::status), 0xEE) << "status of an absent port is left alone";
    }

    // A later status query sees changes; another kind of device has type 0.
    program.devices[1] = {};
    // Device kind 2: such a port answers (error 0) but reports type 0.
    program.devices[2] = {2, 0};
    sorvath::get_controller_status(rdram, status_array);
    EXPECT_EQ(status_byte(1, ControllerStatusLayout::error), 8);
    EXPECT_EQ(status_type(2), 0);
    EXPECT_EQ(status_byte(2, ControllerStatusLayout::status), 0);
    EXPECT_EQ(status_byte(2, ControllerStatusLayout::error), 0);
}

// With no callbacks set, the services treat every port as absent: bit pattern 0, error 8, and zero
// buttons and sticks.
TEST_F(controller_services, without_input_callbacks_every_port_is_silent) {
    EXPECT_EQ(init_controllers(), 0);
    for (std::uint32_t port = 0; port < 4; ++port) {
        EXPECT_EQ(status_byte(port, ControllerStatusLayout::error), 8) << "port " << port;
    }
    std::array<ControllerReadRecord, 4> records;
    // 0x5A fills the records so that any field the read leaves unwritten fails the checks below.
    std::memset(records.data(), 0x5A, sizeof records);
    sorvath::read_controllers(records);
    for (std::uint32_t port = 0; port < 4; ++port) {
        SCOPED_TRACE(::testing::Message() << "port " << port);
        EXPECT_EQ(records[port].error, 8);
        EXPECT_EQ(records[port].buttons, 0);
        EXPECT_EQ(records[port].stick_x, 0);
        EXPECT_EQ(records[port].stick_y, 0);
    }
}

// The controllers are initialised once per process, and for good: the state
// before that exists only in a process of its own.
TEST_F(controller_services, nothing_is_written_before_init) {
    own_process::run([&] {
        // Devices, inputs and callbacks are all ready, so only the missing init_controllers call
        // can explain why every byte stays as marked.
        program.devices.fill(controller);
        program.inputs.fill(PadInput{0x8000, 1.0f, 1.0f});
        sorvath::set_input_callbacks(fake_input);

        std::array<ControllerReadRecord, 4> records;
        std::memset(records.data(), 0x5A, sizeof records);
        sorvath::read_controllers(records);
        std::array<ControllerReadRecord, 4> unchanged;
        std::memset(unchanged.data(), 0x5A, sizeof unchanged);
        EXPECT_EQ(std::memcmp(records.data(), unchanged.data(), sizeof records), 0);

        sorvath::get_controller_status(rdram, status_array);
        for (std::uint32_t n = 0; n < 16; ++n)
            EXPECT_EQ(status_byte(0, n), 0xEE) << "status byte " << n;

        for (std::uint32_t n = 0; n < 24; ++n) mem_u8(rdram, sign_extend_32(game_pads + n)) = 0xEE;
        game_reads_pads();
        for (std::uint32_t n = 0; n < 24; ++n) EXPECT_EQ(pad_byte(0, n), 0xEE) << "pad byte " << n;
    });
}

// Each axis is multiplied by 127 and truncated toward zero: 0.5 gives 63.5, read as 63; values
// past ±1 clamp to ±127 and NaN reads as 0.
TEST_F(controller_services, read_scales_sticks_by_127_toward_zero) {
    struct Row {
        float stick;
        std::int8_t expected;
    };
    const Row rows[] = {
        {1.0f, 127},        {-1.0f, -127}, {0.5f, 63},    {-0.5f, -63},    {0.0f, 0},
        {std::nanf(""), 0}, {2.0f, 127},   {-2.0f, -127}, {INFINITY, 127},
    };
    sorvath::set_input_callbacks(fake_input);
    init_controllers();
    for (const Row& row : rows) {
        SCOPED_TRACE(::testing::Message() << "stick " << row.stick);
        // The y axis gets the negated value, so it must read the negated result; a negated NaN is
        // still NaN and reads 0.
        program.inputs[2] = PadInput{0x1234, row.stick, -row.stick};
        std::array<ControllerReadRecord, 4> records{};
        sorvath::read_controllers(records);
        EXPECT_EQ(records[2].error, 0);
        EXPECT_EQ(records[2].buttons, 0x1234);
        EXPECT_EQ(records[2].stick_x, row.expected);
        EXPECT_EQ(records[2].stick_y, std::isnan(row.stick) ? 0 : -row.expected);
    }
}

// What the game sees of a pad that goes away while buttons are held: its own
// record says no response and holds nothing, though the host pad left junk
// in its outputs; the pad that still answers reads on.
TEST_F(controller_services, controller_silent_pad_reads_as_gone_in_the_game_record) {
    program.inputs[0] = PadInput{0x8000, 1.0f, -1.0f};
    program.inputs[1] = PadInput{0x0010, 0.5f, 0.0f};
    sorvath::set_input_callbacks(fake_input);
    init_controllers();
    game_reads_pads();
    // Error byte 0: the pad answered, with full right on the stick reading 127.
    ASSERT_EQ(pad_byte(0, 4), 0);
    ASSERT_EQ(pad_buttons(0), 0x8000);
    ASSERT_EQ(pad_stick(0, 0), 127);

    // get_input now fails and writes 0xFFFF and 1.0, yet the record must show error 8 with zero
    // buttons and sticks.
    program.inputs[0].reset();
    game_reads_pads();
    EXPECT_EQ(pad_byte(0, 4), 8);
    EXPECT_EQ(pad_buttons(0), 0);
    EXPECT_EQ(pad_stick(0, 0), 0);
    EXPECT_EQ(pad_stick(0, 1), 0);
    EXPECT_EQ(pad_byte(1, 4), 0);
    EXPECT_EQ(pad_buttons(1), 0x0010);
    EXPECT_EQ(pad_stick(1, 0), 63);

    // Back again: the record answers once more.
    program.inputs[0] = PadInput{0x0001, 0.0f, 0.0f};
    game_reads_pads();
    EXPECT_EQ(pad_byte(0, 4), 0);
    EXPECT_EQ(pad_buttons(0), 0x0001);
}

// Both starts post the SI event's message, but only the read polls the pads; the messages reach
// the queue only when deliver_external_messages runs.
TEST_F(controller_services, start_calls_post_the_si_message) {
    // A host reference into rdram, so the case can read the queue's count directly after delivery.
    OSMesgQueue& queue = *reinterpret_cast<OSMesgQueue*>(rdram + guest_offset(sign_extend_32(si_queue)));
    // An empty queue whose 8 message slots start at si_slots, where the two posted 0x51 messages
    // must land 4 bytes apart.
    queue = {0, 0, 0, 0, 8, static_cast<std::int32_t>(si_slots)};
    sorvath::set_event_message(sorvath::event_si, si_queue, 0x51);
    sorvath::set_input_callbacks(fake_input);

    EXPECT_EQ(sorvath::start_controller_query(pad_queue), 0);
    EXPECT_EQ(program.polls, 0);
    EXPECT_EQ(sorvath::start_controller_read(pad_queue), 0);
    EXPECT_EQ(program.polls, 1);

    sorvath::deliver_external_messages(rdram);
    ASSERT_EQ(queue.valid_count, 2);
    EXPECT_EQ(mem_u32(rdram, sign_extend_32(si_slots)), 0x51u);
    EXPECT_EQ(mem_u32(rdram, sign_extend_32(si_slots + 4)), 0x51u);
}

// init_result is what init_rumble_pak returns; status is what it writes into the handle's status
// field.
struct RumbleRow {
    const char* name;
    sorvath::ConnectedDeviceInfo device;
    std::int32_t init_result;
    std::int32_t status;
};
// Only a controller with a rumble pak succeeds (0, status 8); a bare controller gives 1, no
// controller gives 4, and a controller with another accessory gives 11.
constexpr RumbleRow rumble_rows[] = {
    {"controller without accessory", controller, 1, 0},
    {"nothing connected", {}, 4, 0},
    {"another device with a rumble pak", {2, 1}, 4, 0},
    {"controller with another accessory", {1, 2}, 11, 0},
    {"controller with a rumble pak", controller_with_rumble_pak, 0, 8},
};

TEST_F(controller_services, rumble_pak_init_reports_the_accessory) {
    sorvath::set_input_callbacks(fake_input);
    for (const RumbleRow& row : rumble_rows) {
        SCOPED_TRACE(row.name);
        program.devices[3] = row.device;
        program.rumbles.clear();
        // Preset so the check shows the status field is overwritten on every outcome, with 0 on
        // each failure.
        mem_s32(rdram, sign_extend_32(rumble_handle)) = 0x7F; // a previous handle's status
        EXPECT_EQ(sorvath::init_rumble_pak(rdram, pad_queue, rumble_handle, 3), row.init_result);

        const gpr handle = sign_extend_32(rumble_handle);
        EXPECT_EQ(mem_s32(rdram, handle + RumblePakHandleLayout::status), row.status);
        EXPECT_EQ(mem_u32(rdram, handle + RumblePakHandleLayout::queue), pad_queue);
        EXPECT_EQ(mem_s32(rdram, handle + RumblePakHandleLayout::channel), 3);
        EXPECT_EQ(mem_u8(rdram, handle + RumblePakHandleLayout::active_bank), 0xFF);

        const bool ready = row.init_result == 0;
        // A ready handle forwards each access to set_rumble on the handle's channel, here 3, and
        // returns 0; any other handle returns 5 and calls nothing.
        EXPECT_EQ(sorvath::access_rumble_pak(rdram, rumble_handle, 1), ready ? 0 : 5);
        EXPECT_EQ(sorvath::access_rumble_pak(rdram, rumble_handle, 0), ready ? 0 : 5);
        using Calls = std::vector<std::pair<std::uint32_t, bool>>;
        const Calls expected = ready ? Calls{{3, true}, {3, false}} : Calls{};
        EXPECT_EQ(program.rumbles, expected);
    }
}

TEST_F(controller_services, rumble_pak_without_input_callbacks_is_absent) {
    EXPECT_EQ(sorvath::init_rumble_pak(rdram, pad_queue, rumble_handle, 0), 4);
    EXPECT_EQ(sorvath::access_rumble_pak(rdram, rumble_handle, 1), 5);
}

// Clears the audio callbacks each case; these cases reserve guest memory only where they need it.
struct controller_audio : ::testing::Test {
    void SetUp() override {
        program = {};
        sorvath::set_audio_callbacks({});
    }
};

// A byte count below 2 holds no whole 16-bit sample; 7 bytes queue 3 samples, the odd byte
// dropped.
TEST_F(controller_audio, buffers_below_two_bytes_queue_nothing) {
    drummet::GuestMemory memory = drummet::GuestMemory::reserve();
    ASSERT_TRUE(memory);
    sorvath::set_audio_callbacks(fake_audio);
    for (std::uint32_t bytes : {0u, 1u})
        sorvath::queue_ai_buffer(memory.rdram(), audio_buffer, bytes);
    EXPECT_TRUE(program.queued.empty());

    sorvath::queue_ai_buffer(memory.rdram(), audio_buffer, 7);
    ASSERT_EQ(program.queued.size(), 1u);
    EXPECT_EQ(reinterpret_cast<std::uint8_t*>(program.queued[0].first), memory.rdram() + 0x200000);
    EXPECT_EQ(program.queued[0].second, 3u);
}

// The result is frames × 4 bytes less a lead of rate / 60 bytes, floored at 0: at 32000 Hz the
// lead is 533, so 1000 frames give 4000 − 533 = 3467.
TEST_F(controller_audio, remaining_bytes_keep_a_lead_of_a_sixtieth_of_the_rate) {
    struct Row {
        std::uint32_t rate, frames, expected;
    };
    constexpr Row rows[] = {
        {32000, 1000, 3467}, // 4000 - 533
        {32000, 100, 0},     // 400 is below the lead
        {48000, 200, 0},     // exactly the lead
        {48000, 201, 4},
    };
    sorvath::set_audio_callbacks(fake_audio);
    for (const Row& row : rows) {
        SCOPED_TRACE(::testing::Message() << row.rate << " Hz, " << row.frames << " frames");
        sorvath::set_ai_frequency(row.rate);
        program.frames_remaining = row.frames;
        EXPECT_EQ(sorvath::get_ai_remaining_bytes(), row.expected);
    }
    // Each call forwards its rate to the program, a repeated rate included.
    EXPECT_EQ(program.frequencies, (std::vector<std::uint32_t>{32000, 32000, 48000, 48000}));
}

// The rate before the game sets one, and the 100 bytes assumed at it, are
// the state of a process in which no case has set a rate yet.
TEST_F(controller_audio, rate_is_48000_until_the_game_sets_one) {
    // In a fresh process the rate is 48000, whose lead is 800 bytes: 1000 frames give 4000 − 800 =
    // 3200.
    own_process::run([&] {
        sorvath::set_audio_callbacks(fake_audio);
        program.frames_remaining = 1000;
        EXPECT_EQ(sorvath::get_ai_remaining_bytes(), 3200u); // 4000 - 800

        sorvath::set_ai_frequency(32000);
        // init_audio sets the rate back to 48000 and reports it, so the 32000 set just before no
        // longer counts.
        sorvath::init_audio();
        EXPECT_EQ(sorvath::get_ai_remaining_bytes(), 3200u);
        EXPECT_EQ(program.frequencies, (std::vector<std::uint32_t>{32000, 48000}));
    });
}

// At the rate of a fresh process, too.
TEST_F(controller_audio, without_callbacks_100_bytes_are_assumed) {
    own_process::run([&] {
        // Without callbacks, 100 remaining bytes are assumed, less the lead: 800 at 48000 Hz
        // leaves 0, and 50 at 3000 Hz leaves 50.
        EXPECT_EQ(sorvath::get_ai_remaining_bytes(), 0u); // 48000 Hz: 100 < 800
        sorvath::set_ai_frequency(3000);
        EXPECT_EQ(sorvath::get_ai_remaining_bytes(), 50u); // 100 - 50
    });
}

// Addresses from 0x80000000 to 0xBFFFFFFF keep their low 29 bits; any address outside that range
// is returned unchanged.
TEST(controller_address, virtual_to_physical_masks_kseg0_and_kseg1_only) {
    struct Row {
        std::uint32_t address, physical;
    };
    constexpr Row rows[] = {
        {0x80000000, 0x00000000}, {0x80123456, 0x00123456}, {0x9FFFFFFF, 0x1FFFFFFF}, {0xA0000000, 0x00000000},
        {0xA0400010, 0x00400010}, {0xBFFFFFFF, 0x1FFFFFFF}, {0x00001234, 0x00001234}, {0x7FFFFFFF, 0x7FFFFFFF},
        {0xC0000000, 0xC0000000}, {0xFFFFFFFF, 0xFFFFFFFF},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(sorvath::virtual_to_physical(row.address), row.physical) << std::hex << "0x" << row.address;
    }
}

} // namespace

// --- Guest-supplied addresses and lengths -------------------------------------

namespace {

using namespace guest_bounds;

// The source unit a refusal message must name, passed to refusal() with the refusing function.
constexpr const char* services_unit = "Veltrane/Sorvath/src/controller_audio";

// Plants canaries across guest memory before each case, so a write outside a record shows up later
// in canary_line.
struct GuestBounds : ::testing::Test {
    drummet::GuestMemory memory = drummet::GuestMemory::reserve();
    std::uint8_t* rdram = memory.rdram();

    void SetUp() override {
        ASSERT_TRUE(memory);
        program = {};
        plant_canaries(rdram);
    }
};

// Reads every byte it is handed, so that a span reaching past guest memory faults.
void reading_queue_samples(std::int16_t* samples, std::size_t count) {
    // Storing the sum keeps the loop's reads observable rather than dead.
    std::uint32_t sum = 0;
    for (std::size_t i = 0; i < count; ++i)
        sum += static_cast<std::uint16_t>(samples[i]);
    program.frames_remaining = sum;
    program.queued.emplace_back(samples, count);
}

// Exactly one outcome per row: accepted with samples queued, refused for its range, or refused by
// whole_text for alignment or length.
struct AudioRow {
    std::uint32_t buffer, byte_count;
    std::size_t samples;    // a legal row: the samples queued
    const char* range;      // refused for its range
    const char* whole_text; // refused for its length
};

// clang-format off
constexpr AudioRow audio_rows[] = {
    {0x9FFFFFFC, 4, 2, nullptr, nullptr},
    {0x9FFFFFFE, 3, 1, nullptr, nullptr},
    {0x9FFC0002, 0x3FFFF, 0x1FFFF, nullptr, nullptr},
    {0x9FFFFFFC, 8, 0, "address 0x9FFFFFFC, size 0x00000008", nullptr},
    {0x9FFC0004, 0x3FFFF, 0, "address 0x9FFC0004, size 0x0003FFFE", nullptr},
    {0x7FFFFFFF, 2, 0, "address 0x7FFFFFFF, size 0x00000002", nullptr},
    {0xFFFFFFFF, 0x100, 0, "address 0xFFFFFFFF, size 0x00000100", nullptr},
    // The program reads 16-bit samples, which an odd address would misalign.
    {0x80000001, 4, 0, nullptr, "Audio buffer misaligned: address 0x80000001, alignment 2"},
    {0x80000000, 0x40000, 0, nullptr, "Audio buffer at 0x80000000 of 0x00040000 bytes is longer than the audio "
                                      "interface plays (at most 0x3FFFF bytes)"},
    {0x80000000, 0x80000000, 0, nullptr, "Audio buffer at 0x80000000 of 0x80000000 bytes is longer than the audio "
                                         "interface plays (at most 0x3FFFF bytes)"},
    {0x90000000, 0xFFFFFFFE, 0, nullptr, "Audio buffer at 0x90000000 of 0xFFFFFFFE bytes is longer than the audio "
                                         "interface plays (at most 0x3FFFF bytes)"},
};
// clang-format on

TEST_F(GuestBounds, guest_bounds_ai_buffer_span) {
    // The threadsafe style re-runs the test binary for each death test instead of forking this
    // process.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The reading callback makes a legal span that reached past guest memory fault rather than
    // pass.
    sorvath::set_audio_callbacks({reading_queue_samples, frames_remaining, set_frequency});
    for (const AudioRow& row : audio_rows) {
        SCOPED_TRACE(::testing::Message() << std::hex << "0x" << row.buffer << ", 0x" << row.byte_count << " bytes");
        // A legal buffer must be taken at rdram + (buffer − 0x80000000); 0x9FFC0002 with 0x3FFFF
        // bytes reads 0x1FFFF samples that end exactly at 0xA0000000.
        if (row.range == nullptr && row.whole_text == nullptr) {
            program.queued.clear();
            sorvath::queue_ai_buffer(rdram, row.buffer, row.byte_count);
            ASSERT_EQ(program.queued.size(), 1u);
            EXPECT_EQ(reinterpret_cast<std::uint8_t*>(program.queued[0].first), rdram + (row.buffer - 0x80000000));
            EXPECT_EQ(program.queued[0].second, row.samples);
            continue;
        }
        // Range refusals are wrapped by outside() with the span actually read, so 0x3FFFF bytes at
        // 0x9FFC0004 report size 0x3FFFE, the even part.
        const std::string text = row.range != nullptr ? outside("Audio buffer", row.range) : row.whole_text;
        // Each refused call must end the child with exit code 1 and print the refusal naming
        // queue_ai_buffer and the services' unit.
        EXPECT_EXIT(
            {
                report_canaries_at_exit(rdram);
                sorvath::queue_ai_buffer(rdram, row.buffer, row.byte_count);
            },
            ::testing::ExitedWithCode(1), refusal(text, "queue_ai_buffer", services_unit));
    }
    // The legal rows ran in this process, so their reads must have left every canary in place.
    EXPECT_EQ(canary_line(rdram), "canaries intact");
}

enum class RecordOp { init_controllers, controller_status, init_rumble_pak, access_rumble_pak };

struct RecordRow {
    const char* name;
    RecordOp op;
    std::uint32_t address;
    const char* range; // null: legal
};

// clang-format off
constexpr RecordRow record_rows[] = {
    {"status array ending at the window's end", RecordOp::controller_status, 0x9FFFFFF0, nullptr},
    {"rumble pak handle ending 2 bytes before the window's end", RecordOp::init_rumble_pak, 0x9FFFFF98, nullptr},
    {"status array across the window's end", RecordOp::init_controllers, 0x9FFFFFFC, "address 0x9FFFFFFC, size 0x00000010"},
    {"status array below the window", RecordOp::controller_status, 0x7FFFFFF0, "address 0x7FFFFFF0, size 0x00000010"},
    {"rumble pak handle across the window's end", RecordOp::init_rumble_pak, 0x9FFFFF9C, "address 0x9FFFFF9C, size 0x00000066"},
    {"rumble pak handle at 0xFFFFFFF0", RecordOp::access_rumble_pak, 0xFFFFFFF0, "address 0xFFFFFFF0, size 0x00000066"},
};
// clang-format on

void run_record_op(std::uint8_t* rdram, RecordOp op, std::uint32_t address) {
    // Scratch for the bit pattern; the rumble cases use channel 0, and access asks to turn rumble
    // on.
    std::uint8_t bit_pattern = 0;
    switch (op) {
    case RecordOp::init_controllers:
        sorvath::init_controllers(rdram, pad_queue, &bit_pattern, address);
        break;
    case RecordOp::controller_status:
        sorvath::get_controller_status(rdram, address);
        break;
    case RecordOp::init_rumble_pak:
        sorvath::init_rumble_pak(rdram, pad_queue, address, 0);
        break;
    case RecordOp::access_rumble_pak:
        sorvath::access_rumble_pak(rdram, address, 1);
        break;
    }
}

const char* function_of(RecordOp op) {
    switch (op) {
    case RecordOp::init_controllers:
        return "init_controllers";
    case RecordOp::controller_status:
        return "get_controller_status";
    case RecordOp::init_rumble_pak:
        return "init_rumble_pak";
    case RecordOp::access_rumble_pak:
        return "access_rumble_pak";
    }
    // Reached only for a value outside the enumeration.
    return "";
}

TEST_F(GuestBounds, guest_bounds_controller_records) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    program.devices = {controller, controller_with_rumble_pak, {}, {}};
    sorvath::set_input_callbacks(fake_input);
    // Run first so later status calls cover all four ports, whose 4-byte records make the 16-byte
    // size in the refusals.
    run_record_op(rdram, RecordOp::init_controllers, status_array); // four ports counted from here on
    for (const RecordRow& row : record_rows) {
        SCOPED_TRACE(row.name);
        if (row.range == nullptr) {
            run_record_op(rdram, row.op, row.address);
            const bool status = row.op == RecordOp::controller_status;
            // A 16-byte status array at 0x9FFFFFF0 ends at 0x9FFFFFFF with port 3's error byte; a
            // 0x66-byte handle at 0x9FFFFF98 ends at 0x9FFFFFFD, which must read 0xFF.
            EXPECT_EQ(mem_u8(rdram, sign_extend_32(status ? 0x9FFFFFFF : 0x9FFFFFFD)),
                      status ? sorvath::controller_error_no_response : 0xFF)
                << "the record's last field";
            // Canaries are then replanted, since the record just written overwrote some of them
            // and the next row must start clean.
            EXPECT_EQ(canary_line(rdram, row.address - 0x80000000, 0xA0000000 - row.address), "canaries intact");
            plant_canaries(rdram);
            continue;
        }
        // The refusal names the record type: status arrays for both controller operations, handles
        // for both rumble pak ones.
        const char* what = row.op == RecordOp::init_controllers || row.op == RecordOp::controller_status
                               ? "Controller status array"
                               : "Rumble pak handle";
        EXPECT_EXIT(
            {
                report_canaries_at_exit(rdram);
                run_record_op(rdram, row.op, row.address);
            },
            ::testing::ExitedWithCode(1), refusal(outside(what, row.range), function_of(row.op), services_unit));
    }
}

} // namespace
