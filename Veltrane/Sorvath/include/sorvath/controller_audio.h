#pragma once
// Controller, rumble and audio services for the game, answered from the host
// through the program's input and audio callbacks.
//
// Every service runs on the thread that calls it (normally a game thread) and
// none blocks: a start call completes at once and its completion message, the
// game's SI event message, is posted immediately. The callback records are set
// before any game thread runs; the services take no lock.
//
// Guest addresses are 32-bit values taken sign-extended, as guest registers
// hold them. A record or buffer that is not wholly guest memory ends the
// program (drummet/guest_range.h).

#include "sorvath/callbacks.h"

#include <cstdint>
#include <span>

namespace sorvath {

inline constexpr std::uint32_t controller_port_count = 4;

// Error byte of the controller records.
inline constexpr std::uint8_t controller_error_none = 0;
inline constexpr std::uint8_t controller_error_no_response = 8;

// The game's status record of one port, 4 bytes in an array in guest memory;
// fields are placed by the guest byte and halfword rule.
struct ControllerStatusLayout {
    static constexpr std::uint32_t size = 4;
    static constexpr std::uint32_t type = 0;   // u16: 5 standard controller, 0 another device
    static constexpr std::uint32_t status = 2; // u8: 1 when an accessory is present
    static constexpr std::uint32_t error = 3;  // u8: controller_error_*
};
inline constexpr std::uint16_t controller_type_standard = 5;

// The fields of the game's rumble-pak handle that the services use.
struct RumblePakHandleLayout {
    static constexpr std::uint32_t status = 0;        // s32: rumble_pak_ready once initialised
    static constexpr std::uint32_t queue = 4;         // u32: the message queue given at initialisation
    static constexpr std::uint32_t channel = 8;       // s32: controller port
    static constexpr std::uint32_t active_bank = 101; // u8: 0xFF after initialisation
};
inline constexpr std::int32_t rumble_pak_ready = 8;

// Results of the rumble-pak calls, in the game's numbering.
inline constexpr std::int32_t rumble_ok = 0;
inline constexpr std::int32_t rumble_no_pak = 1;
inline constexpr std::int32_t rumble_no_controller = 4;
inline constexpr std::int32_t rumble_not_initialised = 5;
inline constexpr std::int32_t rumble_other_accessory = 11;

// One port's input as read_controllers delivers it (host memory). A port
// without input has error controller_error_no_response and zero buttons and
// sticks.
struct ControllerReadRecord {
    std::uint16_t buttons; // console bit layout
    std::int8_t stick_x;
    std::int8_t stick_y;
    std::uint8_t error;
    std::uint8_t unused; // never written
};
static_assert(sizeof(ControllerReadRecord) == 6);

void set_input_callbacks(const InputCallbacks& callbacks);
void set_audio_callbacks(const AudioCallbacks& callbacks);

// KSEG0 and KSEG1 addresses lose their segment bits; others are returned as given.
std::uint32_t virtual_to_physical(std::uint32_t address);

// Counts four ports and fills their status records; `bit_pattern` gets one bit
// per port with a device. Returns 0.
std::int32_t init_controllers(std::uint8_t* rdram, std::uint32_t queue, std::uint8_t* bit_pattern,
                              std::uint32_t status_array);
// The three SI calls complete at once through the SI event message; `queue`
// is not used. Each returns 0.
std::int32_t start_controller_query(std::uint32_t queue);
std::int32_t start_controller_read(std::uint32_t queue);
// Fills the status records of the counted ports (none before init_controllers).
void get_controller_status(std::uint8_t* rdram, std::uint32_t status_array);
// Fills one record per counted port; writes nothing before init_controllers.
void read_controllers(std::span<ControllerReadRecord, controller_port_count> records);

// Writes the handle and reports what sits on the channel: rumble_ok (and the
// handle marked ready) for a rumble pak, else one of the rumble_* codes.
std::int32_t init_rumble_pak(std::uint8_t* rdram, std::uint32_t queue, std::uint32_t handle, std::int32_t channel);
// Turns the motor on (non-zero) or off; rumble_not_initialised for a handle
// that init_rumble_pak did not make ready.
std::int32_t access_rumble_pak(std::uint8_t* rdram, std::uint32_t handle, std::int32_t on);

// On the Game Start Thread during the OS layer's start: 48000 Hz.
void init_audio();
void set_ai_frequency(std::uint32_t frequency);
// Queues byte_count / 2 interleaved 16-bit stereo samples; fewer than two
// bytes queue nothing. More than the audio interface plays (0x3FFFF bytes)
// ends the program.
void queue_ai_buffer(std::uint8_t* rdram, std::uint32_t buffer, std::uint32_t byte_count);
// Bytes still queued (100 without a frames-remaining callback) less a lead of
// sample rate / 60; 0 when fewer.
std::uint32_t get_ai_remaining_bytes();

} // namespace sorvath
