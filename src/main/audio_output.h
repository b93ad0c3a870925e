#pragma once
// The game's sound, played through the host's audio device.

#include "sorvath/callbacks.h"

#include <cstdint>

namespace cvrecomp {

// Opens the device at `sample_rate` and returns the callbacks the runtime
// calls with the game's samples.
sorvath::AudioCallbacks open_audio_output(std::uint32_t sample_rate);
void close_audio_output();

} // namespace cvrecomp
