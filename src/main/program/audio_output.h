#pragma once
// The game's sound, played through the host's audio device.

#include "sorvath/callbacks.h"

#include <cstddef>
#include <cstdint>

namespace cvrecomp {

// Opens the device at `sample_rate` and returns the callbacks the runtime
// calls with the game's samples. Called on the main thread before the
// runtime starts. When SDL audio cannot be used it prints why and returns a
// record with all three callbacks absent: the game then runs silent.
// CV_AUDIO_DUMP, when set, names a file that gets every queued game sample,
// with or without a device (without one, only the queue's size callback is
// absent); a file that cannot be made is told with the system's reason.
sorvath::AudioCallbacks open_audio_output(std::uint32_t sample_rate);
// Closes the device and the dump file. Called on the main thread after the
// runtime has stopped.
void close_audio_output();

// The callbacks, run by one game thread at a time.
// `count` 16-bit samples as they lie in guest memory; 8 or fewer are dropped.
void queue_audio_samples(std::int16_t* samples, std::size_t count);
// Frames still queued at the game's rate, less one sixtieth of a second.
std::uint32_t get_audio_frames_remaining();
// The game's sample rate in Hz; 0 is ignored.
void set_audio_frequency(std::uint32_t frequency);

} // namespace cvrecomp
