#pragma once
// The game's timers (OSTimer records in guest memory), fired by the
// "Timer Thread" into their guest message queues.

#include <cstdint>

namespace sorvath {

// The game's timer record, as far as the OS layer uses it. The two 64-bit
// fields are single host-order values, not pairs of guest words.
namespace timer_field {
inline constexpr std::uint32_t interval = 0x08;
inline constexpr std::uint32_t expiry = 0x10;
inline constexpr std::uint32_t mesg_queue = 0x18;
inline constexpr std::uint32_t message = 0x1C;
} // namespace timer_field

// Arms the timer at guest address `timer`: it fires `countdown` ticks from now
// (the interval when countdown is 0), then every `interval` ticks when that
// is not 0. Returns 0. A record that is not wholly guest memory ends the
// program.
std::int32_t set_timer(std::uint8_t* rdram, std::uint32_t timer, std::uint64_t countdown, std::uint64_t interval,
                       std::uint32_t mesg_queue, std::uint32_t message);

// Hands the "Timer Thread" a timer due at an absolute tick count, without
// touching its record; set_timer is this after writing the record.
void arm_timer(std::uint32_t timer, std::uint64_t expiry, std::uint64_t interval, std::uint32_t mesg_queue,
               std::uint32_t message);

void start_timer_thread(std::uint8_t* rdram);
// Stops and joins the "Timer Thread"; after it no timer reads guest memory.
void stop_timer_thread();

} // namespace sorvath
