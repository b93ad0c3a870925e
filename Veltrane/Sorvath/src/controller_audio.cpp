// Controller, rumble-pak and audio services over the program's callbacks.

#include "sorvath/controller_audio.h"

#include "drummet/guest_range.h"
#include "sorvath/errors.h"
#include "sorvath/events.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

namespace sorvath {

namespace {

// Names this unit in the guest-range check sites and fatal_error reports made here, so a failure
// points at this file.
constexpr const char* source_unit = "Veltrane/Sorvath/src/controller_audio";

// Used by init_audio and as the rate assumed before the game sets one; get_ai_remaining_bytes
// works its lead from it.
constexpr std::uint32_t default_sample_rate = 48000;
// Bytes reported as still queued when the program cannot tell.
constexpr std::uint64_t unknown_remaining_bytes = 100;
// Turns the frame count from get_frames_remaining into bytes: 100 frames report 400 bytes.
constexpr std::uint64_t bytes_per_frame = 4; // 16-bit stereo
// In get_ai_remaining_bytes the lead is a sixtieth of the rate times 2 × 0.5, so at 48000 Hz it is
// 800.
constexpr float audio_lead_factor = 0.5f;
// The audio interface's length register holds 18 bits.
constexpr std::uint32_t ai_length_limit = 0x3FFFF;
// The bytes of a rumble-pak handle up to the last field used.
constexpr std::uint32_t rumble_handle_extent = RumblePakHandleLayout::active_bank + 1;

// The single instance below holds copies of the callbacks; every service here reads them without
// taking a lock.
struct ServiceState {
    InputCallbacks input;
    AudioCallbacks audio;
    std::int32_t controller_count = 0; // 0 until the game initialises its controllers
    std::uint32_t sample_rate = default_sample_rate;
};
ServiceState services;

// Widens a 32-bit guest address into the gpr form that the mem_* accessors take.
gpr guest(std::uint32_t address) { return sign_extend_32(address); }

// Checks every byte up to active_bank before any field of the handle is read or written.
gpr rumble_handle(const drummet::GuestCheckSite& site, std::uint32_t handle) {
    drummet::check_guest_range(site, "Rumble pak handle", handle, rumble_handle_extent);
    return guest(handle);
}

// Writes the status records of the counted ports; returns the ports that have a device.
std::uint8_t fill_status(std::uint8_t* rdram, const drummet::GuestCheckSite& site, std::uint32_t status_array) {
    // A negative count clamps to 0; before init_controllers it is 0, so no port is written and the
    // range check covers 0 bytes.
    const auto count = static_cast<std::uint32_t>(std::max(services.controller_count, 0));
    // The size is multiplied in 64 bits, so a large count cannot wrap the checked length.
    drummet::check_guest_range(site, "Controller status array", status_array,
                               std::uint64_t{ControllerStatusLayout::size} * count);
    std::uint8_t present = 0;
    for (std::uint32_t port = 0; port < count; ++port) {
        const gpr record = guest(status_array + ControllerStatusLayout::size * port);
        const auto device_info = services.input.get_connected_device_info;
        // Without the callback every port reads as having no device.
        const ConnectedDeviceInfo info = device_info != nullptr ? device_info(port) : ConnectedDeviceInfo{};
        // An absent port gets only its error byte; its type and status bytes keep what they held.
        if (info.device == 0) {
            mem_u8(rdram, record + ControllerStatusLayout::error) = controller_error_no_response;
            continue;
        }
        // Only device 1 reports the standard type; any other non-zero device reports type 0 but
        // still counts as present.
        mem_u16(rdram, record + ControllerStatusLayout::type) = info.device == 1 ? controller_type_standard : 0;
        mem_u8(rdram, record + ControllerStatusLayout::status) = info.accessory != 0 ? 1 : 0;
        mem_u8(rdram, record + ControllerStatusLayout::error) = controller_error_none;
        // Ports 0 and 2 present give the mask 0b101 = 5.
        present |= static_cast<std::uint8_t>(1u << port);
    }
    return present;
}

// A NaN or out-of-range value from a host pad would otherwise make the
// float-to-integer conversion undefined.
std::int8_t stick_value(float value) {
    // std::clamp returns a NaN unchanged, so it is caught first.
    if (std::isnan(value)) return 0;
    // The product truncates toward zero: 0.5 gives 63, and -1 gives -127, never -128.
    return static_cast<std::int8_t>(std::clamp(value, -1.0f, 1.0f) * 127.0f);
}

} // namespace

void set_input_callbacks(const InputCallbacks& callbacks) { services.input = callbacks; }
void set_audio_callbacks(const AudioCallbacks& callbacks) { services.audio = callbacks; }

// Strips the top three bits inside 0x80000000–0xBFFFFFFF: 0xA0001000 becomes 0x00001000, while
// 0xC0000000 comes back unchanged.
std::uint32_t virtual_to_physical(std::uint32_t address) {
    const bool kseg0_or_kseg1 = address >= 0x80000000 && address <= 0xBFFFFFFF;
    return kseg0_or_kseg1 ? address & 0x1FFFFFFF : address;
}

std::int32_t init_controllers(std::uint8_t* rdram, std::uint32_t, std::uint8_t* bit_pattern,
                              std::uint32_t status_array) {
    // The count is set before fill_status runs, because fill_status writes only the counted ports.
    services.controller_count = static_cast<std::int32_t>(controller_port_count);
    *bit_pattern = fill_status(rdram, {source_unit, __LINE__, "init_controllers"}, status_array);
    return 0;
}

// No query is done; the SI event is posted at once, so a game waiting on it goes on right away.
std::int32_t start_controller_query(std::uint32_t) {
    send_si_message();
    return 0;
}

std::int32_t start_controller_read(std::uint32_t) {
    // Host input is polled before the SI event, so a read_controllers call made after that message
    // sees fresh state.
    if (auto poll_input = services.input.poll_input) poll_input();
    send_si_message();
    return 0;
}

void get_controller_status(std::uint8_t* rdram, std::uint32_t status_array) {
    // The presence mask is dropped; only the status records are written.
    fill_status(rdram, {source_unit, __LINE__, "get_controller_status"}, status_array);
}

void read_controllers(std::span<ControllerReadRecord, controller_port_count> records) {
    const auto count = static_cast<std::size_t>(std::max(services.controller_count, 0));
    // Bounded by both the counted ports and the span, so nothing is read before init_controllers.
    for (std::size_t port = 0; port < std::min(count, records.size()); ++port) {
        std::uint16_t buttons = 0;
        float stick_x = 0.0f;
        float stick_y = 0.0f;
        const auto get_input = services.input.get_input;
        ControllerReadRecord& record = records[port];
        // A silent port also clears buttons and sticks, so that input held when
        // the controller went away cannot reach the game.
        if (get_input == nullptr || !get_input(static_cast<std::uint32_t>(port), &buttons, &stick_x, &stick_y)) {
            record.buttons = 0;
            record.stick_x = 0;
            record.stick_y = 0;
            record.error = controller_error_no_response;
            continue;
        }
        record.buttons = buttons;
        record.stick_x = stick_value(stick_x);
        record.stick_y = stick_value(stick_y);
        record.error = controller_error_none;
    }
}

// The handle fields are written before any check, so a failed init still leaves status 0, which
// access_rumble_pak refuses.
std::int32_t init_rumble_pak(std::uint8_t* rdram, std::uint32_t queue, std::uint32_t handle, std::int32_t channel) {
    const gpr base = rumble_handle({source_unit, __LINE__, "init_rumble_pak"}, handle);
    mem_u32(rdram, base + RumblePakHandleLayout::queue) = queue;
    mem_s32(rdram, base + RumblePakHandleLayout::channel) = channel;
    mem_u8(rdram, base + RumblePakHandleLayout::active_bank) = 0xFF;
    mem_s32(rdram, base + RumblePakHandleLayout::status) = 0;

    const auto device_info = services.input.get_connected_device_info;
    if (device_info == nullptr) return rumble_no_controller;
    const ConnectedDeviceInfo info = device_info(static_cast<std::uint32_t>(channel));
    // Checked in order: no standard controller, then no accessory, then an accessory other than 1.
    if (info.device != 1) return rumble_no_controller;
    if (info.accessory == 0) return rumble_no_pak;
    if (info.accessory != 1) return rumble_other_accessory;
    // Only this path sets the ready bit that access_rumble_pak requires.
    mem_s32(rdram, base + RumblePakHandleLayout::status) = rumble_pak_ready;
    return rumble_ok;
}

std::int32_t access_rumble_pak(std::uint8_t* rdram, std::uint32_t handle, std::int32_t on) {
    const gpr base = rumble_handle({source_unit, __LINE__, "access_rumble_pak"}, handle);
    if ((mem_s32(rdram, base + RumblePakHandleLayout::status) & rumble_pak_ready) == 0) return rumble_not_initialised;
    if (auto set_rumble = services.input.set_rumble) {
        // The channel comes from the handle written by init_rumble_pak, not from the caller.
        set_rumble(static_cast<std::uint32_t>(mem_s32(rdram, base + RumblePakHandleLayout::channel)), on != 0);
    }
    return rumble_ok;
}

void init_audio() { set_ai_frequency(default_sample_rate); }

void set_ai_frequency(std::uint32_t frequency) {
    if (auto set_frequency = services.audio.set_frequency) set_frequency(frequency);
    // The rate is kept even without a callback, so the remaining-bytes lead follows the game's
    // rate.
    services.sample_rate = frequency;
}

void queue_ai_buffer(std::uint8_t* rdram, std::uint32_t buffer, std::uint32_t byte_count) {
    auto queue_samples = services.audio.queue_samples;
    // Fewer than 2 bytes hold no sample, and such a buffer is dropped without a word, as is every
    // buffer when no callback is set.
    if (byte_count < 2 || queue_samples == nullptr) return;
    // The program converts and holds a copy of every buffer: a length the
    // console could not have played would make it hold gigabytes.
    if (byte_count > ai_length_limit) {
        char text[160];
        std::snprintf(text, sizeof text,
                      "Audio buffer at 0x%08X of 0x%08X bytes is longer than the audio interface plays (at most "
                      "0x%05X bytes)",
                      buffer, byte_count, ai_length_limit);
        fatal_error(text, source_unit, __LINE__, "queue_ai_buffer", 1);
    }
    // An odd length drops its last byte: 5 bytes give 2 samples, and only 4 bytes are
    // range-checked.
    const std::uint32_t sample_count = byte_count / 2;
    drummet::check_guest_range({source_unit, __LINE__, "queue_ai_buffer"}, "Audio buffer", buffer,
                               std::uint64_t{sample_count} * 2);
    // The program reads the buffer as 16-bit samples.
    drummet::check_guest_alignment({source_unit, __LINE__, "queue_ai_buffer"}, "Audio buffer", buffer, 2);
    // The callback gets a pointer straight into guest memory; no copy is made here.
    auto* samples = reinterpret_cast<std::int16_t*>(drummet::guest_host_address(rdram, buffer));
    queue_samples(samples, sample_count);
}

std::uint32_t get_ai_remaining_bytes() {
    const auto frames_remaining = services.audio.get_frames_remaining;
    const std::uint64_t bytes =
        frames_remaining != nullptr ? frames_remaining() * bytes_per_frame : unknown_remaining_bytes;
    // The rate is divided by 60 in integers first: 44100 gives 735.
    const auto lead =
        static_cast<std::uint64_t>(static_cast<float>(services.sample_rate / 60) * (2.0f * audio_lead_factor));
    // Less than the lead reports 0, so the game sees the interface as drained and queues more.
    if (bytes < lead) return 0;
    // With the callback, frames × 4 can exceed 32 bits; the result clamps at the largest 32-bit
    // value.
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(bytes - lead, std::numeric_limits<std::uint32_t>::max()));
}

} // namespace sorvath
